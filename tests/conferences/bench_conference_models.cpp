// Benchmark of the conference models: a conference list reload of 200 conferences with 50
// members each (first load, the same list again, and a list where a tenth of the members
// changed), and a burst of 10,000 conference::maintenance events, handled directly and
// through the Event Socket simulator over loopback. Prints the median of several runs.

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QVector>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListDocument.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"
#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/directory/DirectoryText.h"
#include "tests/fixtures/eslsim/EslSimulator.h"
#include "tests/fixtures/testconsole/TestConsole.h"

using namespace ConferenceTestSupport;

namespace {

// The expected row total, the number ranges and the printed rates are all derived from these
// sizes.
const int Conferences = 200;
const int MembersPerConference = 50;
const int Events = 10000;
const int Runs = 7;

QString conferenceName(int c)
{
    return QStringLiteral("conf-%1").arg(c, 3, 10, QLatin1Char('0'));
}

QString number(int c, int m)
{
    // Conference 3, member 7 gives 20000 + 150 + 7 = 20157. The numbers run from 20000 to 29999
    // without duplicates as long as m stays below MembersPerConference.
    return QString::number(20000 + c * MembersPerConference + m);
}

// 200 x 50 members; `shift` replaces the first members of every conference with new ones.
QString listDocument(int shift)
{
    QList<ListedConference> conferences;
    for (int c = 0; c < Conferences; ++c) {
        ListedConference conference;
        conference.name = conferenceName(c);
        for (int m = 0; m < MembersPerConference; ++m) {
            ListedMember member;
            const bool replaced = m < shift;
            // Conference 2, member 3 has id 2003, or 2503 when replaced. With fewer than 500
            // members the two ranges cannot meet, so a replaced member is new to the model while
            // the rest keep their ids.
            member.id = QString::number(c * 1000 + m + (replaced ? 500 : 0));
            // The added digit turns 20103 into 201039. Six digits cannot equal one of the
            // five-digit numbers of the directory, so a replaced member has no directory entry.
            member.number = replaced ? number(c, m) + QStringLiteral("9") : number(c, m);
            member.name = QStringLiteral("Абонент %1").arg(member.number);
            // Members 0, 7, 14 and so on up to 49 talk, which is 8 of 50.
            member.talking = m % 7 == 0;
            conference.members << member;
        }
        conferences << conference;
    }
    return conferenceListXml(conferences, Layout::FieldsFirst);
}

// One directory line for each number that listDocument(0) uses, so the members of the unshifted
// list are all known users. The conferences are spread over ten groups by c % 10.
QString directoryText()
{
    QStringList lines;
    for (int c = 0; c < Conferences; ++c) {
        for (int m = 0; m < MembersPerConference; ++m)
            lines << DirectoryText::userLine(
                number(c, m), Domain, QStringLiteral("Цех %1").arg(c % 10), DirectoryText::unregisteredContact(),
                QStringLiteral("Абонент %1").arg(number(c, m)), QStringLiteral("techsupport"));
    }
    return DirectoryText::listUsers(lines);
}

// Works on its own copy, so the caller's order is kept. Seven runs yield the fourth smallest
// value, three runs the second; an even count would yield the upper of the two middle values. The
// list must not be empty.
double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Hands the model one reply and runs the event loop until it is merged; the longest pass of
// the loop (the reply slot included) goes to longestPassMs.
void reload(const QString &document, double &longestPassMs)
{
    // The direct call runs the slot inside this first pass, so its cost on the calling thread
    // counts as one blocking stretch like the later passes.
    QElapsedTimer pass;
    pass.start();
    QMetaObject::invokeMethod(g_conferenceListModel, "conferenceListReceived", Qt::DirectConnection,
                              Q_ARG(QString, document), Q_ARG(QVariant, QVariant()));
    // Assigned, not compared, so a variable reused from an earlier reload starts afresh.
    longestPassMs = pass.nsecsElapsed() / 1e6;
    // Polled, so that a pass is the work done, not the wait for the worker thread.
    while (g_conferenceListModel->isReadingList()) {
        pass.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longestPassMs = std::max(longestPassMs, pass.nsecsElapsed() / 1e6);
        // The sleep falls between two passes and is left out of longestPassMs, but it is part of
        // the total time the caller measures.
        QThread::usleep(100);
    }
}

// A realistic mix: joins, talking on and off, mutes, and leaves.
QVector<ESL2::Event> eventBurst()
{
    QVector<ESL2::Event> events;
    events.reserve(Events);
    // Each step adds exactly one event. Step 1234 gives conference 34, member 1234 / 200 = 6 and
    // case 4: start-talking for member id 34006, the id the list document uses too.
    for (int i = 0; events.size() < Events; ++i) {
        const int c = i % Conferences;
        const int m = (i / Conferences) % MembersPerConference;
        const QString conference = conferenceName(c);
        const QString id = QString::number(c * 1000 + m);
        switch (i % 10) {
        case 0:
            // Ids from 900000 up lie above the highest id of the list documents, 199049, so a join
            // adds a member instead of repeating a listed one.
            events << maintenanceEvent(addMember(conference, QString::number(900000 + i),
                                                 number(c, m) + QStringLiteral("@example.org"),
                                                 QStringLiteral("u-%1").arg(i)));
            break;
        case 1:
            events << maintenanceEvent(
                delMember(conference, QString::number(900000 + i - 1), number(c, m) + QStringLiteral("@example.org")));
            break;
        case 2:
        case 4:
        case 6:
            events << maintenanceEvent(action(conference, QStringLiteral("start-talking"), id));
            break;
        case 3:
        case 5:
        case 7:
            events << maintenanceEvent(action(conference, QStringLiteral("stop-talking"), id));
            break;
        case 8:
            events << maintenanceEvent(action(conference, QStringLiteral("mute-member"), id));
            break;
        default:
            events << maintenanceEvent(action(conference, QStringLiteral("unmute-member"), id));
            break;
        }
    }
    return events;
}

// Adds up the rows of every conference's participants model. The loopback runs use the sum to tell
// when the initial load is complete.
int participantRows()
{
    int rows = 0;
    for (int r = 0; r < g_conferenceListModel->rowCount(); ++r)
        rows += g_conferenceListModel->participantsModelAt(r)->rowCount();
    return rows;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The logging rules of the environment are read before main() (the database thread starts
    // at static construction and logs); rules set here apply at once.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Swallows all Qt log output, so writing messages does not weigh on the timings; the results
    // are printed with printf and are not affected.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    g_config.DisplayDisconnected = 0;
    g_config.DisplayFailedCalls = 0;

    const QString first = listDocument(0);
    // 50 / 10 = 5 members are replaced in each conference, 1,000 of the 10,000 in all.
    const QString churned = listDocument(MembersPerConference / 10);
    const QString directory = directoryText();
    const QVector<ESL2::Event> burst = eventBurst();
    std::printf("conference list document: %d conferences x %d members, %.1f MB\n", Conferences, MembersPerConference,
                first.toUtf8().size() / 1e6);

    qint64 wireBytes = 0;
    QVector<double> parse, firstLoad, sameAgain, churn, events, wire;
    QVector<double> firstLoadPass, sameAgainPass, churnPass;
    int rowsAfterFirst = 0;
    for (int run = 0; run < Runs; ++run) {
        // A new console for each run gives empty models, which the first load needs; the later
        // reloads of the run build on what the earlier ones left.
        TestConsole console(Me);
        // The directory is handed over before any conference list, so that the members can be
        // matched with known users.
        QMetaObject::invokeMethod(g_userListModel, "userListReceived", Qt::DirectConnection, Q_ARG(QString, directory),
                                  Q_ARG(QVariant, QVariant()));
        // Without a link the requests of the load are answered empty, the conference list
        // among them: let those answers pass before the timed reloads.
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        QElapsedTimer timer;
        timer.start();
        // Parses the same text without a model, to show how much of a reload is parsing.
        ConferenceListDocument document;
        document.parse(first);
        parse << timer.nsecsElapsed() / 1e6;

        double longest = 0;
        timer.restart();
        reload(first, longest);
        firstLoad << timer.nsecsElapsed() / 1e6;
        firstLoadPass << longest;
        rowsAfterFirst = participantRows();

        // The model already holds exactly this list, so this is the cost of a reload that finds
        // nothing new.
        timer.restart();
        reload(first, longest);
        sameAgain << timer.nsecsElapsed() / 1e6;
        sameAgainPass << longest;

        // Measured against the unshifted list: five members per conference go and five come. It
        // has to follow the two reloads of that list.
        timer.restart();
        reload(churned, longest);
        churn << timer.nsecsElapsed() / 1e6;
        churnPass << longest;

        // Calls the handler without the link or the event queue, so only the model's own work is
        // timed. The models start from the churned list.
        timer.restart();
        for (const ESL2::Event &event : burst)
            g_conferenceListModel->conferenceEvent(event);
        events << timer.nsecsElapsed() / 1e6;
        // Objects left to deleteLater() are freed after the time is taken and before the next run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The same burst end to end: event-json frames over loopback, parsed by ESL2, queued to the model.
    for (int run = 0; run < 3; ++run) {
        // Declared before the console, so it is destroyed after it and the link is closed while
        // the simulator still exists.
        EslSimulator simulator;
        simulator.listen(QHostAddress(QStringLiteral("127.0.7.9")), 0);
        simulator.onCommand(QStringLiteral("^api list_users"), directory);
        simulator.onCommand(QStringLiteral("^api conference xml_list"), first);
        TestConsole console(Me);
        if (!console.connectTo(simulator, Password))
            return 1;
        // The burst must not overlap the initial load, so wait for all 200 x 50 = 10,000 rows.
        while (participantRows() < Conferences * MembersPerConference)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        int handled = 0;
        // Queued to the model as receiver, the counter runs behind the calls that earlier
        // connections queued there for the same event.
        QObject::connect(
            g_esl, &ESL2::conferenceEvent, g_conferenceListModel, [&handled] { ++handled; }, Qt::QueuedConnection);
        QByteArray frames;
        for (const ESL2::Event &event : burst) {
            EslSimulator::Event wireEvent = EslSimulator::makeCustom(event.value(QStringLiteral("Event-Subclass")));
            for (auto it = event.begin(); it != event.end(); ++it) {
                // makeCustom() is given the subclass itself, so these two headers are not copied a
                // second time.
                if (it.key() != QLatin1String("Event-Name") && it.key() != QLatin1String("Event-Subclass"))
                    wireEvent.headers.append(qMakePair(it.key(), it.value()));
            }
            // All frames are encoded before the timer starts; the simulator's encoding is not part
            // of the result.
            frames += simulator.encodeJsonEvent(wireEvent);
        }
        wireBytes = frames.size();
        QElapsedTimer timer;
        timer.start();
        simulator.writeRaw(frames);
        // The limit of 60 s keeps the program from hanging if fewer events arrive than were sent.
        while (handled < burst.size() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        wire << timer.nsecsElapsed() / 1e6;
    }

    std::printf("participant rows after the first reload: %d\n", rowsAfterFirst);
    std::printf("parsing the document alone:             %8.1f ms\n", median(parse));
    std::printf("debug lines: %s\n", QLoggingCategory::defaultCategory()->isDebugEnabled() ? "on" : "off");
    std::printf("reload, first load (empty models):      %8.1f ms, longest GUI pass %.1f ms (median of %d)\n",
                median(firstLoad), median(firstLoadPass), Runs);
    std::printf("reload, the same list again:            %8.1f ms, longest GUI pass %.1f ms\n", median(sameAgain),
                median(sameAgainPass));
    std::printf("reload, 10%% of the members changed:     %8.1f ms, longest GUI pass %.1f ms\n", median(churn),
                median(churnPass));
    // Events per millisecond times 1000: a median of 50 ms would print 200,000 events/s.
    std::printf("10,000 maintenance events, direct:      %8.1f ms (%.0f events/s)\n", median(events),
                Events / median(events) * 1000);
    std::printf("10,000 maintenance events, over loopback:%7.1f ms (%.0f events/s, %.1f MB of event-json,\n"
                "    from the first byte written to the last event handled by the model)\n",
                median(wire), Events / median(wire) * 1000, wireBytes / 1e6);
    return 0;
}
