// The simulated server's reactions that the sandbox relies on, as mod_conference and the
// directory show them on the Event Socket, seen through the console's own client: the reply
// texts of the member and file commands and the conference::maintenance events that follow
// them in order, a file's length timing its play-file-done (pause, seek, stop, queue, the
// last member leaving), and the directory served from its files only after reloadxml.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "links/esl/ESL2.h"
#include "tests/fixtures/console/ConsoleProcess.h"
#include "tests/fixtures/directory/SampleDirectory.h"
#include "tests/fixtures/eslsim/EslSimConferences.h"
#include "tests/fixtures/eslsim/EslSimDirectory.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

namespace {

const char kAddress[] = "127.0.79.2";
// init gives this path a length, and with that the simulator can play it; "/nosuch.wav" is given
// none and is answered as not found.
const QString kFile = QStringLiteral("/var/lib/freeswitch/recordings/a.wav");

// Builds one user's directory file. The id is used twice, so "1001" gets the password "pw-1001".
// The three values are put in by a single arg call, so a percent sign in one of them is not taken
// for a place marker. They are not escaped and must be valid inside an XML attribute.
QString userFile(const QString &id, const QString &name, const QString &groups)
{
    return QStringLiteral(
               "<?xml version=\"1.0\"?>\n<include>\n    <user id=\"%1\" groups=\"%3\" role=\"dispatcher\">\n"
               "        <params>\n            <param name=\"password\" value=\"pw-%1\"/>\n        </params>\n"
               "        <variables>\n            <variable name=\"user_context\" value=\"default\"/>\n"
               "            <variable name=\"effective_caller_id_name\" value=\"%2\"/>\n"
               "        </variables>\n    </user>\n</include>\n")
        .arg(id, name, groups);
}

} // namespace

// init and cleanup run around each test and each data row, so each starts with a new simulator,
// members 7 and 8 in "Совет 1", an empty folder and empty lists. No test may count on what another
// one left behind.
class SimulatedServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void memberAndFileCommands_data();
    void memberAndFileCommands();
    void transferKeepsTheMemberId();
    void publicNetworkMember();
    void listAsTheServerWritesIt();
    void originateFailureTiming_data();
    void originateFailureTiming();
    void cancelLegByLeg_data();
    void cancelLegByLeg();
    void fileLengthTimesItsEnd();
    void pauseSeekAndStop();
    void queuedFilesAndLastMemberLeaving();
    void directoryFromFilesAfterReload();
    void sampleDirectory_data();
    void sampleDirectory();

public slots:
    // Called by name through postRequest, like the string "reply" in api.
    void reply(QString text, QVariant context);

private:
    QString api(const QString &command);
    QStringList actions() const;
    ESL2::Event lastEvent(const QString &action) const;
    bool waitForAction(const QString &action, int timeoutMs);

    // One folder for the whole run; init empties it before each test.
    QTemporaryDir folder;
    EslSimulator *simulator = nullptr;
    EslSimConferences *conferences = nullptr;
    EslSimDirectory *directory = nullptr;
    ESL2 *esl = nullptr;
    QStringList replies;
    QList<ESL2::Event> events;
};

void SimulatedServerTest::reply(QString text, QVariant)
{
    replies << text;
}

// Returns the reply after letting the event loop run for 80 ms more, so a test can compare
// actions() straight away. Where a test measures time across this call, those 80 ms are part of
// the result.
QString SimulatedServerTest::api(const QString &command)
{
    const int before = replies.size();
    esl->postRequest(QStringLiteral("api ") + command + QStringLiteral("\n\n"), this, "reply");
    if (!ConsoleProcess::waitUntil([&] { return replies.size() > before; }, 5000))
        return QStringLiteral("(no reply)");
    QTest::qWait(80); // the events the command caused
    return replies.at(before);
}

// Keeps the order of arrival and repeated actions, as the tests compare the whole sequence.
QStringList SimulatedServerTest::actions() const
{
    QStringList list;
    for (const ESL2::Event &event : events)
        list << event.value(QStringLiteral("Action"));
    return list;
}

// Searches from the end, so of several events with the action the newest is returned. With none it
// is an empty event, whose values match nothing the tests expect.
ESL2::Event SimulatedServerTest::lastEvent(const QString &action) const
{
    for (int i = events.size() - 1; i >= 0; --i) {
        if (events.at(i).value(QStringLiteral("Action")) == action)
            return events.at(i);
    }
    return ESL2::Event();
}

