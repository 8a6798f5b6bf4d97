// The two kinds of log file, their line format, the daily move-aside, the view and the
// framework's messages reaching the debug log.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "app/Logger.h"

namespace {

// Local date in the form the expected file names carry, as in "debug2024-05-07.log".
QString today()
{
    return QDate::currentDate().toString("yyyy-MM-dd");
}

// A file that can't be opened reads as empty, so a missing log fails a check for content but
// passes a check that something is absent. Pair such a check with one for a line that must be
// there.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY in here marks the test as failed but returns only from this helper, and the
// calling test goes on. Without a valid modified time the file keeps the current one.
void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified = QDateTime())
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // The bytes must be on disk before the time is set: a buffered write reaching the file later
    // would make it look modified now.
    file.flush();
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

// The loggers are given relative paths, so each test runs with a fresh temporary directory as its
// working directory and finds no logs left by another. Tests that need existing files or a "logs"
// directory make them before constructing the logger.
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

private:
    // Replaced by the next init(), which removes the former directory; the last one goes with the
    // test object.
    std::unique_ptr<QTemporaryDir> dir;
    // Where the process stood before the test. It is also the base for the path of the
    // process-wide debug log, whose relative name means nothing inside the temporary directory.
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
    // Leaves the temporary directory before the next init() deletes it.
    QDir::setCurrent(previousDir);
}

// Tags are padded to seven characters inside the brackets, the length of WARNING, so that texts
// line up. Levels are plain numbers, which lets the last row pass one that has no tag: its text
// follows the time directly.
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
    // A matching line is "2024.05.07 09:03:15.042 [INFO   ] " and the text. The tag is escaped
    // because its brackets would otherwise be read as a character class.
    const QRegularExpression line("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                  + QRegularExpression::escape(tag + QString::fromUtf8("Текст строки")) + "\n$");
    QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
}

void LoggerTest::freshDirectoryGetsLogs()
{
    // No "logs" directory is made here, unlike in most other tests: the loggers have to create it.
    Logger main("logs/main.log", Logger::Info);
    Logger debug("logs/debug.log", Logger::Debug);
    main.write(Logger::Debug, "below the minimum");
    main.write(Logger::Info, "kept");
    debug.write(Logger::Debug, "debug line");
    // Entries come sorted by name, and the exact list also shows that the main log gets no date in
    // its name and that no further file appears.
    QCOMPARE(QDir("logs").entryList(QDir::Files), QStringList({ "debug" + today() + ".log", "main.log" }));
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
    // Only the last dot counts: "logs/sip.trace.txt" becomes "logs/sip.trace2024-05-07.txt".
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

// The date in the new name is that of the old file's last modification, not of the move: a log
// last written on 2024-05-06 becomes "logs/main.log.2024-05-06.log".
void LoggerTest::mainLogOfAnotherDayIsMovedAside()
{
    QVERIFY(QDir().mkdir("logs"));
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    const QString target = "logs/main.log." + yesterday.date().toString("yyyy-MM-dd") + ".log";
    // The name is already taken, and the exact comparison below requires the old file to be
    // replaced, not appended to.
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
    // A log modified today stays where it is, so no dated file may appear beside it.
    QCOMPARE(QDir("logs").entryList(QDir::Files), QStringList{ "main.log" });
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
    // Old and new lines end up in the same file: a move that fails must cost neither.
    QVERIFY(text.startsWith("old line\n"));
    QVERIFY(text.endsWith("[INFO   ] new line\n"));
}

void LoggerTest::unopenableLogDropsLines()
{
    // With a plain file called "logs" in the way, the directory can't be created and the log can't
    // be opened.
    writeFile("logs", "a file where the directory should be");
    Logger log("logs/main.log", Logger::Info);
    QVERIFY(!log.file);
    log.write(Logger::Error, "dropped");
    QPlainTextEdit view;
    log.view = &view;
    // A view is set, so the refusal can only come from the log having no file.
    QVERIFY(!log.loadView());
    // The view is declared after the logger and destroyed before it, so the logger must let go of
    // the pointer first.
    log.view = nullptr;
    QCOMPARE(readAll("logs"), QByteArray("a file where the directory should be"));
}

void LoggerTest::viewShowsNewestFirst()
{
    Logger log("logs/main.log", Logger::Info);
    QPlainTextEdit view;
    // Small enough for the 42 lines written below to overflow it, which gives the scroll bar a
    // range beyond 10.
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
    view.verticalScrollBar()->setValue(10);
    log.write(Logger::Info, "newest");
    // A line inserted on top pushes the text down, so the position may grow but not shrink; a jump
    // to the newest line would give 0.
    QVERIFY(view.verticalScrollBar()->value() >= 10);
    QVERIFY(view.toPlainText().section('\n', 0, 0).endsWith("newest"));
    log.view = nullptr;
}

void LoggerTest::loadViewReadsTheFileNewestFirst()
{
    QVERIFY(QDir().mkdir("logs"));
    writeFile("logs/main.log", QString::fromUtf8("  строка один  \ntwo\n").toUtf8());
    Logger log("logs/main.log", Logger::Info);
    // Without a view there is nothing to fill, and the call reports failure.
    QVERIFY(!log.loadView());
    // Written before a view is set, so it can reach the view only by being read back from the
    // file.
    log.write(Logger::Info, "three");
    QPlainTextEdit view;
    log.view = &view;
    QVERIFY(log.loadView());
    const QStringList lines = view.toPlainText().split('\n');
    // Three lines, each ended by a newline, split into four parts with the last one empty.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).endsWith("[INFO   ] three"));
    QCOMPARE(lines.at(1), QString("two"));
    // The spaces around the text in the file are gone in the view.
    QCOMPARE(lines.at(2), QString::fromUtf8("строка один"));
    QCOMPARE(lines.at(3), QString());
    log.view = nullptr;
}

// Critical messages are logged as errors. A fatal one has no row because it would end the test
// process.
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
    // The type and the time in milliseconds tell this message from those of other rows and earlier
    // runs, since the debug log may already hold lines.
    const QString text = QString("from a worker thread %1 %2").arg(type).arg(QDateTime::currentMSecsSinceEpoch());
    // The test framework has its own handler; the program's is put back for this case.
    QtMessageHandler testHandler = qInstallMessageHandler(logMessageHandler);
    QThread *worker = QThread::create([&] {
        switch (type) {
        case QtDebugMsg: qDebug("%s", qPrintable(text)); break;
        case QtInfoMsg: qInfo("%s", qPrintable(text)); break;
        case QtWarningMsg: qWarning("%s", qPrintable(text)); break;
        case QtCriticalMsg: qCritical("%s", qPrintable(text)); break;
        }
    });
    worker->start();
    // Once the worker has ended its message has passed through the handler, so the log can be
    // read. The lambda uses locals by reference, which must outlive the thread.
    QVERIFY(worker->wait(5000));
    delete worker;
    qInstallMessageHandler(testHandler);
    // The process's debug log was opened in the directory the test started in.
    const QString debugLogPath = QDir(previousDir).filePath(g_debugLog.file->fileName());
    // Tag, text and newline are looked for as one piece, so nothing such as a category or source
    // position may come between them.
    QVERIFY(readAll(debugLogPath).contains((tag + text + "\n").toUtf8()));
}

// The view tests use a widget, so this needs the main that creates a full application object, not
// the GUI-less one.
QTEST_MAIN(LoggerTest)
#include "LoggerTest.moc"
