/*
 * Builds a directory of numbered users plus one dispatcher and installs it in the simulator
 * together with a conference list. The constructor prepares the entries once, and userId() ties
 * them to the conference members, so both sides name the same people.
 */
#include "WindowBenchDirectory.h"

#include "tests/fixtures/conferences/ConferenceTestSupport.h"
#include "tests/fixtures/console/SignInPeers.h"
#include "tests/fixtures/eslsim/EslSimulator.h"

// Index 7 gives "100007"; numbers keep six digits up to index 899999.
QString WindowBenchDirectory::userId(int i)
{
    return QString::number(100000 + i);
}

// The dispatcher comes on top of n, so 100 users make 101 entries. Even indexes are registered and
// odd ones are not, and users are spread over the groups in turn.
WindowBenchDirectory::WindowBenchDirectory(int n, const QString &domain)
    : users(n)
    , domain(domain)
{
    const auto user = [&](const QString &id, const QString &group, bool registered, const QString &name) {
        const QString contact = registered
            ? QStringLiteral("sofia/internal/sip:%1@192.0.2.10:5060;rinstance=8e2c8b86809acf2a").arg(id)
            : QStringLiteral("error/user_not_registered");
        EslSimDirectory::User entry = EslSimDirectory::user(id, name, {group}, contact, QStringLiteral("techsupport"));
        entry.attributes.insert(QStringLiteral("groups"), group);
        served << entry;
    };
    user(SignInPeers::sipUser(), QStringLiteral("Диспетчеры"), true, QStringLiteral("Диспетчер"));
    // Changes the entry just added, so it has to come before the loop appends others.
    served.last().attributes.insert(QStringLiteral("role"), QStringLiteral("dispatcher"));
    for (int i = 0; i < n; ++i) {
        const QString group = QStringLiteral("Группа %1").arg(i % groups, 2, 10, QLatin1Char('0'));
        user(userId(i), group, i % 2 == 0, QStringLiteral("Абонент %1").arg(i));
    }
}

// Members 1 to 5 are users 100000 to 100004, so the directory needs at least five users to know
// them all.
QString WindowBenchDirectory::smallConferenceList()
{
    ConferenceTestSupport::ListedConference conference;
    conference.name = QStringLiteral("3000");
    for (int m = 0; m < 5; ++m) {
        ConferenceTestSupport::ListedMember member;
        member.id = QString::number(m + 1);
        member.number = userId(m);
        member.name = member.number;
        conference.members << member;
    }
    return ConferenceTestSupport::conferenceListXml({conference}, ConferenceTestSupport::Layout::FieldsFirst);
}

void WindowBenchDirectory::install(EslSimulator &simulator, const QString &conferenceList) const
{
    auto *directory = new EslSimDirectory(&simulator, domain);
    directory->setUsers(served);
    directory->install();
    // The pattern is anchored, so only this exact command gets the list as its answer.
    simulator.onCommand(QStringLiteral("^api conference xml_list$"), conferenceList);
}
