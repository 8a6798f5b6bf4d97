// The two kinds of log file, their line format, the daily move-aside, the view, the
// framework's messages reaching the debug log, and what the collected write-out keeps:
// order across threads, warnings of the GUI thread at the end of the pass and of other threads
// at once, nothing lost on a crash, bounded file size, private files, a full disk reported.

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include "app/LogFailureNotifier.h"
#include "app/Logger.h"
#include "tests/fixtures/frozenfs/FrozenFileSystem.h"
#include "tests/fixtures/support/ProcessStat.h"

namespace {

QString today()
{
    return QDate::currentDate().toString("yyyy-MM-dd");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified = QDateTime())
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.flush();
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class LoggerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linesCarryTimeAndTag_data();
    void linesCarryTimeAndTag();
    void freshDirectoryGetsLogs();
    void datedFileName_data();
    void datedFileName();
    void mainLogOfAnotherDayIsMovedAside();
    void mainLogOfTodayIsAppended();
    void failedMoveKeepsAppending();
    void unopenableLogDropsLines();
    void viewShowsNewestFirst();
    void loadViewReadsTheFileNewestFirst();
    void frameworkMessagesReachTheDebugLog_data();
    void frameworkMessagesReachTheDebugLog();
    void linesKeepTheirOrderAcrossThreads();
    void loopLinesWaitForTheEndOfThePass();
    void warningsOfTheLoopWaitForTheEndOfThePass();
    void otherThreadsWarningIsWrittenAtOnce();
    void utf8LinesAreWrittenAsTheyAre();
    void bodyLinesMatchTheirTextForm_data();
    void bodyLinesMatchTheirTextForm();
    void otherThreadsLinesFollowSoon();
    void crashLosesNoLine_data();
    void crashLosesNoLine();
    void bigFileIsMovedAside();
    void filesAreCreatedForTheOwnerOnly();
    void linesReachStderrWithoutLogFile();
    void bigLogLoadsInLinearTime();
    void fullDiskIsToldOnce();
    void failuresAreToldAndRetried_data();
    void failuresAreToldAndRetried();
    void failureIsToldAgainToTheAttachedPane();
    void logsFolderIsPrivate_data();
    void logsFolderIsPrivate();
    void plantedLinkIsNotFollowed_data();
    void plantedLinkIsNotFollowed();
    void floodOnSlowOutputs_data();
    void floodOnSlowOutputs();
    void frozenDiskNeverHoldsTheEnd_data();
    void frozenDiskNeverHoldsTheEnd();

private:
    void runChildOnFailingLog(const QString &mode, const QString &mount, const QString &reason, QByteArray &errors,
                              bool &skipped);

    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
};

void LoggerTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
}

void LoggerTest::cleanup()
{
    QDir::setCurrent(previousDir);
}

void LoggerTest::linesCarryTimeAndTag_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("tag");
    QTest::newRow("debug") << 0 << "[DEBUG  ] ";
    QTest::newRow("trace") << 1 << "[TRACE  ] ";
    QTest::newRow("info") << 2 << "[INFO   ] ";
    QTest::newRow("warning") << 3 << "[WARNING] ";
    QTest::newRow("error") << 4 << "[ERROR  ] ";
    QTest::newRow("unknown level: no tag") << 9 << "";
}

void LoggerTest::linesCarryTimeAndTag()
{
    QFETCH(int, level);
    QFETCH(QString, tag);
    QVERIFY(QDir().mkdir("logs"));
    Logger log("logs/debug.log", Logger::Debug);
    log.write(level, QString::fromUtf8("Текст строки"));
    // Written through at once, while the log is still open.
    const QString text = QString::fromUtf8(readAll("logs/debug" + today() + ".log"));
    const QRegularExpression line("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                  + QRegularExpression::escape(tag + QString::fromUtf8("Текст строки")) + "\n$");
    QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
}

void LoggerTest::freshDirectoryGetsLogs()
{
    Logger main("logs/main.log", Logger::Info);
    Logger debug("logs/debug.log", Logger::Debug);
    main.write(Logger::Debug, "below the minimum");
    main.write(Logger::Info, "kept");
    debug.write(Logger::Debug, "debug line");
    QCOMPARE(QDir("logs").entryList(QDir::Files), QStringList({"debug" + today() + ".log", "main.log"}));
    QVERIFY(!readAll("logs/main.log").contains("below the minimum"));
    QVERIFY(readAll("logs/main.log").endsWith("[INFO   ] kept\n"));
    QVERIFY(readAll("logs/debug" + today() + ".log").endsWith("[DEBUG  ] debug line\n"));

    // A logger given no name is the main log.
    Logger unnamed("", Logger::Info);
    QCOMPARE(unnamed.fileName, QByteArray("logs/main.log"));
    QVERIFY(unnamed.file && unnamed.file->fileName() == "logs/main.log");
}

void LoggerTest::datedFileName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("date before the extension") << QByteArray("logs/debug.log") << "logs/debug" + today() + ".log";
    QTest::newRow("no extension: appended") << QByteArray("logs/trace") << "logs/trace" + today();
    QTest::newRow("before the last dot") << QByteArray("logs/sip.trace.txt") << "logs/sip.trace" + today() + ".txt";
}

void LoggerTest::datedFileName()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);
    QVERIFY(QDir().mkdir("logs"));
    Logger log(name, Logger::Debug);
    QVERIFY(log.file);
    QCOMPARE(log.file->fileName(), expected);
    QVERIFY(QFile::exists(expected));
}

void LoggerTest::mainLogOfAnotherDayIsMovedAside()
{
    QVERIFY(QDir().mkdir("logs"));
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    const QString target = "logs/main.log." + yesterday.date().toString("yyyy-MM-dd") + ".log";
    writeFile(target, "an older file of the same name\n");
    writeFile("logs/main.log", "yesterday's line\n", yesterday);

    Logger log("logs/main.log", Logger::Info);
    log.write(Logger::Info, "today's line");
    QCOMPARE(readAll(target), QByteArray("yesterday's line\n"));
    QVERIFY(readAll("logs/main.log").endsWith("[INFO   ] today's line\n"));
    QVERIFY(!readAll("logs/main.log").contains("yesterday"));
}