// Events are not taken out, so one that is already in the list ends the wait at once. A test that
// waits for the same action a second time clears the list in between.
bool SimulatedServerTest::waitForAction(const QString &action, int timeoutMs)
{
    return ConsoleProcess::waitUntil([&] { return actions().contains(action); }, timeoutMs);
}

void SimulatedServerTest::init()
{
    // Removing the contents removes the folder as well, so it is made again. User files of an
    // earlier test are gone with it.
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    simulator = new EslSimulator;
    conferences = new EslSimConferences(simulator);
    // Member 8 is seeded after 7, which makes it the one that "last" means in the member commands.
    conferences->seedMember(QStringLiteral("Совет 1"), 7, QStringLiteral("1001@sim"));
    conferences->seedMember(QStringLiteral("Совет 1"), 8, QStringLiteral("1002@sim"));
    // Lengths are in milliseconds: short enough for a quick test, yet longer than the 80 ms that
    // api waits after a reply, so a file is still playing when the next command goes out.
    conferences->setFileLength(kFile, 400);
    conferences->setFileLength(QStringLiteral("/b.wav"), 300);
    conferences->install();
    // Built here but not installed: directoryFromFilesAfterReload installs it once its files are
    // written, and sampleDirectory installs another directory in its place.
    directory = new EslSimDirectory(simulator, folder.path(), QStringLiteral("sim"));
    QVERIFY(simulator->listen(QHostAddress(QString::fromLatin1(kAddress)), 8021));
    esl = new ESL2;
    connect(esl, &ESL2::conferenceEvent, this, [this](const ESL2::Event &event) { events << event; });
    // Created before the connection is asked for, or a fast sign-in would be missed.
    QSignalSpy connected(esl, &ESL2::connected);
    emit esl->sigConnect(QString::fromLatin1(kAddress), 8021, QStringLiteral("ClueCon"));
    QVERIFY(connected.wait(5000));
    // Whatever the sign-in brought is dropped, so the tests count from nothing.
    replies.clear();
    events.clear();
}

void SimulatedServerTest::cleanup()
{
    // The client goes before the server it is connected to. Deleting it also drops the lambdas
    // that two of the tests connect to backgroundJob, which refer to local lists of those tests.
    esl->closeConnection();
    delete esl;
    delete simulator;
}

