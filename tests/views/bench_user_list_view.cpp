// The users pane with a large directory: 10,000 users in 20 groups, loaded by the real user
// model from the Event Socket simulator (127.0.22.4), shown expanded in UserListView. Measures
//   - the directory load through the model into the shown view (rows filtered as they come),
//   - one more filter character: the filter pass alone, and with the layout and repaint,
//   - scrolling one page: the repaint of the viewport,
//   - 20,000 presence events per second for a few seconds from the simulator (on its own
//     thread): the events handled per second and the longest gap of a 5 ms timer on the GUI
//     thread.
//
//   bench_user_list_view [--users 10000] [--groups 20] [--rate 20000] [--seconds 3]

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/Globals.h"
#include "app/StyleSheet.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/replybarrier/ReplyBarrier.h"
#include "tests/fixtures/support/EventLoopWait.h"
#include "tests/fixtures/testconsole/TestConsole.h"
#include "views/UserListView.h"

using namespace ConferenceTestSupport;

namespace {

// Swallows Qt's log output so that writing it does not weigh on the timings; results go through
// printf and are unaffected.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

using EventLoopWait::runUntil;

// Nanoseconds to milliseconds, keeping the fraction: 2,500,000 becomes 2.5.
double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Collects one measurement series in milliseconds. An empty series reports 0 for both figures
// instead of reading past the end.
struct Stats
{
    QVector<double> values;
    double max() const { return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end()); }
    double median() const
    {
        if (values.isEmpty())
            return 0;
        // Sorts a copy, so the values stay in the order measured. For an even count the upper
        // middle one is taken: of 60 values, the 31st.
        QVector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.at(sorted.size() / 2);
    }
};

// Six digits for any i from 0 to 899,999, so user 0 is 100000 and user 1001 is 101001.
QString userId(int i)
{
    return QString::number(100000 + i);
}