void LoggerTest::mainLogOfTodayIsAppended()
{
    QVERIFY(QDir().mkdir("logs"));
    writeFile("logs/main.log", "earlier line\n");
    Logger log("logs/main.log", Logger::Info);
    log.write(Logger::Warning, "later line");
    const QByteArray text = readAll("logs/main.log");
    QVERIFY(text.startsWith("earlier line\n"));
    QVERIFY(text.endsWith("[WARNING] later line\n"));
    QCOMPARE(QDir("logs").entryList(QDir::Files), QStringList{"main.log"});
}

void LoggerTest::failedMoveKeepsAppending()
{
    QVERIFY(QDir().mkdir("logs"));
    const QDateTime lastWeek = QDateTime::currentDateTime().addDays(-7);
    // A non-empty directory in the way: neither removed nor replaced by the rename.
    const QString target = "logs/main.log." + lastWeek.date().toString("yyyy-MM-dd") + ".log";
    QVERIFY(QDir().mkpath(target));
    writeFile(target + "/keep", "x");
    writeFile("logs/main.log", "old line\n", lastWeek);

    Logger log("logs/main.log", Logger::Info);
    log.write(Logger::Info, "new line");
    const QByteArray text = readAll("logs/main.log");
    QVERIFY(text.startsWith("old line\n"));
    QVERIFY(text.endsWith("[INFO   ] new line\n"));
}

void LoggerTest::unopenableLogDropsLines()
{
    writeFile("logs", "a file where the directory should be");
    Logger log("logs/main.log", Logger::Info);
    QVERIFY(!log.file);
    log.write(Logger::Error, "dropped");
    QPlainTextEdit view;
    log.view = &view;
    QVERIFY(!log.loadView());
    log.view = nullptr;
    QCOMPARE(readAll("logs"), QByteArray("a file where the directory should be"));
}

void LoggerTest::viewShowsNewestFirst()
{
    Logger log("logs/main.log", Logger::Info);
    QPlainTextEdit view;
    view.resize(300, 100);
    view.show();
    log.view = &view;
    log.write(Logger::Info, "first");
    log.write(Logger::Info, "second");
    QStringList lines = view.toPlainText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith("[INFO   ] second"));
    QVERIFY(lines.at(1).endsWith("[INFO   ] first"));
    QCOMPARE(view.verticalScrollBar()->value(), 0);

    // A reader scrolled down keeps his place while new lines come in on top.
    for (int i = 0; i < 40; ++i)
        log.write(Logger::Info, QString("line %1").arg(i));
    QApplication::processEvents(); // the pane takes its new size as the window's loop runs
    view.verticalScrollBar()->setValue(10);
    QCOMPARE(view.verticalScrollBar()->value(), 10);
    log.write(Logger::Info, "newest");
    QVERIFY2(view.verticalScrollBar()->value() >= 10, qPrintable(QString::number(view.verticalScrollBar()->value())));
    QVERIFY(view.toPlainText().section('\n', 0, 0).endsWith("newest"));
    log.view = nullptr;
}

void LoggerTest::loadViewReadsTheFileNewestFirst()
{
    QVERIFY(QDir().mkdir("logs"));
    writeFile("logs/main.log", QString::fromUtf8("  строка один  \ntwo\n").toUtf8());
    Logger log("logs/main.log", Logger::Info);
    QVERIFY(!log.loadView());
    log.write(Logger::Info, "three");
    QPlainTextEdit view;
    log.view = &view;
    QVERIFY(log.loadView());
    const QStringList lines = view.toPlainText().split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).endsWith("[INFO   ] three"));
    QCOMPARE(lines.at(1), QString("two"));
    QCOMPARE(lines.at(2), QString::fromUtf8("строка один"));
    QCOMPARE(lines.at(3), QString());
    log.view = nullptr;
}

void LoggerTest::frameworkMessagesReachTheDebugLog_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("tag");
    QTest::newRow("debug") << int(QtDebugMsg) << "[DEBUG  ] ";
    QTest::newRow("info") << int(QtInfoMsg) << "[INFO   ] ";
    QTest::newRow("warning") << int(QtWarningMsg) << "[WARNING] ";
    QTest::newRow("critical") << int(QtCriticalMsg) << "[ERROR  ] ";
}

void LoggerTest::frameworkMessagesReachTheDebugLog()
{
    QFETCH(int, type);
    QFETCH(QString, tag);
    QVERIFY(g_debugLog.file);
    const QString text = QString("from a worker thread %1 %2").arg(type).arg(QDateTime::currentMSecsSinceEpoch());
    // The test framework has its own handler; the program's is put back for this case.
    QtMessageHandler testHandler = qInstallMessageHandler(logMessageHandler);
    // std::thread: its join is a hand-over the thread checker sees, QThread::wait's is not.
    std::thread worker([&] {
        switch (type) {
        case QtDebugMsg:
            qDebug("%s", qPrintable(text));
            break;
        case QtInfoMsg:
            qInfo("%s", qPrintable(text));
            break;
        case QtWarningMsg:
            qWarning("%s", qPrintable(text));
            break;
        case QtCriticalMsg:
            qCritical("%s", qPrintable(text));
            break;
        }
    });
    worker.join();
    qInstallMessageHandler(testHandler);
    // The process's debug log was opened in the directory the test started in; a worker's
    // line below WARNING is written within 10 ms.
    const QString debugLogPath = QDir(previousDir).filePath(g_debugLog.file->fileName());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(debugLogPath).contains((tag + text + "\n").toUtf8()), 2000);
}

