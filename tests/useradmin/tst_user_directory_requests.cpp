// The directory-file requests beneath the dialogs, without widgets or a server: the file link's
// host-key answer for each request and known-hosts state, the question put to the dispatcher
// (or the failure told instead) and what his answer sends. The bytes of the same exchange
// against a real sshd are tst_sshcommands' and tst_user_administration's.
#include <QSignalSpy>
#include <QtTest>

#include "app/Globals.h"
#include "app/XMLConfig.h"
#include "links/SSHSFTPLink.h"
#include "mainwindow/operations/UserDirectoryRequests.h"
#include "tests/fixtures/recordingrequests/RecordingRequests.h"
#include "tests/fixtures/useradmin/EntryText.h"

namespace {

const QString kHost = QStringLiteral("10.77.0.2");
const QString kTemplate = QStringLiteral("/etc/freeswitch/directory/default/%1.xml");
const QString kPath = kTemplate.arg(QStringLiteral("2001"));
const QString kUnknownHost = QStringLiteral("Сервер 10.77.0.2 отсутствует в списке известных хостов");
const QString kChangedKey = QStringLiteral("Ключ сервера изменился");
const QString kFingerprint = QStringLiteral("5c:0e:9a:4f:d1:33:be:07:aa:19:6b:e2:80:7d:c4:f1");

} // namespace

class UserDirectoryRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostKeyAnswer_data();
    void hostKeyAnswer();
};

void UserDirectoryRequestsTest::initTestCase()
{
    g_config.sessionHost = kHost;
    g_config.UserFileTemplate = kTemplate;
}

void UserDirectoryRequestsTest::hostKeyAnswer_data()
{
    QTest::addColumn<QString>("request"); // what was sent: "load", "save", or "window" (the window's own erase)
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("keyHash");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("question");    // empty: none
    QTest::addColumn<QString>("informative"); // the box's informative text
    QTest::addColumn<QString>("failure");     // told instead of a question
    QTest::addColumn<QStringList>("sent");    // after the answer
    QTest::addColumn<bool>("savePending");    // after the answer

    using L = SSHSFTPLink;
    const QString shown = QStringLiteral("Отпечаток:") + kFingerprint.toUpper();
    const QStringList none;
    QTest::newRow("load, no known-hosts file, connect")
        << "load" << int(L::HostFileMissing) << kFingerprint << true << kUnknownHost << shown << QString()
        << QStringList{"ReregisterSSHKey", "LoadFile " + kPath} << false;
    QTest::newRow("load, unknown host, cancel") << "load" << int(L::HostUnknown) << kFingerprint << false
                                                << kUnknownHost << shown << QString() << none << false;
    QTest::newRow("save, changed key, connect")
        << "save" << int(L::HostKeyChanged) << kFingerprint << true << kChangedKey << shown << QString()
        << QStringList{"ReregisterSSHKey", "SaveFile " + kPath} << true;
    QTest::newRow("save, changed key, cancel") << "save" << int(L::HostKeyChanged) << kFingerprint << false
                                               << kChangedKey << shown << QString() << none << false;
    QTest::newRow("load, other key type") << "load" << int(L::HostOtherKeyType) << kFingerprint << false << kChangedKey
                                          << shown << QString() << none << false;
    QTest::newRow("load, failed check") << "load" << int(L::HostError) << kFingerprint << false << kChangedKey << shown
                                        << QString() << none << false;
    QTest::newRow("save, changed key without fingerprint")
        << "save" << int(L::HostKeyChanged) << QString() << true << kChangedKey << QString() << QString()
        << QStringList{"ReregisterSSHKey", "SaveFile " + kPath} << true;
    QTest::newRow("save, server never reached")
        << "save" << int(L::HostUnknown) << QString() << true << QString() << QString()
        << QStringLiteral("Отсуствует соединение с сервером ") + kHost << none << false;
    QTest::newRow("the window's own erase, connect")
        << "window" << int(L::HostUnknown) << kFingerprint << true << kUnknownHost << shown << QString()
        << QStringList{"ReregisterSSHKey", "EraseFile " + kPath} << false;
}

void UserDirectoryRequestsTest::hostKeyAnswer()
{
    QFETCH(QString, request);
    QFETCH(int, state);
    QFETCH(QString, keyHash);
    QFETCH(bool, connect);
    QFETCH(QString, question);
    QFETCH(QString, informative);
    QFETCH(QString, failure);
    QFETCH(QStringList, sent);
    QFETCH(bool, savePending);

    // The host-key exchange is the file link's alone: nothing goes to the server.
    RecordingRequests link;
    UserDirectoryRequests requests(link, g_config);
    QStringList sentNow;
    QObject::connect(&requests, &UserDirectoryRequests::LoadFile,
                     [&](const QString &path) { sentNow << "LoadFile " + path; });
    QObject::connect(&requests, &UserDirectoryRequests::SaveFile,
                     [&](const QString &path, const QString &) { sentNow << "SaveFile " + path; });
    QObject::connect(&requests, &UserDirectoryRequests::EraseFile,
                     [&](const QString &path) { sentNow << "EraseFile " + path; });
    QObject::connect(&requests, &UserDirectoryRequests::ReregisterSSHKey, [&] { sentNow << "ReregisterSSHKey"; });
    QSignalSpy failures(&requests, &UserDirectoryRequests::fileRequestFailed);
    QList<int> asked;
    QStringList questions;
    QStringList informatives;
    QObject::connect(&requests, &UserDirectoryRequests::hostKeyQuestion,
                     [&](int id, const QString &text, const QString &informativeText) {
                         asked << id;
                         questions << text;
                         informatives << informativeText;
                     });

    QString content;
    if (request == "load") {
        requests.showUser(QStringLiteral("2001@") + kHost);
    } else if (request == "save") {
        QSignalSpy saves(&requests, &UserDirectoryRequests::SaveFile);
        requests.saveUser(EntryText::make("2001", 1, "Пост 1", "pw", {"Посты"}, {}, "10.0.0.5:7"));
        QCOMPARE(saves.count(), 1);
        content = saves.first().at(1).toString();
        QVERIFY(!content.isEmpty());
    }
    QCOMPARE(requests.isSavePending(), request == "save");
    sentNow.clear();

    requests.SSHKeyChanged(kPath, content, request == "window", state, keyHash);
    if (question.isEmpty()) {
        QCOMPARE(asked.size(), 0);
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.first().first().toString(), failure);
    } else {
        QCOMPARE(questions, QStringList{question});
        QCOMPARE(informatives, QStringList{informative});
        QCOMPARE(failures.count(), 0);
        // The save waits for the dispatcher's answer.
        QCOMPARE(requests.isSavePending(), request == "save");
        requests.answerHostKey(asked.first(), connect);
        // An answer counts once.
        requests.answerHostKey(asked.first(), connect);
    }
    QCOMPARE(sentNow, sent);
    QCOMPARE(requests.isSavePending(), savePending);
    QVERIFY(link.sent.isEmpty());
}

QTEST_GUILESS_MAIN(UserDirectoryRequestsTest)
#include "tst_user_directory_requests.moc"
