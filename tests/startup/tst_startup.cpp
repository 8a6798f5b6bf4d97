// The console as a process: its command line and exit codes, the single-instance check
// between real instances, the logs it creates and the locale codec of its stderr.

#include <csignal>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include "app/SingleInstanceCheck.h"

namespace {

const char *const kLoadingConfig = "Loading config from ";
const char *const kAlreadyRunning = "Уже запущен другой экземпляр приложения";

QString debugLogName()
{
    return "logs/debug" + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Attachments of the single-instance segment, -1 when there is no segment.
int segmentAttachments()
{
    QSharedMemory segment(QLatin1String(SingleInstanceCheck::defaultSegmentKey));
    const key_t key = ::ftok(QFile::encodeName(segment.nativeKey()).constData(), 'Q');
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0400);
    struct shmid_ds info;
    if (id == -1 || ::shmctl(id, IPC_STAT, &info) != 0)
        return -1;
    return int(info.shm_nattch);
}

// Removes a segment that no process holds any more (one a killed console left).
void removeLeftoverSegment()
{
    QSharedMemory leftover(QLatin1String(SingleInstanceCheck::defaultSegmentKey));
    if (leftover.attach())
        leftover.detach();
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLineThatEndsAtOnce_data();
    void commandLineThatEndsAtOnce();
    void optionsThatStart_data();
    void optionsThatStart();
    void freshWorkingDirectoryGetsLogs();
    void mainLogOfYesterdayIsMovedAside();
    void stderrUsesTheCodecNamedByLang_data();
    void stderrUsesTheCodecNamedByLang();
    void exclusiveStartAmongRealInstances();
    void unusableSharedMemoryIsLoggedAndIgnored();
    void consoleIsNotDumpable_data();
    void consoleIsNotDumpable();
    void terminationSignalEndsTheLoginDialog_data();
    void terminationSignalEndsTheLoginDialog();
    void teardownOfASignalIsBounded_data();
    void teardownOfASignalIsBounded();

private:
    QString newWorkDir();
    std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments, const QString &workDir,
                                    const QProcessEnvironment &extra = QProcessEnvironment());
    void expectStartedPastChecks(QProcess &console, const QString &workDir);
    void expectRefused(QProcess &console, const QString &workDir);

    QTemporaryDir root;
    QString configHome;
    int runs = 0;
};

void StartupTest::initTestCase()
{
    // A test started in the background inherits an ignored SIGINT, which the console keeps.
    std::signal(SIGINT, SIG_DFL);
    QVERIFY(root.isValid());
    QVERIFY(QFileInfo(QDir::tempPath()).isDir());
    // A run that was cut short may have left an instance's segment behind.
    removeLeftoverSegment();
    QVERIFY(QDir().mkpath(root.filePath("runtime")));
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void StartupTest::init()
{
    QCOMPARE(segmentAttachments(), -1);
    configHome = root.filePath(QString("config-%1").arg(runs));
}

void StartupTest::cleanup()
{
    // No instance of one case may still hold the segment in the next; a console stopped
    // by the test leaves it behind unheld.
    QTRY_VERIFY(segmentAttachments() <= 0);
    removeLeftoverSegment();
    QCOMPARE(segmentAttachments(), -1);
}

QString StartupTest::newWorkDir()
{
    const QString dir = root.filePath(QString("run-%1").arg(++runs));
    QDir().mkpath(dir);
    return dir;
}

std::unique_ptr<QProcess> StartupTest::start(const QString &program, const QStringList &arguments,
                                             const QString &workDir, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    for (const QString &name : extra.keys()) {
        if (extra.value(name).isNull())
            env.remove(name);
        else
            env.insert(name, extra.value(name));
    }
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(workDir);
    process->start(program, arguments);
    if (!process->waitForStarted(10000))
        qWarning("cannot start %s", qPrintable(program));
    return process;
}

// Past the single-instance check the console loads its configuration; it then either ends
// by itself with 0 or goes on running (it is stopped here).
void StartupTest::expectStartedPastChecks(QProcess &console, const QString &workDir)
{
    const QString debugLog = QDir(workDir).filePath(debugLogName());
    QTRY_VERIFY_WITH_TIMEOUT(console.state() == QProcess::NotRunning || readAll(debugLog).contains(kLoadingConfig),
                             15000);
    if (console.state() == QProcess::NotRunning) {
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 0);
    } else {
        console.kill();
        console.waitForFinished(5000);
    }
    QVERIFY2(readAll(debugLog).contains(kLoadingConfig), readAll(debugLog).constData());
    QVERIFY(!console.readAllStandardOutput().contains(kAlreadyRunning));
}