void LoggerTest::linesKeepTheirOrderAcrossThreads()
{
    QVERIFY(QDir().mkdir("logs"));
    const int threads = 4;
    const int perThread = 5000;
    {
        Logger log("logs/order.log", Logger::Debug);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i)
                    log.write(Logger::Debug, QString("thread %1 line %2").arg(t).arg(i));
            });
        }
        for (std::thread &writer : writers)
            writer.join();
    }
    const QList<QByteArray> lines = readAll("logs/order" + today() + ".log").split('\n');
    QCOMPARE(lines.size(), threads * perThread + 1);
    QVector<int> next(threads, 0);
    QByteArray previousStamp;
    for (int n = 0; n < threads * perThread; ++n) {
        const QByteArray &line = lines.at(n);
        const QRegularExpressionMatch match =
            QRegularExpression("^(\\S+ \\S+) \\[DEBUG  \\] thread (\\d) line (\\d+)$").match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        const int t = match.captured(2).toInt();
        QCOMPARE(match.captured(3).toInt(), next[t]++);
        // Stamps are taken in line order.
        const QByteArray stamp = match.captured(1).toLatin1();
        QVERIFY2(stamp >= previousStamp, line.constData());
        previousStamp = stamp;
    }
}

// The loop's lines are collected, not written one by one: the passes of a busy stretch have
// theirs written together, at the end of the first pass 10 ms after the first line, or by
// the flusher then.
void LoggerTest::loopLinesWaitForTheEndOfThePass()
{
    QVERIFY(QDir().mkdir("logs"));
    Logger log("logs/pass.log", Logger::Debug);
    const QString path = "logs/pass" + today() + ".log";
    QByteArray duringThePass = "unset";
    QByteArray nextPass = "unset";
    qint64 nextPassAfterMs = -1;
    QElapsedTimer sinceFirstLine;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        sinceFirstLine.start();
        log.write(Logger::Debug, "one");
        log.write(Logger::Info, "two");
        duringThePass = readAll(path);
        QTimer::singleShot(0, [&] {
            nextPassAfterMs = sinceFirstLine.elapsed();
            nextPass = readAll(path);
            loop.quit();
        });
    });
    loop.exec();
    QCOMPARE(duringThePass, QByteArray());
    // A loaded machine may take longer than that to the next pass.
    if (nextPassAfterMs < 5)
        QCOMPARE(nextPass, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(path).endsWith("[INFO   ] two\n"), 2000);
    QVERIFY(readAll(path).contains("[DEBUG  ] one\n"));
}

// One write per pass, not two per warning: a flood of warnings costs what a flood of debug
// lines costs. A pass that takes longer has its lines written by the flusher within 10 ms.
void LoggerTest::warningsOfTheLoopWaitForTheEndOfThePass()
{
    QVERIFY(QDir().mkdir("logs"));
    Logger log("logs/warn.log", Logger::Debug);
    const QString path = "logs/warn" + today() + ".log";
    QByteArray afterWarnings = "unset";
    QByteArray duringLongPass;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        log.write(Logger::Debug, "before");
        log.write(Logger::Warning, "a warning");
        log.write(Logger::Error, "an error");
        afterWarnings = readAll(path);
        QElapsedTimer clock;
        clock.start();
        while (!readAll(path).contains("an error") && clock.elapsed() < 2000)
            QThread::msleep(5);
        duringLongPass = readAll(path);
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    loop.exec();
    QCOMPARE(afterWarnings, QByteArray());
    QVERIFY2(duringLongPass.contains("[DEBUG  ] before\n") && duringLongPass.contains("[WARNING] a warning\n")
                 && duringLongPass.endsWith("[ERROR  ] an error\n"),
             duringLongPass.constData());
}

void LoggerTest::otherThreadsWarningIsWrittenAtOnce()
{
    QVERIFY(QDir().mkdir("logs"));
    Logger log("logs/worker.log", Logger::Debug);
    const QString path = "logs/worker" + today() + ".log";
    QByteArray afterWarning;
    std::thread worker([&] {
        log.write(Logger::Debug, "before");
        log.write(Logger::Warning, "a warning");
        afterWarning = readAll(path);
    });
    worker.join();
    QVERIFY2(afterWarning.contains("[DEBUG  ] before\n") && afterWarning.endsWith("[WARNING] a warning\n"),
             afterWarning.constData());
}

// A dump handed over as UTF-8 gives the bytes the text form gives, in the file and on stderr.
void LoggerTest::utf8LinesAreWrittenAsTheyAre()
{
    QVERIFY(QDir().mkdir("logs"));
    QTemporaryFile captured;
    QVERIFY(captured.open());
    const int savedStderr = dup(STDERR_FILENO);
    dup2(captured.handle(), STDERR_FILENO);
    const QString text =
        QString::fromUtf8("ESL2: message received:\nContent-Type: text/event-json\n\n{\"Имя\":\"Пост\"}") + QChar(0)
        + QStringLiteral("tail");
    {
        Logger log("logs/bytes.log", Logger::Debug);
        log.write(Logger::Debug, text);
        log.writeUtf8(Logger::Debug, text.toUtf8());
        log.writeUtf8(Logger::Trace, QByteArray("below nothing"));
    }
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    const QByteArray line = "[DEBUG  ] " + text.toUtf8() + "\n";
    const QByteArray written = readAll("logs/bytes" + today() + ".log");
    QCOMPARE(written.count(line), 2);
    QVERIFY(written.endsWith("[TRACE  ] below nothing\n"));
    QCOMPARE(readAll(captured.fileName()), written);
}

void LoggerTest::bodyLinesMatchTheirTextForm_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("loopRuns"); // lines wait for the end of the pass, or the flusher

    const QByteArray table = QStringLiteral("1001|default|Диспетчер\n").toUtf8().repeated(40000);
    QTest::newRow("small body") << QByteArray("{\"Имя\":\"Пост\"}") << false;
    QTest::newRow("small body, invalid bytes") << QByteArray("a\xD0 b\xFF\xC0\xAF c\xE2\x82") << false;
    QTest::newRow("big body") << table << false;
    QTest::newRow("big body, loop running") << table << true;
    QTest::newRow("big body, invalid bytes") << table + "x\xD0y\xFE\xED\xA0\x80" + table << true;
    QTest::newRow("big body, byte order mark first") << "\xEF\xBB\xBF" + table << false;
    QTest::newRow("big body, zero byte") << table + QByteArray("\0tail", 5) << false;
}

