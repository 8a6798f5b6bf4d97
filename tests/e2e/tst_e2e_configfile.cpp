// The real console with a damaged configuration file or a home it cannot write: it signs in
// as before where it can, reports the fault at ERROR, and never loses the file's contents.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/console/SignInPeers.h"

namespace {

const char kAddress[] = "127.0.21.10";
const char kSuccessLine[] = "Подключение к FreeSwitch серверу через систему ESL прошло успешно";

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList copiesBeside(const QString &configPath)
{
    const QFileInfo info(configPath);
    return QDir(info.path()).entryList({info.fileName() + ".unreadable-*"}, QDir::Files);
}

// Makes folders unwritable even for root, and writable again when it goes.
class ImmutableFolders
{
public:
    bool set(const QStringList &paths)
    {
        for (const QString &path : paths) {
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
                return false;
            m_paths << path;
        }
        return true;
    }
    ~ImmutableFolders()
    {
        for (const QString &path : qAsConst(m_paths))
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    }

private:
    QStringList m_paths;
};

} // namespace

class ConfigFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void damagedFileIsKept_data();
    void damagedFileIsKept();
    void unwritableHomeIsReported();

private:
    ConsoleProcess::Settings settings() const;

    SignInPeers peers{QString::fromLatin1(kAddress)};
};

void ConfigFileTest::initTestCase()
{
    QVERIFY2(peers.start(), qPrintable(peers.errorString()));
}

ConsoleProcess::Settings ConfigFileTest::settings() const
{
    ConsoleProcess::Settings settings;
    settings.uri = peers.uri();
    settings.password = SignInPeers::sipPassword();
    return settings;
}

void ConfigFileTest::damagedFileIsKept_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("signsIn");

    // A bad '&' after the remembered login: the login is read, the rest used to be lost.
    QByteArray badAmpersand = ConsoleProcess::configXml(settings()).toUtf8();
    badAmpersand.replace("</Users>",
                         "</Users>\n    <Conference><NewConferencePrefix>Совет & Ко</NewConferencePrefix>"
                         "</Conference>\n    <PstnDialHistory><number>83</number></PstnDialHistory>");
    QTest::newRow("a bad &") << badAmpersand << true;

    QByteArray noise(8192, '\0');
    quint32 seed = 20;
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    QTest::newRow("random bytes") << noise << false;
}

void ConfigFileTest::damagedFileIsKept()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, signsIn);

    ConsoleProcess console;
    console.writeConfig(settings());
    writeWhole(console.configPath(), content);
    QVERIFY(console.start());
    QVERIFY2(console.waitForOutput(QStringLiteral("cannot be read whole: line "), 20000),
             qPrintable(console.stderrText()));
    QVERIFY(console.countInOutput(QStringLiteral("[ERROR  ] XMLConfig::load()")) == 1);
    QVERIFY(!console.stderrText().contains(QStringLiteral("Конфигурация загружена")));

    if (signsIn) {
        QVERIFY2(console.waitForOutput(QString::fromUtf8(kSuccessLine), 20000), qPrintable(console.stderrText()));
        // Saved after the sign-in: the damaged file is kept beside the new one, byte for byte.
        QVERIFY(ConsoleProcess::waitUntil([&] { return !copiesBeside(console.configPath()).isEmpty(); }, 5000));
        const QStringList copies = copiesBeside(console.configPath());
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readWhole(QFileInfo(console.configPath()).dir().filePath(copies.first())), content);
        QVERIFY(console.savedConfig().contains(peers.uri()));
    } else {
        // Nothing to sign in with: the dialog waits, and the file is left as it was.
        QTest::qWait(1500);
        QVERIFY(console.isRunning());
        QCOMPARE(readWhole(console.configPath()), content);
    }
    QVERIFY(console.isRunning());
    console.kill();
    if (!signsIn)
        QCOMPARE(readWhole(console.configPath()), content);
}

// A home (and working folder) that cannot be written: the sign-in still works, the failed
// save is logged at ERROR, the file stays as it was and the log lines still reach stderr.
void ConfigFileTest::unwritableHomeIsReported()
{
    ConsoleProcess console;
    console.writeConfig(settings());
    const QByteArray before = readWhole(console.configPath());
    ImmutableFolders immutable;
    if (!immutable.set({QFileInfo(console.configPath()).path(), console.workDir()}))
        QSKIP("chattr +i is not available here");
    QVERIFY(console.start());
    QVERIFY2(console.waitForOutput(QString::fromUtf8(kSuccessLine), 20000), qPrintable(console.stderrText()));
    QVERIFY2(console.waitForOutput(QStringLiteral("[ERROR  ] XMLConfig::save(): "), 10000),
             qPrintable(console.stderrText()));
    QVERIFY(console.stderrText().contains(QStringLiteral("cannot be written")));
    // The dispatcher's log has it once, with the file named; the console goes on.
    QVERIFY(console.waitForOutput(QStringLiteral("[ERROR  ] Не удалось сохранить настройки в файл "), 5000));
    QCOMPARE(console.countInOutput(QStringLiteral("Не удалось сохранить настройки")), 1);
    QVERIFY(console.isRunning());
    QCOMPARE(readWhole(console.configPath()), before);
    QVERIFY(!QDir(console.workDir()).exists(QStringLiteral("logs")));
    console.kill();
}

QTEST_GUILESS_MAIN(ConfigFileTest)
#include "tst_e2e_configfile.moc"
