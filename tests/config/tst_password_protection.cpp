// The Linux protection of remembered passwords: AES-256-GCM under a per-user key file.

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/AesGcmPasswordProtector.h"
#include "app/XMLConfig.h"

// Checks that passwords are encrypted under a key kept in a private file, and that a damaged blob
// or a key file with the wrong mode, owner, type or size is refused. QTest calls init() before
// each test function and data row, so each starts in its own temporary directory with no key at
// keyPath(). A first protect() creates the key; the tests then spoil the key file or the blob and
// ask a protector again. Two tests go through XMLConfig to see what a refused key leaves in the
// saved settings.
class PasswordProtectionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTripCreatesPrivateKeyFile();
    void sameBytesGiveDifferentBlobs();
    void anotherKeyDoesNotOpen();
    void damagedBlobsDoNotOpen_data();
    void damagedBlobsDoNotOpen();
    void unsafeKeyFileIsRefused_data();
    void unsafeKeyFileIsRefused();
    void refusedKeyNeverStoresClearText();
    void keyIsKeptAcrossInstances();
    void refusedKeyKeepsTheStoredPassword();

private:
    // Valid only after init() has set dir. The data folder does not exist at first, so the
    // protector has to create the folders as well as the key.
    QString keyPath() const { return dir->filePath("data/TZ83Dispatcher/password.key"); }
    std::unique_ptr<QTemporaryDir> dir;
};

void PasswordProtectionTest::init()
{
    // The assignment destroys the previous QTemporaryDir, which removes its folder and the keys in
    // it.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void PasswordProtectionTest::roundTripCreatesPrivateKeyFile()
{
    const AesGcmPasswordProtector protector(keyPath());
    // Constructing a protector must not touch the disk; the key appears with the first protect().
    QVERIFY(!QFile::exists(keyPath()));
    const QByteArray plain = QString::fromUtf8("пароль-1 \"&<").toUtf8();
    const QByteArray blob = protector.protect(plain);
    QVERIFY(!blob.isEmpty());
    QVERIFY(!blob.contains(plain));
    QCOMPARE(protector.unprotect(blob).value_or("<none>"), plain);
    QCOMPARE(protector.unprotect(protector.protect(QByteArray())).value_or("<none>"), QByteArray());

    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(keyPath()).constData(), &info), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so a stray one fails the test
    // too.
    QCOMPARE(int(info.st_mode & 07777), 0600);
    // 32 bytes are the 256 bits of an AES-256 key.
    QCOMPARE(int(info.st_size), 32);
    QCOMPARE(::stat(QFile::encodeName(dir->filePath("data/TZ83Dispatcher")).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0700);
}

void PasswordProtectionTest::sameBytesGiveDifferentBlobs()
{
    const AesGcmPasswordProtector protector(keyPath());
    // Equal blobs would show that two entries hold the same password. Two failed calls would both
    // return an empty array and fail here as well.
    QVERIFY(protector.protect("secret") != protector.protect("secret"));
}

void PasswordProtectionTest::anotherKeyDoesNotOpen()
{
    const AesGcmPasswordProtector mine(keyPath());
    const AesGcmPasswordProtector theirs(dir->filePath("other/password.key"));
    const QByteArray blob = theirs.protect("secret");
    QVERIFY(!blob.isEmpty());
    // Makes the key of "mine" exist, so the refusal below comes from a different key and not from
    // a missing one.
    QVERIFY(!mine.protect("x").isEmpty());
    QVERIFY(!mine.unprotect(blob).has_value());
    QCOMPARE(theirs.unprotect(blob).value_or("<none>"), QByteArray("secret"));
}

void PasswordProtectionTest::damagedBlobsDoNotOpen_data()
{
    QTest::addColumn<int>("damage");
    QTest::newRow("cipher text changed") << 0;
    QTest::newRow("tag changed") << 1;
    QTest::newRow("unknown version") << 2;
    QTest::newRow("cut short") << 3;
    QTest::newRow("not Base64") << 4;
}

void PasswordProtectionTest::damagedBlobsDoNotOpen()
{
    // The number picks the case in the switch below; the row names say what each one damages.
    QFETCH(int, damage);
    const AesGcmPasswordProtector protector(keyPath());
    const QByteArray blob = protector.protect("secret-password");
    QByteArray raw = QByteArray::fromBase64(blob);
    QByteArray stored;
    switch (damage) {
    case 0:
        raw[14] = char(raw[14] ^ 1);
        break;
    case 1:
        raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 0x80);
        break;
    case 2:
        raw[0] = 2;
        break;
    case 3:
        // Leaves the first 20 bytes, so the version byte is intact and only the length is wrong.
        raw.chop(raw.size() - 20);
        break;
    case 4:
        // QByteArray::fromBase64() skips invalid characters by default, so a lenient decoder would
        // drop the "!" and open the blob. This row demands strict decoding.
        stored = blob + "!";
        break;
    }
    // Cases 0 to 3 leave stored empty and are encoded again here: their Base64 is valid, and the
    // refusal has to come from the content.
    if (stored.isEmpty())
        stored = raw.toBase64();
    QVERIFY(!protector.unprotect(stored).has_value());
}

void PasswordProtectionTest::unsafeKeyFileIsRefused_data()
{
    QTest::addColumn<QString>("problem");
    QTest::newRow("readable by others") << "mode 0644";
    QTest::newRow("readable by the group") << "mode 0640";
    QTest::newRow("owned by another user") << "owner";
    QTest::newRow("a symbolic link") << "symlink";
    QTest::newRow("wrong size") << "size";
}