void SimulatedServerTest::memberAndFileCommands_data()
{
    // A row is the steps to run first, the command under test, its exact reply, the exact sequence
    // of actions that follows, and one header to check. An empty header means that nothing more is
    // checked. The values must be given in the order of these columns.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("header"); // of the last event, "name=value"

    // The name contains a blank, so it has to stand in quotes in the command.
    const QString c = QStringLiteral("conference 'Совет 1' ");
    QTest::newRow("mute") << QStringList() << c + "mute 7"
                          << "+OK mute 7\n"
                          << QStringList{"mute-member"} << "Speak=false";
    QTest::newRow("unmute") << QStringList{c + "mute 7"} << c + "unmute 7"
                            << "+OK unmute 7\n"
                            << QStringList{"unmute-member"} << "Speak=true";
    QTest::newRow("deaf") << QStringList() << c + "deaf 8"
                          << "+OK deaf 8\n"
                          << QStringList{"deaf-member"} << "Hear=false";
    QTest::newRow("undeaf") << QStringList{c + "deaf 8"} << c + "undeaf 8"
                            << "+OK undeaf 8\n"
                            << QStringList{"undeaf-member"} << "Hear=true";
    // "all" gives one reply line and one event per member. The header is checked on the last
    // event, hence member 8.
    QTest::newRow("mute all") << QStringList() << c + "mute all"
                              << "+OK mute 7\n+OK mute 8\n"
                              << QStringList{"mute-member", "mute-member"} << "Member-ID=8";
    QTest::newRow("mute last") << QStringList() << c + "mute last"
                               << "+OK mute 8\n"
                               << QStringList{"mute-member"} << "Member-ID=8";
    // "talk 7" is no server command; the test function turns it into setTalking for member 7. The
    // row shows that a mute also clears the talking state.
    QTest::newRow("mute ends talking") << QStringList{"talk 7"} << c + "mute 7"
                                       << "+OK mute 7\n"
                                       << QStringList{"mute-member"} << "Talking=false";
    // The unmute does not bring the talking state back: the member has to start talking again.
    QTest::newRow("unmute after a mute ended talking") << QStringList{"talk 7", c + "mute 7"} << c + "unmute 7"
                                                       << "+OK unmute 7\n"
                                                       << QStringList{"unmute-member"} << "Talking=false";
    // Two events for one command, first the kick and then the member's removal; both belong to
    // member 7.
    QTest::newRow("kick") << QStringList() << c + "kick 7"
                          << "+OK kicked 7\n"
                          << QStringList{"kick-member", "del-member"} << "Member-ID=7";
    // The spelling of the reply is part of the text compared, so correcting it would break the
    // match.
    QTest::newRow("kick of an unknown member") << QStringList() << c + "kick 99"
                                               << "-ERR Non-Existant ID 99\n"
                                               << QStringList() << QString();
    // A transfer words the same mistake in its own way, naming both the member and the conference.
    QTest::newRow("transfer of an unknown member") << QStringList() << c + "transfer 'Совет 2' 99"
                                                   << "-ERR No Member 99 in conference Совет 1.\n"
                                                   << QStringList() << QString();
    QTest::newRow("unknown member") << QStringList() << c + "mute 99"
                                    << "-ERR Non-Existant ID 99\n"
                                    << QStringList() << QString();
    // "Совет 2" does not exist here; transferKeepsTheMemberId creates it, but in a simulator of
    // its own.
    QTest::newRow("unknown conference") << QStringList() << "conference 'Совет 2' mute 7"
                                        << "-ERR Conference Совет 2 not found\n"
                                        << QStringList() << QString();
    QTest::newRow("play") << QStringList() << c + "play '" + kFile + "'"
                          << "+OK (play) Playing file " + kFile + "\n"
                          << QStringList{"play-file"} << "File=" + kFile;
    // The attempt is still announced by play-file, now with an Error header, so a client cannot
    // take that event alone as proof that something plays.
    QTest::newRow("play a missing file") << QStringList() << c + "play '/nosuch.wav'"
                                         << "-ERR (play) File: /nosuch.wav not found.\n"
                                         << QStringList{"play-file"} << "Error=File could not be played";
    // With nothing playing, a stop succeeds with a count of zero, while pause and seek in the next
    // two rows are refused.
    QTest::newRow("stop, nothing playing") << QStringList() << c + "stop"
                                           << "+OK Stopped 0 files.\n"
                                           << QStringList() << QString();
    QTest::newRow("pause, nothing playing") << QStringList() << c + "pause_play"
                                            << "-ERR no reply\n"
                                            << QStringList() << QString();
    QTest::newRow("seek, nothing playing") << QStringList() << c + "file_seek 100"
                                           << "-ERR no reply\n"
                                           << QStringList() << QString();
    // Neither a pause nor a resume causes an event, so their reply is the only sign of them here.
    QTest::newRow("pause") << QStringList{c + "play '" + kFile + "'"} << c + "pause_play"
                           << "+OK Pause\n"
                           << QStringList() << QString();
    QTest::newRow("resume") << QStringList{c + "play '" + kFile + "'", c + "pause_play"} << c + "pause_play"
                            << "+OK Resume\n"
                            << QStringList() << QString();
    // The position comes back in samples, 8 to a millisecond: 60 × 8 = 480. By then the file has
    // played for 80 ms or more, so a number without a sign is a place in the file and not a step
    // forward.
    QTest::newRow("seek") << QStringList{c + "play '" + kFile + "'"} << c + "file_seek 60"
                          << "+OK seek to position 480\n"
                          << QStringList() << QString();
    // A number with a minus sign is a step back from the present position. 500 ms is more than has
    // been played, so the result is held at 0.
    QTest::newRow("seek back from the start") << QStringList{c + "play '" + kFile + "'"} << c + "file_seek -500"
                                              << "+OK seek to position 0\n"
                                              << QStringList() << QString();
    QTest::newRow("stop") << QStringList{c + "play '" + kFile + "'"} << c + "stop"
                          << "+OK Stopped 1 files.\n"
                          << QStringList{"play-file-done"} << "File=" + kFile;
}

void SimulatedServerTest::memberAndFileCommands()
{
    QFETCH(QStringList, before);
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QStringList, actions);
    QFETCH(QString, header);

    // Only the way to the starting state: the replies of these steps are not compared, and their
    // events are cleared before the command.
    for (const QString &step : before) {
        // The member id starts at the sixth character, so "talk 7" gives 7.
        if (step.startsWith(QLatin1String("talk ")))
            QVERIFY(conferences->setTalking(QStringLiteral("Совет 1"), step.mid(5).toInt(), true));
        else
            api(step);
    }
    events.clear();
    QCOMPARE(api(command), reply);
    // Needs this->, because the fetched column of the same name hides the method.
    QCOMPARE(this->actions(), actions);
    if (!header.isEmpty()) {
        // The list cannot be empty here, since the rows that name a header also expect at least
        // one action.
        const ESL2::Event event = events.last();
        // The name is what stands before the first equals sign and the value is all that follows
        // it, so a value may contain further ones.
        QCOMPARE(event.value(header.section('=', 0, 0)), header.section('=', 1));
        QCOMPARE(event.value(QStringLiteral("Conference-Name")), QStringLiteral("Совет 1"));
    }
}