// A received message handed over as head and body gives the bytes its text form gives, in the
// file and on stderr, between the lines written before and after it.
void LoggerTest::bodyLinesMatchTheirTextForm()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, loopRuns);
    QVERIFY(QDir().mkdir("logs"));
    QTemporaryFile captured;
    QVERIFY(captured.open());
    const int savedStderr = dup(STDERR_FILENO);
    dup2(captured.handle(), STDERR_FILENO);
    const QByteArray head = QStringLiteral("ESL2: message received:\nContent-Type: api/response\nИмя: x\n\n").toUtf8();
    const QByteArray whole = head + body;
    const QString text = QString::fromUtf8(whole.constData(), whole.size()); // a zero byte included
    {
        Logger log("logs/bodies.log", Logger::Debug);
        const auto writeLines = [&] {
            log.write(Logger::Debug, "before");
            log.writeUtf8(Logger::Debug, head, body);
            log.write(Logger::Debug, text);
            log.write(Logger::Warning, "after");
        };
        if (loopRuns) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                writeLines();
                QTimer::singleShot(300, &loop, &QEventLoop::quit);
            });
            loop.exec();
        } else {
            writeLines();
        }
    }
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    const QByteArray line = "[DEBUG  ] " + text.toUtf8() + "\n";
    const QByteArray written = readAll("logs/bodies" + today() + ".log");
    const QByteArray stamp = "0000.00.00 00:00:00.000 ";
    QCOMPARE(written.size(), 2 * (stamp.size() + line.size()) + 2 * stamp.size() + 17 + 16);
    const int first = written.indexOf(line);
    QVERIFY(first > 0 && written.indexOf(line, first + line.size()) > first);
    QVERIFY(written.left(first - stamp.size()).endsWith("[DEBUG  ] before\n"));
    QVERIFY(written.endsWith("[WARNING] after\n"));
    QCOMPARE(readAll(captured.fileName()), written);
}

void LoggerTest::otherThreadsLinesFollowSoon()
{
    QVERIFY(QDir().mkdir("logs"));
    Logger log("logs/worker.log", Logger::Debug);
    const QString path = "logs/worker" + today() + ".log";
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&log] { log.write(Logger::Debug, "from a worker"); });
    worker.join();
    // No event loop of this thread runs meanwhile: the flusher writes it.
    while (!readAll(path).contains("from a worker") && clock.elapsed() < 2000)
        QThread::msleep(5);
    QVERIFY(readAll(path).contains("[DEBUG  ] from a worker\n"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void LoggerTest::crashLosesNoLine_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGSEGV") << "segv" << SIGSEGV;
    QTest::newRow("SIGTERM") << "term" << SIGTERM;
    QTest::newRow("abort") << "abort" << SIGABRT;
    QTest::newRow("qFatal") << "fatal" << SIGABRT;
    QTest::newRow("exit") << "exit" << 0;
}

void LoggerTest::crashLosesNoLine()
{
    QFETCH(QString, mode);
    QFETCH(int, signalNumber);
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer answers a segmentation fault itself, ahead of the program's handler.
    if (signalNumber == SIGSEGV)
        QSKIP("ThreadSanitizer ends the process on SIGSEGV itself");
#endif
    const int count = 3000;
    QProcess child;
    child.setWorkingDirectory(dir->path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(LOGGER_CHILD, {mode, QString::number(count)});
    QVERIFY(child.waitForFinished(20000));
    if (signalNumber) {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), signalNumber);
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    }
    const QByteArray text = readAll("logs/child" + today() + ".log");
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 2 * count + 5);
    for (int i = 0; i < count; ++i) {
        QVERIFY2(lines.at(i).endsWith("[DEBUG  ] gui line " + QByteArray::number(i)), lines.at(i).constData());
        QVERIFY2(lines.at(count + i).endsWith("[DEBUG  ] worker line " + QByteArray::number(i)),
                 lines.at(count + i).constData());
    }
    QVERIFY(lines.at(2 * count).endsWith("[WARNING] a warning"));
    QVERIFY(lines.at(2 * count + 1).endsWith("[DEBUG  ] ESL2: message received:"));
    QCOMPARE(lines.at(2 * count + 2), QByteArray(256 * 1024, 'b'));
    QVERIFY(lines.at(2 * count + 3).endsWith("[INFO   ] last line"));
    if (mode == "fatal")
        QVERIFY(readAll("logs/debug" + today() + ".log").contains("[ERROR  ] fatal message\n"));
}

