#pragma once

#include <QMutex>
#include <QString>

#include "app/PasswordProtector.h"

// The Linux per-user protection: AES-256-GCM with a random key kept in a key file that
// only its owner may read (mode 0600). A key file owned by someone else or open to others
// is refused. The stored form is Base64 of: version byte, 12-byte nonce, cipher text, tag.
class AesGcmPasswordProtector : public PasswordProtector
{
public:
    explicit AesGcmPasswordProtector(const QString &keyFilePath);

    QByteArray protect(const QByteArray &plain) const override;
    std::optional<QByteArray> unprotect(const QByteArray &stored) const override;
    bool isProtectedForm(const QByteArray &stored) const override;
    QString problem() const override;

    // "<XDG data home>/TZ83Dispatcher/password.key".
    static QString defaultKeyFilePath();

private:
    // The key, created on first use when the file does not exist; empty when refused.
    QByteArray key(bool createIfMissing) const;
    QByteArray readKeyFile() const;
    QByteArray createKeyFile() const;

    QString keyFilePath;
    mutable QMutex keyMutex;
    mutable QByteArray cachedKey;
    // Why the key file was refused at its last reading; empty when it was not.
    mutable QString refusal;
    // Why the last attempt to create the key file failed; empty when it did not.
    mutable QString creationFailure;
};