void SimulatedServerTest::transferKeepsTheMemberId()
{
    QCOMPARE(api(QStringLiteral("conference 'Совет 1' transfer 'Совет 2' 7")),
             QStringLiteral("+OK Member '7' sent to conference Совет 2.\n"));
    // The order matters to a client: the member leaves the old conference before the new one is
    // created and entered. "Совет 1" still holds member 8, so no conference-destroy appears.
    QCOMPARE(actions(), (QStringList{"transfer", "del-member", "conference-create", "add-member"}));
    const ESL2::Event added = lastEvent(QStringLiteral("add-member"));
    QCOMPARE(added.value(QStringLiteral("Conference-Name")), QStringLiteral("Совет 2"));
    QCOMPARE(added.value(QStringLiteral("Member-ID")), QStringLiteral("7"));
    QCOMPARE(added.value(QStringLiteral("Channel-Presence-ID")), QStringLiteral("1001@sim"));
    QCOMPARE(lastEvent(QStringLiteral("transfer")).value(QStringLiteral("New-Conference-Name")),
             QStringLiteral("Совет 2"));
}

// A number of the public network: its channel has no presence id, its number names it.
void SimulatedServerTest::publicNetworkMember()
{
    conferences->installList();
    api(QStringLiteral("version")); // the subscription is in place
    // Done on the simulator directly and not through a command, so there is no reply to wait for
    // and the event is awaited instead.
    conferences->enter(QStringLiteral("Совет 1"), QStringLiteral("pstn:5551000"));
    QVERIFY(waitForAction(QStringLiteral("add-member"), 2000));
    const ESL2::Event added = lastEvent(QStringLiteral("add-member"));
    // Checks that the header is absent, which an empty value alone would not show.
    QVERIFY(!added.contains(QStringLiteral("Channel-Presence-ID")));
    QCOMPARE(added.value(QStringLiteral("Caller-Caller-ID-Number")), QStringLiteral("pstn:5551000"));
    // The list encodes the colon of the number as %3A, while the event above carries it plain.
    QVERIFY(api(QStringLiteral("conference xml_list"))
                .contains(QLatin1String("<caller_id_number>pstn%3A5551000</caller_id_number>")));
}

// Pretty-printed, the name as character references, each member's flags before its fields,
// the caller texts URL-encoded, last_talking "N/A" for a member that never talked.
void SimulatedServerTest::listAsTheServerWritesIt()
{
    conferences->installList();
    conferences->setCallerName(QStringLiteral("1001@sim"), QStringLiteral("Smith & Sons"));
    // Member 8 talks and 7 does not, so the one list shows both forms of last_talking checked
    // below.
    QVERIFY(conferences->setTalking(QStringLiteral("Совет 1"), 8, true));
    const QString list = api(QStringLiteral("conference xml_list"));
    // The five Cyrillic letters become character references, while the blank and the digit stay as
    // they are.
    QVERIFY2(list.contains(QLatin1String("<conference name=\"&#x421;&#x43E;&#x432;&#x435;&#x442; 1\" "
                                         "member-count=\"2\"")),
             qPrintable(list));
    QVERIFY(list.contains(QLatin1String("      <member type=\"caller\">\n        <id>7</id>\n        <flags>\n"
                                        "          <can_hear>true</can_hear>\n")));
    // Compares the first place of each tag, thus those of the first member listed. A missing
    // <uuid> would give -1 and fail as well.
    QVERIFY(list.indexOf(QLatin1String("</flags>")) < list.indexOf(QLatin1String("<uuid>")));
    // URL encoding turns the ampersand into %26, so the text needs no further escaping to be valid
    // XML.
    QVERIFY(list.contains(QLatin1String("<caller_id_name>Smith%20%26%20Sons</caller_id_name>")));
    QVERIFY(list.contains(QLatin1String("<last_talking>N/A</last_talking>")));
    QVERIFY(list.contains(QLatin1String("<last_talking>0</last_talking>")));
    QVERIFY(list.contains(QLatin1String("<talking>true</talking>")));
    QVERIFY(!list.contains(QLatin1String("Совет")));
}

