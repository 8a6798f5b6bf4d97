/*
 * Turns a password into a Base64 blob and back, keeping the key in cachedKey once it has been read
 * or created. protect() and unprotect() both fetch the key through key(), then run startCipher()
 * and the OpenSSL steps for their direction. Only protect() lets key() create a missing file. One
 * mutex guards the cached key and the two failure texts, and readKeyFile() and createKeyFile()
 * expect their caller to hold it. Failure comes back as an empty array or nullopt; problem()
 * returns the recorded reason about the key file, if there is one.
 */
#include "app/AesGcmPasswordProtector.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QtDebug>

namespace {

const char kFormatVersion = 1;
const int kKeySize = 32;
const int kNonceSize = 12;
const int kTagSize = 16;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// The version byte is authenticated too, so a blob cannot be passed off as another format.
QByteArray associatedData()
{
    return QByteArray(1, kFormatVersion);
}

// Sets one message's key and nonce and feeds in the associated data; the same steps both ways.
bool startCipher(EVP_CIPHER_CTX *context, bool encrypt, const QByteArray &secret, const QByteArray &nonce)
{
    const int direction = encrypt ? 1 : 0;
    const QByteArray aad = associatedData();
    int length = 0;
    // The order is fixed: cipher, nonce length, then key and nonce, since the length must be set
    // before the nonce is read. The null output pointer makes the last call take the bytes as
    // associated data instead of encrypting them. A null context ends the chain at once.
    return context && EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, direction) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_CipherInit_ex(context, nullptr, nullptr, bytes(secret), bytes(nonce), direction) == 1
        && EVP_CipherUpdate(context, nullptr, &length, bytes(aad), aad.size()) == 1;
}

// Repeats a read or write step (given the bytes done so far) until size bytes have gone
// through; an interrupted step is retried, an end or error fails.
template <typename Step>
bool transferAll(int size, Step step)
{
    int done = 0;
    while (done < size) {
        // A call may move fewer bytes than asked: if a 32-byte read yields 20, done becomes 20 and
        // the next step asks for the other 12.
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += int(n);
    }
    return true;
}

bool readExactly(int fd, char *buffer, int size)
{
    return transferAll(size, [&](int done) { return ::read(fd, buffer + done, size - done); });
}

bool writeAll(int fd, const QByteArray &data)
{
    return transferAll(data.size(), [&](int done) { return ::write(fd, data.constData() + done, data.size() - done); });
}

} // namespace

AesGcmPasswordProtector::AesGcmPasswordProtector(const QString &keyFilePath)
    : keyFilePath(keyFilePath)
{
}

QString AesGcmPasswordProtector::defaultKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/TZ83Dispatcher/password.key");
}

QByteArray AesGcmPasswordProtector::protect(const QByteArray &plain) const
{
    QByteArray secret = key(true);
    if (secret.size() != kKeySize)
        return QByteArray();

    // A fresh nonce for each message: GCM loses its protection when a nonce repeats under one key.
    // It travels in the blob, so unprotect() needs nothing else but the key.
    QByteArray nonce(kNonceSize, '\0');
    if (RAND_bytes(bytes(nonce), kNonceSize) != 1)
        return QByteArray();

    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray cipherText(plain.size(), '\0');
    QByteArray tag(kTagSize, '\0');
    int length = 0;
    int finalLength = 0;
    const bool ok = startCipher(context.get(), true, secret, nonce)
        && EVP_EncryptUpdate(context.get(), bytes(cipherText), &length, bytes(plain), plain.size()) == 1
        && EVP_EncryptFinal_ex(context.get(), bytes(cipherText) + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    if (!ok)
        return QByteArray();
    cipherText.resize(length + finalLength);
    // An 8-byte password gives 1 + 12 + 8 + 16 = 37 bytes, or 52 Base64 characters.
    return (QByteArray(1, kFormatVersion) + nonce + cipherText + tag).toBase64();
}

std::optional<QByteArray> AesGcmPasswordProtector::unprotect(const QByteArray &stored) const
{
    const QByteArray blob = QByteArray::fromBase64(stored, QByteArray::AbortOnBase64DecodingErrors);
    // The least is 29 bytes, the blob of an empty password. The size is tested first so that at(0)
    // has a byte to read; undecodable Base64 arrives here as an empty array.
    if (blob.size() < 1 + kNonceSize + kTagSize || blob.at(0) != kFormatVersion)
        return std::nullopt;
    // No creation here: a new key could not open a blob made with an earlier one.
    QByteArray secret = key(false);
    if (secret.size() != kKeySize)
        return std::nullopt;

    const QByteArray nonce = blob.mid(1, kNonceSize);
    const QByteArray cipherText = blob.mid(1 + kNonceSize, blob.size() - 1 - kNonceSize - kTagSize);
    QByteArray tag = blob.right(kTagSize);
    QByteArray plain(cipherText.size(), '\0');
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The tag must be set before EVP_DecryptFinal_ex, which compares it. Until that succeeds the
    // bytes in plain are unverified, so a failure drops them. An empty password comes back as an
    // empty array, distinct from nullopt.
    const bool ok = startCipher(context.get(), false, secret, nonce)
        && EVP_DecryptUpdate(context.get(), bytes(plain), &length, bytes(cipherText), cipherText.size()) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes(plain) + length, &finalLength) == 1;
    if (!ok)
        return std::nullopt;
    plain.resize(length + finalLength);
    return plain;
}