void PasswordProtectionTest::unsafeKeyFileIsRefused()
{
    QFETCH(QString, problem);
    // Starts from a good key and a blob it can open, so the one property changed below is the only
    // reason for refusal.
    const QByteArray blob = AesGcmPasswordProtector(keyPath()).protect("secret");
    QVERIFY(!blob.isEmpty());
    const QByteArray path = QFile::encodeName(keyPath());
    if (problem == "mode 0644") {
        QCOMPARE(::chmod(path.constData(), 0644), 0);
    } else if (problem == "mode 0640") {
        QCOMPARE(::chmod(path.constData(), 0640), 0);
    } else if (problem == "owner") {
        if (::geteuid() != 0)
            QSKIP("changing the owner needs root");
        // The mode stays 0600, so only the owner is wrong.
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    } else if (problem == "symlink") {
        // The rename keeps content, mode and owner: the link points to a perfectly good key and
        // must be refused for being a link.
        const QByteArray moved = QFile::encodeName(dir->filePath("elsewhere.key"));
        QCOMPARE(::rename(path.constData(), moved.constData()), 0);
        QCOMPARE(::symlink(moved.constData(), path.constData()), 0);
    } else if (problem == "size") {
        // The key grows from 32 to 33 bytes. The QFile writes the byte out when it is destroyed at
        // the end of this block, before the next protector reads the key.
        QFile file(keyPath());
        QVERIFY(file.open(QIODevice::Append));
        file.write("x");
    }
    const AesGcmPasswordProtector fresh(keyPath());
    QVERIFY(!fresh.unprotect(blob).has_value());
    // A refused key must not be replaced by a new one either; protect() reports failure with an
    // empty array.
    QVERIFY(fresh.protect("secret").isEmpty());
    // The refusal is named (the symbolic link is refused before anything is read).
    if (problem != "symlink" && problem != "size")
        QVERIFY2(fresh.problem().contains(keyPath()), qPrintable(fresh.problem()));
    if (problem == "mode 0644")
        QVERIFY2(fresh.problem().contains("0644"), qPrintable(fresh.problem()));
}

void PasswordProtectionTest::refusedKeyNeverStoresClearText()
{
    QVERIFY(!AesGcmPasswordProtector(keyPath()).protect("x").isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(keyPath()).constData(), 0644), 0);

    XMLConfig config(std::make_shared<AesGcmPasswordProtector>(keyPath()));
    config.fileName = dir->filePath("TZ83Dispatcher.xml");
    // No settings file exists yet, so there is no earlier stored form to fall back on: the entry
    // is written without AutoStart and Password.
    config.Users = {{"2001@h", true, "clear-secret"}};
    config.save();
    QFile file(config.fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY(!saved.contains("clear-secret"));
    QVERIFY2(saved.contains("<User sip-uri=\"2001@h\"/>"), saved.constData());
}

void PasswordProtectionTest::keyIsKeptAcrossInstances()
{
    const QByteArray blob = AesGcmPasswordProtector(keyPath()).protect("secret");
    // The second protector shares nothing with the first but the key file, so it must read that
    // key and not create another.
    QCOMPARE(AesGcmPasswordProtector(keyPath()).unprotect(blob).value_or("<none>"), QByteArray("secret"));
}

// Signing in while the key file is open to others kept neither automatic login nor the stored
// password: the save wrote the entry without them. The stored form now stays as it was, and
// opens again once the key file is private.
void PasswordProtectionTest::refusedKeyKeepsTheStoredPassword()
{
    const QString configPath = dir->filePath("TZ83Dispatcher.xml");
    {
        XMLConfig first(std::make_shared<AesGcmPasswordProtector>(keyPath()));
        first.fileName = configPath;
        first.Users = {{"2001@h", true, "stored-secret"}};
        QVERIFY(first.save());
    }
    QCOMPARE(::chmod(QFile::encodeName(keyPath()).constData(), 0644), 0);
    auto readFile = [&] {
        QFile file(configPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = readFile();

    XMLConfig refused(std::make_shared<AesGcmPasswordProtector>(keyPath()));
    refused.fileName = configPath;
    // Expected messages must be registered before the call that logs them; QTest fails the test if
    // one does not arrive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("key file .* refused"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("password of \"2001@h\" cannot be opened"));
    refused.load();
    QVERIFY(refused.Users.first().password.isEmpty());
    QVERIFY2(refused.passwordProtectionProblem().contains("0644"), qPrintable(refused.passwordProtectionProblem()));
    // The dispatcher types the password and signs in with automatic login still ticked.
    refused.Users.first().password = "typed-secret";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("key file .* refused"));
    QVERIFY(refused.save());
    // Encrypting again would give a different blob even for the same password, so equal bytes
    // prove that the old stored form was written back.
    QCOMPARE(readFile(), before);
    QVERIFY(!readFile().contains("typed-secret"));

    QCOMPARE(::chmod(QFile::encodeName(keyPath()).constData(), 0600), 0);
    XMLConfig usable(std::make_shared<AesGcmPasswordProtector>(keyPath()));
    usable.fileName = configPath;
    usable.load();
    QVERIFY(usable.Users.first().autoStart);
    // The password from the first save returns, not the one typed while the key was refused.
    QCOMPARE(usable.Users.first().password, QStringLiteral("stored-secret"));
    QVERIFY(usable.passwordProtectionProblem().isEmpty());
}

QTEST_GUILESS_MAIN(PasswordProtectionTest)
#include "tst_password_protection.moc"