// A user's call rings beside its delayed alarm leg: when the user cannot be reached the job
// fails only as originate_timeout runs out; a single leg fails at once.
void SimulatedServerTest::originateFailureTiming_data()
{
    QTest::addColumn<QString>("legs");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("earliestMs");
    QTest::addColumn<int>("latestMs");

    // The comma makes both legs ring for the same call, and the call fails only when none is left.
    // %1 is replaced with the call's id in the test function.
    const QString user =
        QStringLiteral("[origination_uuid=%1]user/1001@sim,[leg_delay_start=0]loopback/1001@sim/alarm");
    const QString number = QStringLiteral("[origination_uuid=%1]loopback/5551000/pstn/XML");
    // Over the alarm leg the call lasts until originate_timeout, 1 s, and the user's own error is
    // lost: NO_ANSWER is reported. The window allows 50 ms below the second and 600 ms above it.
    QTest::newRow("unregistered user beside the alarm leg") << user << "-ERR USER_NOT_REGISTERED\n"
                                                            << "-ERR NO_ANSWER\n"
                                                            << 950 << 1600;
    QTest::newRow("user who does not pick up") << user << "ring"
                                               << "-ERR NO_ANSWER\n"
                                               << 950 << 1600;
    // The answer comes after the 200 ms of ringing set in the test, and the result is the id given
    // to the user's leg.
    QTest::newRow("user who answers") << user << "answer"
                                      << "+OK %1\n"
                                      << 150 << 700;
    // Here no other leg keeps the call alive, so the leg's own error is the result and it comes at
    // once.
    QTest::newRow("single leg that cannot be reached") << number << "-ERR SUBSCRIBER_ABSENT\n"
                                                       << "-ERR SUBSCRIBER_ABSENT\n"
                                                       << 0 << 150;
}

void SimulatedServerTest::originateFailureTiming()
{
    QFETCH(QString, legs);
    QFETCH(QString, outcome);
    QFETCH(QString, result);
    QFETCH(int, earliestMs);
    QFETCH(int, latestMs);

    conferences->setRingMs(200);
    // Both targets get the row's outcome; a row calls just one of them, so the other setting has
    // no effect.
    conferences->setOutcome(QStringLiteral("1001@sim"), outcome);
    conferences->setOutcome(QStringLiteral("pstn:5551000"), outcome);
    // A fixed id, passed as origination_uuid, makes the "+OK" result predictable to the letter.
    const QString uuid = QStringLiteral("0b7a4c2e-5d1f-4e8a-9c3b-2f6d8e1a7b40");
    QStringList jobs;
    // bgapi is answered at once, and the outcome of the call follows later in the body of a
    // background job event.
    connect(esl, &ESL2::backgroundJob, this,
            [&jobs](const ESL2::Event &event) { jobs << event.value(QStringLiteral("_body")); });
    QElapsedTimer timer;
    timer.start();
    // Sent without api, whose wait after the reply would add to the time measured.
    esl->postCommand(QStringLiteral("bgapi originate {originate_timeout=1,origination_callee_id_number=pstn:5551000}")
                     + legs.arg(uuid) + QStringLiteral(" 'Совет 1' XML conference\n\n"));
    QVERIFY(ConsoleProcess::waitUntil([&] { return !jobs.isEmpty(); }, 3000));
    const qint64 elapsed = timer.elapsed();
    // arg is called only for a result with a place marker, because Qt prints a warning when there
    // is none.
    QCOMPARE(jobs.first(), result.contains(QLatin1String("%1")) ? result.arg(uuid) : result);
    QVERIFY2(elapsed >= earliestMs && elapsed <= latestMs, qPrintable(QString::number(elapsed)));
}

// A user's call is cancelled leg by leg, as on the server: with the user's leg gone the alarm
// leg starts at once and rings on to the timeout; with the alarm leg gone first, nothing is
// left when the user's leg goes.
namespace {
const QString kCallUuid = QStringLiteral("0b7a4c2e-5d1f-4e8a-9c3b-2f6d8e1a7b40");
// Differs from the call's id in one digit, the first of the fourth group.
const QString kAlarmUuid = QStringLiteral("0b7a4c2e-5d1f-4e8a-1c3b-2f6d8e1a7b40"); // the call's alarm leg
} // namespace

