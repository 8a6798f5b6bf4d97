// Deliberate data races on Qt values shared by two QThreads without a lock, each run in a
// child process under the suppressions of the ThreadSanitizer set: every one must be reported.
// A suppression that names a whole Qt library (every report with a frame of it) hides them.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QString sharedText;
QStringList sharedList;

// Two QThreads run the two sides at once; no lock, no other ordering between them.
int runRace(const QString &race)
{
    std::function<void(int)> side;
    if (race == "assign")
        side = [](int n) { sharedText = QString::number(n); };
    else if (race == "read and assign")
        side = [](int n) {
            if (n == 1) {
                sharedText = QStringLiteral("written");
            } else {
                volatile int size = sharedText.size();
                (void)size;
            }
        };
    else if (race == "append")
        side = [](int n) { sharedList.append(QString::number(n)); };
    else
        return 2;
    std::unique_ptr<QThread> first(QThread::create([side] {
        for (int i = 0; i < 1000; ++i)
            side(1);
    }));
    std::unique_ptr<QThread> second(QThread::create([side] {
        for (int i = 0; i < 1000; ++i)
            side(2);
    }));
    first->start();
    second->start();
    first->wait();
    second->wait();
    return 0;
}

} // namespace

class TsanCatchesRacesTest : public QObject
{
    Q_OBJECT

private slots:
    void raceIsReported_data();
    void raceIsReported();
};

void TsanCatchesRacesTest::raceIsReported_data()
{
    QTest::addColumn<QString>("race");
    QTest::newRow("QString assigned in both threads") << "assign";
    QTest::newRow("QString read while the other assigns") << "read and assign";
    QTest::newRow("QStringList appended in both threads") << "append";
}

void TsanCatchesRacesTest::raceIsReported()
{
    QFETCH(QString, race);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race"), race});
    QVERIFY(child.waitForFinished(50000));
    const QByteArray report = child.readAllStandardError();
    // ThreadSanitizer's exit code when it reported something.
    QCOMPARE(child.exitCode(), 66);
    QVERIFY2(report.contains("WARNING: ThreadSanitizer: data race"), report.constData());
    QVERIFY2(report.contains("runRace"), report.constData());
}

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--race")
        return runRace(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TsanCatchesRacesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tsan_catches_races.moc"