// The answering console reports the warning box, which it closes; the console then ends
// with 1 before loading anything.
void StartupTest::expectRefused(QProcess &console, const QString &workDir)
{
    QVERIFY(console.waitForFinished(15000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(console.readAllStandardOutput());
    QCOMPARE(out,
             QString("message box: icon=%1 modal=1 text=%2\n")
                 .arg(int(QMessageBox::Warning))
                 .arg(QString::fromUtf8(kAlreadyRunning)));
    QCOMPARE(console.exitCode(), 1);
    QVERIFY(!readAll(QDir(workDir).filePath(debugLogName())).contains(kLoadingConfig));
}

void StartupTest::commandLineThatEndsAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");

    const QStringList help = {"TZ83-Dispatcher-943",
                              "-h, --help",
                              "-v, --version",
                              "-n, --disable-autologin  Disable autologin",
                              "-e, --exclusive          Start in exclusive mode: if another instance of the",
                              "application is running, show warning dialog then exit"};
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{"TZ83-Dispatcher-943 \n"} << "";
    QTest::newRow("-v with other options")
        << QStringList{"-n", "-v"} << 0 << QStringList{"TZ83-Dispatcher-943 \n"} << "";
    QTest::newRow("unknown long option") << QStringList{"--bogus"} << 1 << QStringList() << "Unknown option 'bogus'.";
    QTest::newRow("unknown short option") << QStringList{"-x"} << 1 << QStringList() << "Unknown option 'x'.";
}

void StartupTest::commandLineThatEndsAtOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stdoutHas);
    QFETCH(QString, stderrHas);
    const QString workDir = newWorkDir();
    auto console = start(CONSOLE_PATH, arguments, workDir);
    QVERIFY(console->waitForFinished(15000));
    QCOMPARE(console->exitStatus(), QProcess::NormalExit);
    QCOMPARE(console->exitCode(), exitCode);
    const QString out = QString::fromUtf8(console->readAllStandardOutput());
    for (const QString &text : stdoutHas)
        QVERIFY2(out.contains(text), qPrintable(out));
    QVERIFY(QString::fromUtf8(console->readAllStandardError()).contains(stderrHas));
    // It ended in the parser: no single-instance segment, no configuration read.
    QVERIFY(!readAll(QDir(workDir).filePath(debugLogName())).contains(kLoadingConfig));
}

void StartupTest::optionsThatStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no options") << QStringList();
    QTest::newRow("-n") << QStringList{"-n"};
    QTest::newRow("--disable-autologin") << QStringList{"--disable-autologin"};
    QTest::newRow("-e alone") << QStringList{"-e"};
    QTest::newRow("--exclusive -n") << QStringList{"--exclusive", "-n"};
}

void StartupTest::optionsThatStart()
{
    QFETCH(QStringList, arguments);
    const QString workDir = newWorkDir();
    auto console = start(CONSOLE_PATH, arguments, workDir);
    expectStartedPastChecks(*console, workDir);
}

void StartupTest::freshWorkingDirectoryGetsLogs()
{
    const QString workDir = newWorkDir();
    QVERIFY(!QDir(workDir).exists("logs"));
    auto console = start(CONSOLE_PATH, {}, workDir);
    expectStartedPastChecks(*console, workDir);
    QVERIFY(QFile::exists(QDir(workDir).filePath("logs/main.log")));
    const QString debugLog = QString::fromUtf8(readAll(QDir(workDir).filePath(debugLogName())));
    // No configuration directory: the file is looked for in the current directory.
    QVERIFY2(QRegularExpression("(^|\n)\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[DEBUG  \\] "
                                "Loading config from TZ83Dispatcher.xml\n")
                 .match(debugLog)
                 .hasMatch(),
             qPrintable(debugLog));
}