void LoggerTest::bigFileIsMovedAside()
{
    QVERIFY(QDir().mkdir("logs"));
    const QString path = "logs/big" + today() + ".log";
    {
        Logger log("logs/big.log", Logger::Debug);
        log.maxFileSize = 10000;
        for (int i = 0; i < 1000; ++i)
            log.write(Logger::Debug, QString("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(40, 'x'));
    }
    // One previous file, the newest lines in the current one; the oldest are gone.
    QCOMPARE(QDir("logs").entryList({"big*"}, QDir::Files),
             QStringList({"big" + today() + ".log", "big" + today() + ".log.1"}));
    const QByteArray previous = readAll(path + ".1");
    const QByteArray current = readAll(path);
    QVERIFY(previous.size() > 10000 && previous.size() < 11000);
    QVERIFY(current.size() <= 11000);
    QVERIFY(current.endsWith("line 0999 " + QByteArray(40, 'x') + "\n"));
    // Nothing lost at the seam.
    const QByteArray lastOfPrevious = previous.split('\n').value(previous.split('\n').size() - 2);
    const int number = lastOfPrevious.mid(lastOfPrevious.indexOf("line ") + 5, 4).toInt();
    QVERIFY(current.contains(QString("line %1 ").arg(number + 1, 4, 10, QLatin1Char('0')).toLatin1()));
}

void LoggerTest::filesAreCreatedForTheOwnerOnly()
{
    const mode_t previousMask = umask(022);
    // A main log left readable by everybody (an older version, a copy by hand) is made private.
    QVERIFY(QDir().mkdir("logs"));
    writeFile("logs/main.log", "an older line\n");
    QVERIFY(QFile::setPermissions("logs/main.log",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther));
    {
        Logger main("logs/main.log", Logger::Info);
        Logger debug("logs/debug.log", Logger::Debug);
        debug.maxFileSize = 100;
        for (int i = 0; i < 5; ++i)
            debug.write(Logger::Debug, QString(60, 'y'));
    }
    umask(previousMask);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const QString &name :
         {QString("logs/main.log"), "logs/debug" + today() + ".log", "logs/debug" + today() + ".log.1"}) {
        QVERIFY2(QFile::exists(name), qPrintable(name));
        QCOMPARE(QFile::permissions(name) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    }
}

void LoggerTest::linesReachStderrWithoutLogFile()
{
    writeFile("logs", "a file where the directory should be");
    QTemporaryFile captured;
    QVERIFY(captured.open());
    const int savedStderr = dup(STDERR_FILENO);
    dup2(captured.handle(), STDERR_FILENO);
    {
        Logger log("logs/main.log", Logger::Info);
        log.write(Logger::Info, "still on stderr");
        QVERIFY(!log.file);
    }
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    QVERIFY(readAll(captured.fileName()).endsWith("[INFO   ] still on stderr\n"));
}

void LoggerTest::bigLogLoadsInLinearTime()
{
    QVERIFY(QDir().mkdir("logs"));
    QByteArray content;
    const QByteArray line = "2026.01.01 10:00:00.000 [INFO   ] " + QByteArray(60, 'z') + " ";
    const int lines = 300000; // about 30 MB
    content.reserve(lines * (line.size() + 8));
    for (int i = 0; i < lines; ++i)
        content += line + QByteArray::number(i) + '\n';
    writeFile("logs/main.log", content);
    Logger log("logs/main.log", Logger::Info);
    QPlainTextEdit view;
    log.view = &view;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(log.loadView());
    const qint64 elapsed = clock.elapsed();
    log.view = nullptr;
    qInfo("a %d MB main log loaded in %lld ms", int(content.size() >> 20), elapsed);
    QVERIFY(view.toPlainText().startsWith(QString::fromLatin1(line) + QString::number(lines - 1) + "\n"));
    QVERIFY(view.toPlainText().endsWith(QString::fromLatin1(line) + "0\n"));
    // Quadratic loading took minutes at this size.
    QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed)));

    // A new line on top of it costs the line, not the whole text again.
    log.view = &view;
    clock.restart();
    for (int i = 0; i < 20; ++i)
        log.write(Logger::Info, QString("new line %1").arg(i));
    const qint64 perLine = clock.elapsed() / 20;
    log.view = nullptr;
    QVERIFY(view.toPlainText().startsWith(QString::fromLatin1("20")));
    QVERIFY(view.toPlainText().section('\n', 0, 0).endsWith("[INFO   ] new line 19"));
    QVERIFY(view.toPlainText().section('\n', 20, 20).startsWith(QString::fromLatin1(line)));
    QVERIFY2(perLine < 100, qPrintable(QString::number(perLine)));
}

// Runs the logger child in `mode` on a small tmpfs of a private mount namespace, mounted with
// `mount`, and checks what every failure of a log must give: one notice while it lasts (posted
// once, withdrawn once), the error and the recovery on stderr, and a child that works on.
// `errors` is the child's stderr; `skipped` is set when this system refuses the namespace.
void LoggerTest::runChildOnFailingLog(const QString &mode, const QString &mount, const QString &reason,
                                      QByteArray &errors, bool &skipped)
{
    QProcess child;
    child.setWorkingDirectory(dir->path());
    child.start("unshare",
                {"-m", "sh", "-c", "mount -t tmpfs -o " + mount + " tmpfs \"$0\" && cd \"$0\" && exec \"$1\" \"$2\"",
                 dir->path(), LOGGER_CHILD, mode});
    QVERIFY(child.waitForFinished(20000));
    const QByteArray output = child.readAllStandardOutput();
    errors = child.readAllStandardError();
    skipped = child.exitCode() != 0 && errors.contains("unshare");
    if (skipped)
        return;
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QString text = QString::fromUtf8(output);
    const QString notice = QString::fromUtf8("Журналы программы не записываются: ") + reason;
    QVERIFY2(text.count("posted: " + notice) == 1 && text.count("posted:") == 1, output.constData());
    QVERIFY2(text.count("withdrawn: " + notice) == 1 && text.count("withdrawn:") == 1, output.constData());
    const QString logName = "logs/child" + today() + ".log";
    QVERIFY2(QString::fromUtf8(errors).contains(QString::fromUtf8("[ERROR  ] Не удаётся записать журнал \"") + logName
                                                + "\": " + reason),
             errors.right(3000).constData());
    QVERIFY(QString::fromUtf8(errors).contains(QString::fromUtf8("[INFO   ] Запись журнала \"") + logName));
    QVERIFY(text.endsWith("still working\n"));
}

// The tmpfs filled up: one notice while any log fails (three logs write there), a main-log line
// per log on stderr, one withdrawal once there is room.
void LoggerTest::fullDiskIsToldOnce()
{
    QByteArray errors;
    bool skipped = false;
    runChildOnFailingLog("full", "size=256k", QString::fromUtf8("нет места на диске"), errors, skipped);
    if (skipped)
        QSKIP(errors.constData());
    if (QTest::currentTestFailed())
        return;
    // Nothing was lost on stderr meanwhile.
    QVERIFY(errors.contains("[DEBUG  ] pass 2 line 49\n"));
}

// A log that cannot be opened again after it was moved aside, or not opened at all at start,
// is told as a failed write is, and opened once it can be.
void LoggerTest::failuresAreToldAndRetried_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("mount"); // options of the tmpfs the child runs in
    QTest::addColumn<QString>("reason");
    QTest::newRow("reopen after the move aside fails")
        << "inodes"
        << "size=4m,nr_inodes=64" << QString::fromUtf8("нет места на диске");
    QTest::newRow("a folder in the log's place at start")
        << "blocked"
        << "size=4m" << QString::fromUtf8("ошибка записи (Is a directory)");
}