bool AesGcmPasswordProtector::isProtectedForm(const QByteArray &stored) const
{
    // Looks at the form only, without the key: true does not mean that unprotect() will succeed.
    const QByteArray blob = QByteArray::fromBase64(stored, QByteArray::AbortOnBase64DecodingErrors);
    return blob.size() >= 1 + kNonceSize + kTagSize && blob.at(0) == kFormatVersion;
}

QString AesGcmPasswordProtector::problem() const
{
    QMutexLocker locker(&keyMutex);
    if (!cachedKey.isEmpty())
        return QString();
    // Read just to refresh refusal; the key is not cached here. A refusal outranks an older
    // creation failure.
    readKeyFile();
    return refusal.isEmpty() ? creationFailure : refusal;
}

QByteArray AesGcmPasswordProtector::key(bool createIfMissing) const
{
    QMutexLocker locker(&keyMutex);
    if (cachedKey.isEmpty()) {
        cachedKey = readKeyFile();
        // A file that exists but was refused is left alone: replacing it would make the blobs
        // under its key unreadable.
        if (cachedKey.isEmpty() && createIfMissing && !QFileInfo::exists(keyFilePath))
            cachedKey = createKeyFile();
        if (cachedKey.isEmpty() && createIfMissing)
            cachedKey = readKeyFile(); // another process created it meanwhile
    }
    return cachedKey;
}

QByteArray AesGcmPasswordProtector::readKeyFile() const
{
    refusal.clear();
    const QByteArray path = QFile::encodeName(keyFilePath);
    // O_NOFOLLOW makes a symbolic link at the path fail to open; like a missing file, that leaves
    // refusal empty.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray secret;
    struct stat info;
    // Asked of the open descriptor, so the file examined is the one read even if the path changes
    // meanwhile.
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return QByteArray();
    }
    // One group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        qWarning("AesGcmPasswordProtector: key file %s refused: it must be a regular file of this user "
                 "with mode 0600",
                 path.constData());
        const QString mode = QString::number(info.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
        if (!S_ISREG(info.st_mode))
            refusal = QStringLiteral("файл ключа %1 не является обычным файлом").arg(keyFilePath);
        else if (info.st_uid != ::geteuid())
            refusal = QStringLiteral("файл ключа %1 принадлежит другому пользователю").arg(keyFilePath);
        else
            refusal = QStringLiteral("файл ключа %1 доступен другим пользователям (права %2, нужны 0600)")
                          .arg(keyFilePath, mode);
    } else if (info.st_size == kKeySize) {
        secret.resize(kKeySize);
        if (!readExactly(fd, secret.data(), kKeySize))
            secret.clear();
    }
    ::close(fd);
    return secret;
}

QByteArray AesGcmPasswordProtector::createKeyFile() const
{
    const QFileInfo info(keyFilePath);
    const QString dir = info.absolutePath();
    auto failed = [this](const QString &what, int error) {
        creationFailure = QStringLiteral("не удалось создать файл ключа %1: %2 (%3)")
                              .arg(keyFilePath, what, QString::fromLocal8Bit(std::strerror(error)));
        qWarning("AesGcmPasswordProtector: %s", creationFailure.toUtf8().constData());
        return QByteArray();
    };
    if (!QDir().mkpath(dir))
        return failed(QStringLiteral("нет папки ") + dir, errno);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QByteArray secret(kKeySize, '\0');
    if (RAND_bytes(bytes(secret), kKeySize) != 1)
        return failed(QStringLiteral("нет случайных чисел"), EIO);

    // Written under a temporary name and linked into place, so a reader never sees half a key.
    QByteArray temporary = QFile::encodeName(dir + QStringLiteral("/.password.key.XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("запись в папку ") + dir, errno);
    // Cleared so that a write that stops without an error leaves 0 here, which is then reported as
    // ENOSPC.
    errno = 0;
    // fsync() comes before the link, so the final name does not appear until the key is on disk.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, secret) && ::fsync(fd) == 0;
    const int writeError = errno ? errno : ENOSPC;
    ::close(fd);
    const QByteArray target = QFile::encodeName(keyFilePath);
    // link() fails when the target exists, where rename() would replace it. Of two processes
    // creating the key, the first one's stands and the other reads it in key().
    const bool linked = written && ::link(temporary.constData(), target.constData()) == 0;
    // Saved before unlink() can change errno. After a successful link the file lives on under its
    // real name.
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (!written)
        return failed(QStringLiteral("запись"), writeError);
    if (!linked)
        return failed(QStringLiteral("запись в папку ") + dir, linkError);
    creationFailure.clear();
    return secret;
}