void StartupTest::mainLogOfYesterdayIsMovedAside()
{
    const QString workDir = newWorkDir();
    QVERIFY(QDir(workDir).mkdir("logs"));
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    QFile old(QDir(workDir).filePath("logs/main.log"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("2000.01.01 10:00:00.000 [INFO   ] yesterday\n");
    old.flush();
    QVERIFY(old.setFileTime(yesterday, QFileDevice::FileModificationTime));
    old.close();

    auto console = start(CONSOLE_PATH, {}, workDir);
    expectStartedPastChecks(*console, workDir);
    const QString movedName = "logs/main.log." + yesterday.date().toString("yyyy-MM-dd") + ".log";
    QCOMPARE(readAll(QDir(workDir).filePath(movedName)), QByteArray("2000.01.01 10:00:00.000 [INFO   ] yesterday\n"));
    QVERIFY(QFile::exists(QDir(workDir).filePath("logs/main.log")));
    QVERIFY(!readAll(QDir(workDir).filePath("logs/main.log")).contains("yesterday"));
}

void StartupTest::stderrUsesTheCodecNamedByLang_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QByteArray>("codec");
    QTest::newRow("codec after the dot") << "ru_RU.KOI8-R" << QByteArray("KOI8-R");
    QTest::newRow("UTF-8 after the dot") << "ru_RU.UTF-8" << QByteArray("UTF-8");
    QTest::newRow("no dot: unchanged") << "ru_RU" << QByteArray("UTF-8");
    QTest::newRow("unknown codec: unchanged") << "ru_RU.no-such-codec" << QByteArray("UTF-8");
    QTest::newRow("LANG not set: unchanged") << QString() << QByteArray("UTF-8");
}

void StartupTest::stderrUsesTheCodecNamedByLang()
{
    QFETCH(QString, lang);
    QFETCH(QByteArray, codec);
    configHome = root.filePath(QString::fromUtf8("настройки-%1").arg(runs));
    QVERIFY(QDir().mkpath(configHome));
    const QString workDir = newWorkDir();
    QProcessEnvironment env;
    // The C library's locale says UTF-8; only LANG's codec name can change it.
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("LANG", lang);
    auto console = start(CONSOLE_PATH, {}, workDir, env);
    expectStartedPastChecks(*console, workDir);

    const QString line = kLoadingConfig + configHome + "/TZ83Dispatcher.xml\n";
    const QByteArray err = console->readAllStandardError();
    QVERIFY2(err.contains(QTextCodec::codecForName(codec)->fromUnicode(line)), err.constData());
    // The file itself is always UTF-8.
    QVERIFY(readAll(QDir(workDir).filePath(debugLogName())).contains(line.toUtf8()));
}

void StartupTest::exclusiveStartAmongRealInstances()
{
    // The test holds the segment as a running instance would, until a real console holds it too.
    auto standIn = std::make_unique<SingleInstanceCheck>();
    QVERIFY(!standIn->otherInstanceRunning());
    QCOMPARE(segmentAttachments(), 1);

    // An exclusive console finds it and waits in its warning box (the plain console, whose box
    // nobody answers, stays attached while it waits).
    const QString waitingDir = newWorkDir();
    auto waiting = start(CONSOLE_PATH, {"-e"}, waitingDir);
    QTRY_COMPARE_WITH_TIMEOUT(segmentAttachments(), 2, 15000);
    standIn.reset();
    QCOMPARE(segmentAttachments(), 1);
    QTest::qWait(300);
    QCOMPARE(waiting->state(), QProcess::Running);
    QVERIFY(!readAll(QDir(waitingDir).filePath(debugLogName())).contains(kLoadingConfig));

    // Now only a real console runs: another exclusive start is refused...
    const QString refusedDir = newWorkDir();
    auto refused = start(ANSWERING_CONSOLE_PATH, {"--exclusive"}, refusedDir);
    expectRefused(*refused, refusedDir);

    // ...while a start without "exclusive" goes on.
    const QString sharedDir = newWorkDir();
    auto shared = start(CONSOLE_PATH, {}, sharedDir);
    expectStartedPastChecks(*shared, sharedDir);

    // A killed instance leaves its segment behind, attached by nobody...
    waiting->kill();
    QVERIFY(waiting->waitForFinished(5000));
    QCOMPARE(segmentAttachments(), 0);

    // ...which does not count as a running instance.
    const QString afterCrashDir = newWorkDir();
    auto afterCrash = start(ANSWERING_CONSOLE_PATH, {"-e"}, afterCrashDir);
    expectStartedPastChecks(*afterCrash, afterCrashDir);
}

void StartupTest::unusableSharedMemoryIsLoggedAndIgnored()
{
    // The keys' files cannot be made when the temporary "directory" is a plain file.
    const QString workDir = newWorkDir();
    QFile plainFile(root.filePath("not-a-directory"));
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    QProcessEnvironment env;
    env.insert("TMPDIR", plainFile.fileName());
    auto console = start(CONSOLE_PATH, {"-e"}, workDir, env);
    expectStartedPastChecks(*console, workDir);
    // The line comes first; the login loop's lines follow it.
    const QString mainLog = QString::fromUtf8(readAll(QDir(workDir).filePath("logs/main.log")));
    QVERIFY2(QRegularExpression("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO   \\] "
                                + QString::fromUtf8("Ошибка создания разделяемой памяти: ") + ".+\n")
                 .match(mainLog)
                 .hasMatch(),
             qPrintable(mainLog));
}

void StartupTest::terminationSignalEndsTheLoginDialog_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A termination signal while the login dialog waits ends the console as the dialog's
// cancel does: the exit line, exit code 0.
void StartupTest::terminationSignalEndsTheLoginDialog()
{
    QFETCH(int, signalNumber);
    const QString workDir = newWorkDir();
    auto console = start(CONSOLE_PATH, {}, workDir);
    const QString mainLog = QDir(workDir).filePath("logs/main.log");
    QTRY_VERIFY_WITH_TIMEOUT(
        readAll(mainLog).contains(QString::fromUtf8("Начат процесс подключения к FreeSwitch серверу").toUtf8()), 15000);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(console->processId()), signalNumber);
    QVERIFY(console->waitForFinished(5000));
    qInfo("ended %lld ms after the signal", clock.elapsed());
    QCOMPARE(console->exitStatus(), QProcess::NormalExit);
    QCOMPARE(console->exitCode(), 0);
    QVERIFY2(
        readAll(mainLog).endsWith(
            QString::fromUtf8("[INFO   ] Выход из программы, подключения к Freeswitch серверу не было\n").toUtf8()),
        readAll(mainLog).constData());
}