void LoggerTest::failuresAreToldAndRetried()
{
    QFETCH(QString, mode);
    QFETCH(QString, mount);
    QFETCH(QString, reason);
    QByteArray errors;
    bool skipped = false;
    runChildOnFailingLog(mode, mount, reason, errors, skipped);
    if (skipped)
        QSKIP(errors.constData());
}

// A failure told before the window existed reaches its log pane and its banner once the pane
// is attached.
void LoggerTest::failureIsToldAgainToTheAttachedPane()
{
    QVERIFY(QDir().mkdir("logs"));
    // A name of this run's own: the process's main log keeps the lines of earlier runs.
    const QString name = QString("logs/blocked-%1.log").arg(QDateTime::currentMSecsSinceEpoch());
    const QString path = name.chopped(4) + today() + ".log";
    QVERIFY(QDir().mkpath(path));
    QSignalSpy posted(LogFailureNotifier::instance(), &LogFailureNotifier::warningPosted);
    Logger blocked(name.toUtf8(), Logger::Debug);
    QVERIFY(!blocked.file);
    QTRY_VERIFY(!posted.isEmpty());
    posted.clear();

    QPlainTextEdit pane;
    g_mainLog.view = &pane;
    QVERIFY(g_mainLog.loadView());
    QTRY_COMPARE(posted.size(), 1);
    g_mainLog.view = nullptr;
    QVERIFY(posted.at(0).at(0).toString().startsWith(QString::fromUtf8("Журналы программы не записываются: ")));
    // On top of the line the file already had.
    const QString line = QString::fromUtf8("[ERROR  ] Не удаётся записать журнал \"") + path
        + QString::fromUtf8("\": ошибка записи (Is a directory)");
    const QStringList lines = pane.toPlainText().split('\n');
    QVERIFY2(lines.size() > 2 && lines.at(0).endsWith(line) && lines.at(1).endsWith(line),
             qPrintable(lines.mid(0, 3).join('\n')));
}

void LoggerTest::logsFolderIsPrivate_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 000") << 0000;
    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 277") << 0277;
}

void LoggerTest::logsFolderIsPrivate()
{
    QFETCH(int, mask);
    const mode_t previousMask = umask(mode_t(mask));
    {
        Logger log("logs/main.log", Logger::Info);
        log.write(Logger::Info, "a line");
    }
    umask(previousMask);
    struct stat status;
    QVERIFY(::stat("logs", &status) == 0);
    QCOMPARE(int(status.st_mode & 07777), 0700);
    QVERIFY(readAll("logs/main.log").endsWith("[INFO   ] a line\n"));
}

void LoggerTest::plantedLinkIsNotFollowed_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("main log") << QByteArray("logs/main.log") << "logs/main.log" << true;
    QTest::newRow("dated log") << QByteArray("logs/debug.log") << "logs/debug" + today() + ".log" << true;
    QTest::newRow("dated log, dangling link")
        << QByteArray("logs/debug.log") << "logs/debug" + today() + ".log" << false;
}

// A link planted in a log's place is neither written through nor made to create its target;
// the log stays closed, and that is told.
void LoggerTest::plantedLinkIsNotFollowed()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, path);
    QFETCH(bool, targetExists);
    QVERIFY(QDir().mkdir("logs"));
    const QString target = dir->filePath("elsewhere");
    if (targetExists)
        writeFile(target, "someone else's file\n");
    QVERIFY(QFile::link(target, path));
    const QString mainLogPath = QDir(previousDir).filePath(g_mainLog.file->fileName());
    {
        Logger log(name, Logger::Debug);
        QVERIFY(!log.file);
        log.write(Logger::Warning, "not through the link");
        QTRY_VERIFY_WITH_TIMEOUT(readAll(mainLogPath)
                                     .contains((QString::fromUtf8("[ERROR  ] Не удаётся записать журнал \"") + path
                                                + QString::fromUtf8("\": на месте файла символическая ссылка\n"))
                                                   .toUtf8()),
                                 2000);
    }
    if (targetExists) {
        QCOMPARE(readAll(target), QByteArray("someone else's file\n"));
        QCOMPARE(QFileInfo(target).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
    } else {
        QVERIFY(!QFile::exists(target));
    }
    QVERIFY(QFileInfo(path).isSymLink());
}

namespace {

// Reads a FIFO from another thread: nothing for the first stallMs, then at most
// bytesPerSecond (0: as fast as it comes; -1: never), until stopped.
class FifoReader
{
public:
    FifoReader(const QString &path, qint64 stallMs, qint64 bytesPerSecond)
    {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        reader = std::thread([this, stallMs, bytesPerSecond] {
            QElapsedTimer clock;
            clock.start();
            while (!stop && (bytesPerSecond < 0 || clock.elapsed() < stallMs))
                QThread::msleep(5);
            clock.restart();
            char chunk[16384];
            while (bytesPerSecond >= 0) {
                if (bytesPerSecond > 0 && !stop && received.size() > clock.elapsed() * bytesPerSecond / 1000) {
                    QThread::msleep(2);
                    continue;
                }
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n > 0) {
                    received.append(chunk, int(n));
                } else if (stop) {
                    break;
                } else {
                    pollfd in = {fd, POLLIN, 0};
                    ::poll(&in, 1, 5);
                }
            }
        });
    }
    ~FifoReader() { finish(); }
    // After the writer has gone: the rest, then the end.
    QByteArray finish()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return received;
    }

private:
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    QByteArray received;
};

