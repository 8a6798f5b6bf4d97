#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

// Per-user protection of secrets stored in files: only the same user account can
// recover them. Each platform provides its own implementation.
class PasswordProtector
{
public:
    virtual ~PasswordProtector() = default;

    // The protected form of the bytes, as text safe for an XML attribute; empty on failure.
    virtual QByteArray protect(const QByteArray &plain) const = 0;
    // The bytes back, or nothing when the value was not protected by this user.
    virtual std::optional<QByteArray> unprotect(const QByteArray &stored) const = 0;
    // Whether the value has the shape of a protected one (whoever protected it), as opposed
    // to a clear-text password stored by an earlier version.
    virtual bool isProtectedForm(const QByteArray &stored) const;
    // Why nothing can be protected or opened just now, as the dispatcher reads it (the key is
    // refused, say); empty when nothing is known to be wrong.
    virtual QString problem() const;

    // The protection of the platform the program runs on, for the current user.
    static std::shared_ptr<const PasswordProtector> platformDefault();
};