void SimulatedServerTest::cancelLegByLeg_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("kills");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("earliestMs");
    QTest::addColumn<int>("latestMs");

    const QString call = kCallUuid;
    const QString alarm = kAlarmUuid;
    // The call goes on after the kill: the alarm leg takes over and rings until the timeout of 1
    // s, so the result is NO_ANSWER and not the kill's own cause.
    QTest::newRow("the user's leg alone") << "ring" << QStringList{call} << "-ERR NO_ANSWER\n" << 950 << 1600;
    // The kills start at 300 ms and each takes at least 80 ms in api, so the time read afterwards
    // is about 460 ms or a little more, well before the timeout.
    QTest::newRow("the alarm leg, then the user's") << "ring" << QStringList{alarm, call} << "-ERR NORMAL_CLEARING\n"
                                                    << 250 << 700;
    // The user's phone still rings, so losing the alarm leg neither ends the call nor shortens it.
    QTest::newRow("the alarm leg alone") << "ring" << QStringList{alarm} << "-ERR NO_ANSWER\n" << 950 << 1600;
    // The user's leg has dropped out by itself, so the alarm leg is the last one and a single kill
    // ends the call.
    QTest::newRow("the alarm leg of an unreachable user") << "-ERR USER_NOT_REGISTERED\n"
                                                          << QStringList{alarm} << "-ERR NORMAL_CLEARING\n"
                                                          << 250 << 700;
}

void SimulatedServerTest::cancelLegByLeg()
{
    QFETCH(QString, outcome);
    QFETCH(QStringList, kills);
    QFETCH(QString, result);
    QFETCH(int, earliestMs);
    QFETCH(int, latestMs);

    conferences->setRingMs(200);
    conferences->setOutcome(QStringLiteral("1001@sim"), outcome);
    QStringList jobs;
    connect(esl, &ESL2::backgroundJob, this,
            [&jobs](const ESL2::Event &event) { jobs << event.value(QStringLiteral("_body")); });
    QElapsedTimer timer;
    timer.start();
    // The alarm leg's delay is 20 s, far beyond the timeout of 1 s. If it rings within this call,
    // the reason is that the user's leg is gone and not that its delay has passed.
    esl->postCommand(QStringLiteral("bgapi originate {originate_timeout=1}[origination_uuid=%1]user/1001@sim,"
                                    "[leg_delay_start=20,origination_uuid=%2]loopback/1001@sim/alarm "
                                    "'Совет 1' XML conference\n\n")
                         .arg(kCallUuid, kAlarmUuid));
    // Lets the call get under way before the kills; the lower bound of 250 ms in the rows rests on
    // this wait.
    QTest::qWait(300);
    for (const QString &uuid : kills)
        QCOMPARE(api(QStringLiteral("uuid_kill ") + uuid), QStringLiteral("+OK\n"));
    QVERIFY(ConsoleProcess::waitUntil([&] { return !jobs.isEmpty(); }, 3000));
    const qint64 elapsed = timer.elapsed();
    // Compares the whole list, so a second result for the same call would fail too.
    QCOMPARE(jobs, QStringList{result});
    QVERIFY2(elapsed >= earliestMs && elapsed <= latestMs, qPrintable(QString::number(elapsed)));
}

void SimulatedServerTest::fileLengthTimesItsEnd()
{
    // Started before the command, so the time measured cannot come out shorter than the file
    // because of the reply's way.
    QElapsedTimer timer;
    timer.start();
    api(QStringLiteral("conference 'Совет 1' play '%1'").arg(kFile));
    QVERIFY(waitForAction(QStringLiteral("play-file-done"), 3000));
    QVERIFY2(timer.elapsed() >= 380, qPrintable(QString::number(timer.elapsed())));
    const ESL2::Event done = lastEvent(QStringLiteral("play-file-done"));
    QCOMPARE(done.value(QStringLiteral("File")), kFile);
    QCOMPARE(done.value(QStringLiteral("milliseconds")), QStringLiteral("400"));
    // 400 ms at 8 samples a millisecond give 3200.
    QCOMPARE(done.value(QStringLiteral("samples")), QStringLiteral("3200"));
    QCOMPARE(actions(), (QStringList{"play-file", "play-file-done"}));
}