void StartupTest::teardownOfASignalIsBounded_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("twice"); // a second signal once the first is taken
    QTest::addColumn<bool>("endedBySignal");
    QTest::newRow("teardown that ends") << "ends" << false << false;
    QTest::newRow("teardown past its bound") << "stuck" << false << true;
    QTest::newRow("second signal during the teardown") << "stuck" << true << true;
}

// The first signal returns the event loop and the teardown after it runs; one that has not
// ended within the bound (here 1 s), or a second signal, ends the process by the signal, with
// what the teardown logged written.
void StartupTest::teardownOfASignalIsBounded()
{
    QFETCH(QString, mode);
    QFETCH(bool, twice);
    QFETCH(bool, endedBySignal);
    const QString workDir = newWorkDir();
    auto child = start(TERMINATION_CHILD_PATH, {mode, "1000"}, workDir);
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += child->readAllStandardOutput()).contains("ready"),
                              qPrintable(QString("state %1 error %2: %3")
                                             .arg(child->state())
                                             .arg(child->error())
                                             .arg(QString::fromUtf8(output + child->readAllStandardError()))),
                              10000);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(child->processId()), SIGTERM);
    if (twice) {
        QTRY_VERIFY_WITH_TIMEOUT((output += child->readAllStandardOutput()).contains("loop returned"), 5000);
        ::kill(pid_t(child->processId()), SIGTERM);
    }
    QVERIFY(child->waitForFinished(10000));
    const qint64 endedMs = clock.elapsed();
    output += child->readAllStandardOutput();
    qInfo("ended %lld ms after the signal", endedMs);
    QVERIFY2(output.contains("taken " + QByteArray::number(SIGTERM) + "\nloop returned\n"), output.constData());
    if (endedBySignal) {
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);
        QCOMPARE(child->exitCode(), int(SIGTERM));
        QVERIFY2(endedMs < (twice ? 1000 : 2500), qPrintable(QString::number(endedMs)));
        const QString log = QDir(workDir).filePath("logs/child" + QDate::currentDate().toString("yyyy-MM-dd") + ".log");
        QVERIFY2(readAll(log).contains("[INFO   ] teardown stuck\n"), readAll(log).constData());
    } else {
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
    }
}

void StartupTest::consoleIsNotDumpable_data()
{
    QTest::addColumn<bool>("console");
    QTest::newRow("the console") << true;
    QTest::newRow("an ordinary process, for comparison") << false;
}

// The console holds passwords in memory: no core file and no other process of the same user
// may read it. Both processes run without CAP_SYS_PTRACE, as does the reader, so only the
// target's dumpable mark decides whether /proc/<pid>/exe can be read.
void StartupTest::consoleIsNotDumpable()
{
    QFETCH(bool, console);
    const QString workDir = newWorkDir();
    const QStringList withoutPtrace{QStringLiteral("--bounding-set=-sys_ptrace")};
    auto process = console ? start(QStringLiteral("setpriv"), withoutPtrace + QStringList{CONSOLE_PATH}, workDir)
                           : start(QStringLiteral("setpriv"), withoutPtrace + QStringList{"sleep", "30"}, workDir);
    QCOMPARE(process->state(), QProcess::Running);
    if (console)
        QTRY_VERIFY_WITH_TIMEOUT(readAll(QDir(workDir).filePath(debugLogName())).contains(kLoadingConfig), 15000);
    QCOMPARE(process->state(), QProcess::Running);

    QProcess reader;
    reader.start(QStringLiteral("setpriv"),
                 withoutPtrace + QStringList{"readlink", QStringLiteral("/proc/%1/exe").arg(process->processId())});
    QVERIFY(reader.waitForFinished(10000));
    const bool readable = reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0;
    process->kill();
    process->waitForFinished(5000);
    QCOMPARE(readable, !console);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