// Each source's numbers in a flood log grow by one from line to line; every line is whole.
// Returns an empty text, or what is wrong. Lines dropped are allowed where a line says so.
QString checkFloodLines(const QByteArray &text, bool dropsAllowed, QMap<QString, int> *warnings)
{
    const QRegularExpression line("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                  "\\[(DEBUG  |WARNING)\\] (gui|thread \\d)(?: line)? (warning )?(\\d+)( [gw]{60})?$");
    QMap<QString, int> next;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString current = QString::fromUtf8(lines.at(i));
        if (current.contains(" lines dropped") && dropsAllowed)
            continue;
        if (current.contains("] quiet "))
            continue;
        const QRegularExpressionMatch match = line.match(current);
        if (!match.hasMatch())
            return "a torn line: " + current.left(200);
        const bool warning = !match.captured(3).isEmpty();
        const QString source = match.captured(2) + (warning ? " warning" : "");
        const int number = match.captured(4).toInt();
        const int expected = next.value(source, warning ? 0 : -1);
        if (number < expected || (!dropsAllowed && !warning && next.contains(source) && number != expected))
            return QString("%1 after %2: %3").arg(number).arg(expected - 1).arg(current.left(200));
        if (warning && number != expected)
            return QString("a warning lost before: %1").arg(current.left(200));
        next[source] = number + 1;
    }
    if (!lines.isEmpty() && !lines.last().isEmpty())
        return "a torn last line: " + QString::fromUtf8(lines.last().left(200));
    if (warnings)
        *warnings = next;
    return QString();
}

} // namespace

// A flood of lines while stderr or the log file is slow or stuck, or while the process is
// told to end: the loop goes on answering, memory stays bounded, the end comes soon, and
// no line is torn.
void LoggerTest::floodOnSlowOutputs_data()
{
    QTest::addColumn<QString>("stderrTo");
    QTest::addColumn<QString>("logTo");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("guiLines");    // a millisecond
    QTest::addColumn<int>("quietMs");     // a line a millisecond before the loop runs
    QTest::addColumn<int>("pendingKb");   // the bound of the bytes waiting for the file; 0: the logger's own
    QTest::addColumn<bool>("terminated"); // SIGTERM after a second, or the end of main after two
    // "every line": each line asked for is in the log or counted by a line that tells of drops;
    // "told at the end": the last line tells how many lines the end had no time for.
    QTest::addColumn<QString>("accounting");

    QTest::newRow("stderr on an unread pipe") << "unread pipe"
                                              << "file" << 0 << 1 << 1000 << 0 << false << "";
    // The default bound, more than closing has time for, and one that a second of the reader
    // drains, so that the line telling of the dropped lines is read before the end.
    QTest::newRow("log on a FIFO drained at 1 MB/s") << "file"
                                                     << "slow FIFO" << 1 << 200 << 0 << 0 << false << "every line";
    QTest::newRow("log on a FIFO drained at 1 MB/s, bound 256 kB")
        << "file"
        << "slow FIFO" << 1 << 200 << 0 << 256 << false << "every line";
    QTest::newRow("SIGTERM while three threads log") << "file"
                                                     << "file" << 3 << 50 << 0 << 0 << true << "";
    QTest::newRow("SIGTERM while three threads log, stderr on a stalled pipe")
        << "stalled pipe"
        << "file" << 3 << 50 << 0 << 0 << true << "";
    QTest::newRow("SIGTERM while three threads log to a stalled FIFO")
        << "file"
        << "stalled FIFO" << 3 << 50 << 0 << 0 << true << "";
    QTest::newRow("SIGTERM while three threads log to a FIFO drained at 1 MB/s")
        << "file"
        << "slow FIFO" << 3 << 50 << 0 << 0 << true << "told at the end";
}