// A presence event frame of the kind the model acts on: a call state for a registered user.
QByteArray presenceFrame(EslSimulator &simulator, int user, bool busy)
{
    // The same id goes into the login and the from URI, and busy switches status and call state
    // together so that the two never contradict each other.
    const QString uri = userId(user) + QLatin1Char('@') + Domain;
    return simulator.encodeJsonEvent(EslSimulator::makeEvent(
        QStringLiteral("PRESENCE_IN"),
        {{QStringLiteral("proto"), QStringLiteral("sip")},
         {QStringLiteral("login"), QStringLiteral("sofia/internal/sip:%1@192.168.20.150:63412").arg(userId(user))},
         {QStringLiteral("from"), uri},
         {QStringLiteral("rpid"), QStringLiteral("unknown")},
         {QStringLiteral("status"), busy ? QStringLiteral("On The Phone") : QStringLiteral("Available")},
         {QStringLiteral("presence-call-info-state"), busy ? QStringLiteral("progressing") : QStringLiteral("idle")},
         {QStringLiteral("event_type"), QStringLiteral("presence")}}));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"users", "Users in the directory.", "n", "10000"});
    parser.addOption({"groups", "Groups they are spread over.", "n", "20"});
    parser.addOption({"rate", "Presence events per second.", "n", "20000"});
    parser.addOption({"seconds", "How long the presence flood lasts.", "s", "3"});
    parser.process(app);
    const int userCount = parser.value("users").toInt();
    const int groupCount = parser.value("groups").toInt();
    const int rate = parser.value("rate").toInt();
    const int seconds = parser.value("seconds").toInt();
    qInstallMessageHandler(dropMessage);
    app.setFont(QFont(QStringLiteral("DejaVu Sans")));
    app.setStyleSheet(QString::fromUtf8(styleSheetText()));
    g_config.ShowNumRegistered = true;

    QList<DirectoryUser> users;
    // Users are dealt to the groups in turn, with the group number padded to two digits: with 20
    // groups, user 25 lands in group 05 and each group gets 500 of 10,000 users.
    for (int i = 0; i < userCount; ++i)
        users << DirectoryUser{userId(i),
                               QStringLiteral("Абонент %1").arg(i),
                               QStringLiteral("default"),
                               {QStringLiteral("Группа %1").arg(i % groupCount, 2, 10, QLatin1Char('0'))},
                               true};
    // Created without a parent, because moveToThread refuses an object that has one. The replies
    // are set up while the object still lives on this thread.
    auto *simulator = new EslSimulator;
    serveDirectory(*simulator, Domain, users);
    serveConferenceList(*simulator, QSharedPointer<QString>::create(QStringLiteral("<conferences/>")));
    QThread simulatorThread;
    simulator->moveToThread(&simulatorThread);
    simulatorThread.start();
    bool listening = false;
    // Runs listen() on the simulator's thread and waits for it, so that listening is written
    // before it is tested. Port 0 lets the system choose a free port, which is read back through
    // port() when connecting.
    QMetaObject::invokeMethod(simulator, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening),
                              Q_ARG(QHostAddress, QHostAddress(QStringLiteral("127.0.22.4"))), Q_ARG(quint16, 0));
    if (!listening) {
        std::fprintf(stderr, "the simulator does not listen\n");
        return 1;
    }

    UserListView view;
    {
        TestConsole *console = new TestConsole(Me);
        view.setModel(g_userListModel);
        view.resize(360, 900);
        // Shown before the link is opened, so the load time includes the view's work on rows as
        // they arrive.
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return 1;

        // Started before the connection, so connecting and signing in are part of the load figure.
        QElapsedTimer load;
        load.start();
        if (!console->connectTo(simulator->address().toString(), simulator->port(), Password, 10000)) {
            std::fprintf(stderr, "no Event Socket link\n");
            return 1;
        }
        // Every user's groups have come once the model holds that many rows.
        const auto rows = [] {
            // Sums the children of every top-level row. Each user belongs to exactly one group
            // here, so the sum can be compared with userCount; a user in two groups would count
            // twice.
            int n = 0;
            for (int g = 0; g < g_userListModel->rowCount(); ++g)
                n += g_userListModel->rowCount(g_userListModel->index(g, 0));
            return n;
        };
        // Gives up after ten minutes. The result is not tested, but the line printed below shows
        // how many rows really came.
        runUntil([&] { return rows() >= userCount; }, 600000);
        ReplyBarrier barrier;
        // Still inside the timed load: the clock is read only when the result is printed.
        barrier.pass(20000);
        std::printf("directory load: %d users in %d groups shown in %.0f ms\n", rows(), g_userListModel->rowCount() - 1,
                    double(load.elapsed()));
        // Opens the groups so that user rows take part in layout and painting, then handles
        // pending events so that this work does not fall into the first filter measurement.
        view.expandAll();
        QApplication::processEvents();

        // One filter character at a time, each measured alone and with layout and repaint.
        Stats filterOnly, filterAndPaint;
        // Each text differs from the one before by one character, or clears it, so filters are
        // both narrowed and widened. Twelve texts over three rounds give 36 values per series.
        const QStringList typed{
            QStringLiteral("1"),   QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("1001"),
            QStringLiteral("100"), QStringLiteral("10"), QStringLiteral("1"),   QString(),
            QStringLiteral("а"),   QStringLiteral("аб"), QStringLiteral("або"), QString()};
        for (int round = 0; round < 3; ++round) {
            for (const QString &text : typed) {
                QElapsedTimer t;
                t.start();
                view.setFilter(text);
                // The timer is not restarted, so the second reading includes this one: a 4 ms
                // filter followed by 6 ms of layout and painting is stored as 4 and 10.
                filterOnly.values << ms(t.nsecsElapsed());
                // Layout and painting are normally put off until the event loop runs.
                // doItemsLayout() and repaint() do them at once, inside the measurement.
                view.doItemsLayout();
                view.viewport()->repaint();
                filterAndPaint.values << ms(t.nsecsElapsed());
                // Left outside the timing, so that events still queued do not count towards the
                // next character.
                QApplication::processEvents();
            }
        }
        std::printf("one filter character: filter %.1f ms median, %.1f ms max; with layout and repaint %.1f ms "
                    "median, %.1f ms max\n",
                    filterOnly.median(), filterOnly.max(), filterAndPaint.median(), filterAndPaint.max());

        // Page scrolling.
        Stats scroll;
        QScrollBar *bar = view.verticalScrollBar();
        bar->setValue(0);
        QApplication::processEvents();
        for (int page = 0; page < 60; ++page) {
            QElapsedTimer t;
            t.start();
            // The scroll bar limits the value to its maximum, so in a small directory the later
            // pages repaint the same last rows.
            bar->setValue(bar->value() + bar->pageStep());
            // repaint() paints before it returns; update() would only queue the work and the timer
            // would miss it.
            view.viewport()->repaint();
            scroll.values << ms(t.nsecsElapsed());
            QApplication::processEvents();
        }
        std::printf("page scroll repaint: %.2f ms median, %.2f ms max (%d rows shown per page)\n", scroll.median(),
                    scroll.max(), view.viewport()->height() / 40);

        // The view alone: icon changes announced straight by the model, 20,000 a second.
        {
            // Plain indexes, valid only while the model inserts, removes or moves no rows. The
            // walk starts at 1 to leave out the first top-level row, which is not a group.
            QVector<QModelIndex> rows;
            for (int g = 1; g < g_userListModel->rowCount(); ++g) {
                const QModelIndex group = g_userListModel->index(g, 0);
                for (int u = 0; u < g_userListModel->rowCount(group); ++u)
                    rows << g_userListModel->index(u, 0, group);
            }
            qint64 longest = 0;
            QElapsedTimer gap;
            QTimer probe;
            probe.setTimerType(Qt::PreciseTimer);
            // The timer can fire only when the GUI thread is back in its event loop, so the time
            // between two timeouts shows how long the thread was held up. An idle loop gives about
            // 5 ms.
            QObject::connect(&probe, &QTimer::timeout, [&] {
                longest = qMax(longest, gap.nsecsElapsed());
                gap.restart();
            });
            QTimer feeder;
            feeder.setTimerType(Qt::PreciseTimer);
            int fed = 0;
            qint64 feedNs = 0;
            const int total = rate * seconds;
            QObject::connect(&feeder, &QTimer::timeout, [&] {
                QElapsedTimer t;
                t.start();
                // Ticking 200 times a second, the default rate of 20,000 gives 100 changes per
                // tick, and three seconds give 60,000. The test against total stops the last batch
                // from overshooting.
                for (int k = 0; k < rate / 200 && fed < total; ++k, ++fed) {
                    const QModelIndex row = rows.at(fed % rows.size());
                    // Only the signal is sent; the model's data stays as it is. This leaves the
                    // model's own event handling out of the figure.
                    emit g_userListModel->dataChanged(row, row, {Qt::DecorationRole});
                }
                // Covers just the time inside the emits, where directly connected slots run.
                // Painting that the view schedules for later is not in it. For example,
                // 120,000,000 ns over 60,000 changes prints as 2.00 us each.
                feedNs += t.nsecsElapsed();
            });
            // Must run before the probe starts, since the first timeout already reads it.
            gap.start();
            probe.start(5);
            feeder.start(5);
            QElapsedTimer run;
            run.start();
            // Allows three times the nominal duration, because this feeder does not make up for
            // ticks that come late.
            runUntil([&] { return fed >= total; }, seconds * 3000);
            feeder.stop();
            probe.stop();
            std::printf("icon changes straight to the view: %d in %.0f ms, %.2f us each in the view; longest gap "
                        "of a 5 ms timer %.1f ms\n",
                        fed, double(run.elapsed()), fed ? feedNs / 1000.0 / fed : 0.0, ms(longest));
        }

        // Presence flood: every 5 ms a batch of frames for successive users, alternating states.
        const int perTick = rate / 200;
        // With the defaults there are 100 frames per batch and 600 batches, 60,000 frames in all.
        const int batches = 200 * seconds;
        // All frames are encoded before the clock starts, so building them costs the flood
        // nothing.
        QVector<QByteArray> ticks;
        for (int b = 0; b < batches; ++b) {
            QByteArray bytes;
            for (int k = 0; k < perTick; ++k) {
                // n numbers the frames across batches. With 10,000 users, frames 0 to 9,999 make
                // each user busy and frames 10,000 to 19,999 make them idle again, so every repeat
                // for a user is a change of state.
                const int n = b * perTick + k;
                bytes += presenceFrame(*simulator, n % userCount, (n / userCount) % 2 == 0);
            }
            ticks << bytes;
        }
        int handled = 0;
        // Queued with the view as context, so the counter is changed only on the GUI thread, from
        // its event loop, and runUntil can read it without a lock.
        QObject::connect(
            g_esl, &ESL2::presence, &view, [&handled] { ++handled; }, Qt::QueuedConnection);
        qint64 longestGapNs = 0;
        QElapsedTimer gapClock;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longestGapNs = qMax(longestGapNs, gapClock.nsecsElapsed());
            gapClock.restart();
        });
        // A QTimer can be started and stopped only from the thread it lives in. It has no parent
        // so that it can move, and it is started and deleted through queued calls.
        auto *sender = new QTimer;
        sender->setTimerType(Qt::PreciseTimer);
        sender->setInterval(5);
        sender->moveToThread(&simulatorThread);
        int sent = 0;
        QElapsedTimer pace;
        // With the simulator as context the slot runs on the simulator's thread, so writing does
        // not take GUI time. sent and pace are used nowhere else.
        QObject::connect(sender, &QTimer::timeout, simulator, [&, sender] {
            // The pace counts from the first tick, so a delay in starting the timer does not make
            // several batches due at once.
            if (!pace.isValid())
                pace.start();
            // A late tick sends every batch due by then, so that the rate offered stays the same.
            const int due = std::min(int(pace.elapsed() / 5) + 1, ticks.size());
            QByteArray bytes;
            // At 23 ms, 23 / 5 + 1 = 5 batches are due; if two have gone out, the next three are
            // joined into a single write. The cap at ticks.size() keeps the index in range.
            for (; sent < due; ++sent)
                bytes += ticks.at(sent);
            if (!bytes.isEmpty())
                simulator->writeRaw(bytes);
            if (sent >= ticks.size())
                sender->stop();
        });
        QElapsedTimer flood;
        // Both clocks start just before the sender is told to, so the flood time includes the
        // short wait for its first tick.
        gapClock.start();
        probe.start(5);
        flood.start();
        QMetaObject::invokeMethod(sender, "start", Qt::QueuedConnection);
        const int expected = perTick * batches;
        // Allows 20 seconds beyond the nominal length for a backlog to drain. On timeout the
        // figures are still printed, with handled below expected.
        runUntil([&] { return handled >= expected; }, seconds * 1000 + 20000);
        const double floodMs = double(flood.elapsed());
        probe.stop();
        QMetaObject::invokeMethod(sender, "deleteLater", Qt::QueuedConnection);
        std::printf("presence flood: %d of %d events handled in %.0f ms (%.0f per second offered at %d per "
                    "second); longest gap of a 5 ms timer %.1f ms\n",
                    handled, expected, floodMs, handled * 1000.0 / floodMs, rate, ms(longestGapNs));
        // The console goes while the view and the simulator's thread still exist.
        delete console;
    }
    // The simulator lives in the other thread, so its deletion is requested there and not done
    // from here.
    QMetaObject::invokeMethod(simulator, "deleteLater", Qt::QueuedConnection);
    simulatorThread.quit();
    // Destroying a QThread that is still running aborts the program, so main must wait for it to
    // finish.
    simulatorThread.wait();
    return 0;
}