void SimulatedServerTest::pauseSeekAndStop()
{
    const QString c = QStringLiteral("conference 'Совет 1' ");
    api(c + QStringLiteral("play '%1'").arg(kFile));
    QCOMPARE(api(c + "pause_play"), QStringLiteral("+OK Pause\n"));
    QTest::qWait(600); // longer than the file: a paused file does not end
    QVERIFY(!actions().contains(QStringLiteral("play-file-done")));
    QCOMPARE(api(c + "pause_play"), QStringLiteral("+OK Resume\n"));
    QElapsedTimer timer;
    timer.start();
    // 300 × 8 = 2400 samples. From there 100 ms of the file are left, so its end is due well
    // inside the 350 ms allowed below.
    QCOMPARE(api(c + "file_seek 300"), QStringLiteral("+OK seek to position 2400\n"));
    QVERIFY(waitForAction(QStringLiteral("play-file-done"), 2000));
    QVERIFY2(timer.elapsed() < 350, qPrintable(QString::number(timer.elapsed())));
    // The full length again, although the file was paused and partly skipped: the value is a
    // position, not the time spent playing.
    QCOMPARE(lastEvent(QStringLiteral("play-file-done")).value(QStringLiteral("milliseconds")), QStringLiteral("400"));

    // The end of the first run is still in the list and would satisfy the next wait at once.
    events.clear();
    api(c + QStringLiteral("play '%1'").arg(kFile));
    QTest::qWait(100);
    QCOMPARE(api(c + "stop"), QStringLiteral("+OK Stopped 1 files.\n"));
    QVERIFY(waitForAction(QStringLiteral("play-file-done"), 1000));
    const int played = lastEvent(QStringLiteral("play-file-done")).value(QStringLiteral("milliseconds")).toInt();
    // A stopped file reports how far it got. It has played for the 100 ms above and the wait in
    // api, and less than its 400 ms.
    QVERIFY2(played >= 100 && played < 400, qPrintable(QString::number(played)));
    QTest::qWait(500); // a stopped file does not end a second time
    QCOMPARE(actions().count(QStringLiteral("play-file-done")), 1);
}

void SimulatedServerTest::queuedFilesAndLastMemberLeaving()
{
    const QString c = QStringLiteral("conference 'Совет 1' ");
    api(c + QStringLiteral("play '%1'").arg(kFile));
    api(c + QStringLiteral("play '/b.wav'"));
    // The two api calls take about 160 ms, so the first file of 400 ms is still playing and the
    // second one is waiting behind it.
    QCOMPARE(conferences->playing(QStringLiteral("Совет 1")), (QStringList{kFile, "/b.wav"}));
    QVERIFY(ConsoleProcess::waitUntil([&] { return actions().count(QStringLiteral("play-file-done")) == 2; }, 3000));
    // Both play-file events come before the first end, so the event marks the moment a file is
    // accepted and not when it begins to sound.
    QCOMPARE(actions(), (QStringList{"play-file", "play-file", "play-file-done", "play-file-done"}));
    QCOMPARE(lastEvent(QStringLiteral("play-file-done")).value(QStringLiteral("File")), QStringLiteral("/b.wav"));

    events.clear();
    api(c + QStringLiteral("play '%1'").arg(kFile));
    // Members leave on the simulator directly, as by hanging up, so no reply is involved and the
    // last event is awaited.
    QVERIFY(conferences->leave(QStringLiteral("Совет 1"), 7));
    QVERIFY(conferences->leave(QStringLiteral("Совет 1"), 8));
    QVERIFY(waitForAction(QStringLiteral("conference-destroy"), 2000));
    // The last departure ends the file first and then the conference, so a client sees the file
    // finished while the conference still exists.
    QCOMPARE(actions(), (QStringList{"play-file", "del-member", "del-member", "play-file-done", "conference-destroy"}));
    // Longer than the whole file, so an end timed from its length would have come by now; it must
    // not be reported a second time.
    QTest::qWait(500);
    QCOMPARE(actions().count(QStringLiteral("play-file-done")), 1);
    QCOMPARE(api(c + "stop"), QStringLiteral("-ERR Conference Совет 1 not found\n"));
}