void LoggerTest::floodOnSlowOutputs()
{
#ifdef __SANITIZE_THREAD__
    // Under the thread checker every byte has shadow memory and the threads run several times
    // slower: the run is checked for races and for its lines, the figures in the plain build.
    const bool figuresCount = false;
    const qint64 termAfterMs = 4000;
#else
    const bool figuresCount = true;
    const qint64 termAfterMs = 1000;
#endif
    QFETCH(QString, stderrTo);
    QFETCH(QString, logTo);
    QFETCH(int, threads);
    QFETCH(int, guiLines);
    QFETCH(int, quietMs);
    QFETCH(int, pendingKb);
    QFETCH(bool, terminated);
    QFETCH(QString, accounting);
    QVERIFY(QDir().mkdir("logs"));
    const QString logPath = "logs/child" + today() + ".log";
    std::unique_ptr<FifoReader> stderrReader;
    std::unique_ptr<FifoReader> logReader;
    if (stderrTo == "unread pipe")
        stderrReader = std::make_unique<FifoReader>("stderr.fifo", 2500, 0);
    else if (stderrTo == "stalled pipe")
        stderrReader = std::make_unique<FifoReader>("stderr.fifo", 0, -1);
    if (logTo == "slow FIFO")
        logReader = std::make_unique<FifoReader>(logPath, 0, 1024 * 1024);
    else if (logTo == "stalled FIFO")
        logReader = std::make_unique<FifoReader>(logPath, 0, -1);

    QProcess child;
    child.setWorkingDirectory(dir->path());
    child.setStandardErrorFile(stderrReader ? "stderr.fifo" : "stderr.txt");
    QElapsedTimer clock;
    clock.start();
    child.start(LOGGER_CHILD,
                {"flood", terminated ? "30" : "2", QString::number(threads), QString::number(guiLines),
                 QString::number(quietMs), QString::number(pendingKb)});
    QVERIFY(child.waitForStarted());
    qint64 baseKb = -1;
    qint64 peakKb = 0;
    qint64 endAskedAt = -1;
    QByteArray output;
    while (child.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        child.waitForFinished(20);
        output += child.readAllStandardOutput();
        const qint64 kb = ProcessStat::statusKb(child.processId(), "VmRSS:");
        if (baseKb < 0 && clock.elapsed() >= 300)
            baseKb = kb;
        peakKb = qMax(peakKb, kb);
        if (terminated && endAskedAt < 0 && clock.elapsed() >= termAfterMs) {
            ::kill(pid_t(child.processId()), SIGTERM);
            endAskedAt = clock.elapsed();
        }
        if (!terminated && endAskedAt < 0 && output.contains("closing"))
            endAskedAt = clock.elapsed();
    }
    const qint64 endedAt = clock.elapsed();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    output += child.readAllStandardOutput();
    const QByteArray stderrText = stderrReader ? stderrReader->finish() : readAll("stderr.txt");
    const QByteArray logText = logReader ? logReader->finish() : readAll(logPath);
    qint64 gapMs = -1;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("gap "))
            gapMs = line.mid(4).toLongLong();
    }
    const qint64 exitMs = endAskedAt < 0 ? -1 : endedAt - endAskedAt;
    qInfo("longest stall of the loop %lld ms, memory grew %lld kB, ended %lld ms after it was asked to", gapMs,
          peakKb - baseKb, exitMs);

    QVERIFY2(endAskedAt >= 0 && exitMs < 3500, qPrintable(QString("ended %1 ms after it was asked to").arg(exitMs)));
    if (terminated) {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGTERM);
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(gapMs >= 0 && (gapMs < 250 || !figuresCount), output.right(500).constData());
    }
    if (figuresCount)
        QVERIFY2(peakKb - baseKb < 32 * 1024, qPrintable(QString("%1 kB").arg(peakKb - baseKb)));
    if (logTo != "stalled FIFO") {
        QMap<QString, int> warnings;
        const QString problem = checkFloodLines(logText, logText.contains(" lines dropped"), &warnings);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(warnings.value("gui warning") > 0, logText.right(500).constData());
    }
    if (logTo == "slow FIFO" && pendingKb)
        QVERIFY2(logText.contains(" lines dropped, the log file is written too slowly\n"),
                 logText.right(500).constData());
    const QRegularExpression dropNote(
        "\\[WARNING\\] Logger: (\\d+) lines dropped, the log file is written too slowly$");
    if (accounting == "every line") {
        qint64 asked = -1;
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("lines "))
                asked = line.mid(6).toLongLong();
        }
        qint64 present = 0;
        qint64 told = 0;
        for (const QByteArray &line : logText.split('\n')) {
            const QRegularExpressionMatch note = dropNote.match(QString::fromUtf8(line));
            if (note.hasMatch())
                told += note.captured(1).toLongLong();
            else if (!line.isEmpty())
                ++present;
        }
        qInfo("%lld lines asked for, %lld written, %lld told as dropped", asked, present, told);
        QVERIFY(asked > 0);
        QCOMPARE(present + told, asked);
    }
    if (accounting == "told at the end") {
        const QList<QByteArray> lines = logText.trimmed().split('\n');
        QVERIFY2(dropNote.match(QString::fromUtf8(lines.last())).hasMatch(), logText.right(500).constData());
    }
    if (stderrTo == "unread pipe") {
        // What did not fit while nobody read is told once the reader is back.
        QVERIFY2(stderrText.contains(" lines not written to stderr"), stderrText.right(500).constData());
    }
}

namespace {

// The process's main thread has ended (a zombie while another thread still holds the process).
bool mainThreadEnded(qint64 pid)
{
    const QByteArray state = ProcessStat::fields(QString("/proc/%1/task/%1/stat").arg(pid)).value(0);
    return state.isEmpty() || state == "Z" || state == "X";
}

} // namespace

// The log's disk frozen while a process floods it, then the end asked for by a return from main
// or by SIGTERM: the logger leaves its flusher in the kernel's write and the process's own
// threads end within a few seconds. What a frozen ext4 allows: a thread inside a write there
// waits uninterruptibly, so the process itself (not even with SIGKILL) cannot be reaped before
// the disk is thawed; it ends at once then, and the file holds whole lines.
void LoggerTest::frozenDiskNeverHoldsTheEnd_data()
{
    QTest::addColumn<bool>("terminated");
    QTest::newRow("end of main") << false;
    QTest::newRow("SIGTERM") << true;
}

void LoggerTest::frozenDiskNeverHoldsTheEnd()
{
    QFETCH(bool, terminated);
    // Made before the disk, so that the disk is thawed before the child is waited for.
    QProcess child;
    FrozenFileSystem disk;
    if (!disk.mount(dir->filePath("logs")))
        QSKIP(qPrintable("no file system to freeze here: " + disk.errorString()));
    const QString logPath = "logs/child" + today() + ".log";
    child.setWorkingDirectory(dir->path());
    child.setStandardErrorFile(dir->filePath("stderr.txt"));
    child.start(LOGGER_CHILD, {"flood", terminated ? "30" : "2", "1", "5"});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500) {
        child.waitForReadyRead(20);
        output += child.readAllStandardOutput();
    }
    QVERIFY(disk.freeze());
    if (terminated) {
        QThread::msleep(500);
        ::kill(pid_t(child.processId()), SIGTERM);
    } else {
        while (!output.contains("closing") && clock.elapsed() < 10000) {
            child.waitForReadyRead(20);
            output += child.readAllStandardOutput();
        }
        QVERIFY(output.contains("closing"));
    }
    clock.restart();
    const qint64 pid = child.processId();
    while (child.state() != QProcess::NotRunning && !mainThreadEnded(pid) && clock.elapsed() < 10000)
        QThread::msleep(10);
    const qint64 endedMs = clock.elapsed();
    const bool heldByTheDisk = child.state() != QProcess::NotRunning && !child.waitForFinished(200);
    QVERIFY(disk.thaw());
    clock.restart();
    const bool finished = child.waitForFinished(5000);
    qInfo("own threads ended %lld ms after the end was asked for; the process %s, and ended %lld ms after the thaw",
          endedMs, heldByTheDisk ? "was held by the frozen disk" : "was not held", clock.elapsed());
    QVERIFY2(endedMs < 4500,
             qPrintable(QString("the main thread still ran %1 ms after the end was asked for").arg(endedMs)));
    QVERIFY(finished);
    if (terminated) {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGTERM);
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    }
    const QString problem = checkFloodLines(readAll(logPath), true, nullptr);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_MAIN(LoggerTest)
#include "tst_logging.moc"
