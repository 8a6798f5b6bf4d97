/*
 * Makes the AES-GCM protector, with its own default key file path, the one for the platform, and
 * gives the answers of a protector that overrides neither isProtectedForm() nor problem().
 */
#include "app/PasswordProtector.h"

#include "app/AesGcmPasswordProtector.h"

std::shared_ptr<const PasswordProtector> PasswordProtector::platformDefault()
{
    return std::make_shared<AesGcmPasswordProtector>(AesGcmPasswordProtector::defaultKeyFilePath());
}

// With this answer XMLConfig::parseUser() takes a value that unprotect() refuses for a clear-text
// password, so a protector that can recognise its own format overrides it.
bool PasswordProtector::isProtectedForm(const QByteArray &) const
{
    return false;
}

// An empty answer makes XMLConfig::tellPasswordNotStored() fall back on its general reason.
QString PasswordProtector::problem() const
{
    return QString();
}