void SimulatedServerTest::directoryFromFilesAfterReload()
{
    // Gives true once the text is written; the file is closed when the lambda returns, so the
    // directory reads it whole. An empty text would count as a failure.
    const auto write = [this](const QString &name, const QString &text) {
        QFile file(QDir(folder.path()).filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0;
    };
    QVERIFY(write(QStringLiteral("1001.xml"), userFile("1001", "Пост 1", "a;b;")));
    // Neither element is closed, so this is not valid XML. The file must be passed over without
    // costing the valid user beside it: 1009 is missing from the expected list and 1001 is in it.
    QVERIFY(write(QStringLiteral("broken.xml"), QStringLiteral("<include><user id=\"1009\">")));
    // A contact does not come from the files; it is what puts a SIP address in place of
    // error/user_not_registered in this user's line.
    directory->setContact(QStringLiteral("1001"), QStringLiteral("sofia/internal/sip:1001@192.0.2.1:5060"));
    // Comes after the files are written: they are read here, and what they hold now is served
    // until reloadxml.
    directory->install();
    const QString header = QStringLiteral("userid|context|domain|group|contact|callgroup|effective_caller_id_name|"
                                          "effective_caller_id_number\n");
    // Nothing stands between the two bars of the call group, nor after the last bar, because the
    // file gives neither a call group nor a caller number.
    const QString first = QStringLiteral("1001|default|sim|default|sofia/internal/sip:1001@192.0.2.1:5060||Пост 1|\n");
    // The list closes with an empty line and "+OK", also when it holds just one user.
    QCOMPARE(api(QStringLiteral("list_users")), header + first + QStringLiteral("\n+OK\n"));
    // attr reads an attribute of the user element, var one of its variables and param one of its
    // parameters; the three are looked up separately.
    QCOMPARE(api(QStringLiteral("user_data 1001@sim attr groups")), QStringLiteral("a;b;"));
    QCOMPARE(api(QStringLiteral("user_data 1001@sim attr role")), QStringLiteral("dispatcher"));
    QCOMPARE(api(QStringLiteral("user_data 1001@sim var effective_caller_id_name")), QStringLiteral("Пост 1"));
    QCOMPARE(api(QStringLiteral("user_data 1001@sim param password")), QStringLiteral("pw-1001"));
    // userFile writes no allow attribute. The next two lines get the same answer for a foreign
    // domain and for a user whose file does not exist yet.
    QCOMPARE(api(QStringLiteral("user_data 1001@sim attr allow")), QStringLiteral("-ERR no reply\n"));
    QCOMPARE(api(QStringLiteral("user_data 1001@other attr role")), QStringLiteral("-ERR no reply\n"));
    QCOMPARE(api(QStringLiteral("user_data 2001@sim attr role")), QStringLiteral("-ERR no reply\n"));

    // Written while the directory is already being served, so the unchanged list below shows that
    // files are not read again at each request.
    QVERIFY(write(QStringLiteral("2001.xml"), userFile("2001", "Новый", QString())));
    QCOMPARE(api(QStringLiteral("list_users")), header + first + QStringLiteral("\n+OK\n"));
    QCOMPARE(api(QStringLiteral("reloadxml")), QStringLiteral("+OK [Success]\n"));
    QCOMPARE(api(QStringLiteral("list_users")),
             header + first + QStringLiteral("2001|default|sim|default|error/user_not_registered||Новый|\n\n+OK\n"));
    // The groups attribute is in this file but empty, and it is answered like a missing one.
    QCOMPARE(api(QStringLiteral("user_data 2001@sim attr groups")), QStringLiteral("-ERR no reply\n"));
}

// The directory most tests sign in to answers as the server does: the bare value, and
// "-ERR no reply" for what it does not hold, another domain included.
void SimulatedServerTest::sampleDirectory_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    const QString none = QStringLiteral("-ERR no reply\n");
    // The rows hold users with and without the value asked for, so that "-ERR no reply" is known
    // to mean a missing value and not an unknown user.
    QTest::newRow("role") << "user_data 1000@sim attr role"
                          << "dispatcher";
    QTest::newRow("two groups") << "user_data 1002@sim attr groups" << QStringLiteral("Руководство;Диспетчеры");
    QTest::newRow("no role") << "user_data 1001@sim attr role" << none;
    QTest::newRow("no groups") << "user_data 1011@sim attr groups" << none;
    QTest::newRow("unknown attribute") << "user_data 1000@sim attr allow" << none;
    QTest::newRow("unknown user") << "user_data 4242@sim attr role" << none;
    QTest::newRow("another domain") << "user_data 1000@other attr role" << none;
    QTest::newRow("name variable") << "user_data 1001@sim var effective_caller_id_name"
                                   << QStringLiteral("Иванов Пётр");
    QTest::newRow("number variable") << "user_data 1001@sim var effective_caller_id_number"
                                     << "1001";
    // The same user has a name and a number variable in the rows above, so it is the parameter
    // alone that is missing.
    QTest::newRow("no such parameter") << "user_data 1001@sim param password" << none;
}

void SimulatedServerTest::sampleDirectory()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    // The object lives for this statement alone; the answers it installs stay with the simulator,
    // which is new for each row.
    SampleDirectory(QStringLiteral("sim")).install(*simulator);
    QCOMPARE(api(command), reply);
}

QTEST_GUILESS_MAIN(SimulatedServerTest)
#include "tst_simulated_server.moc"
