#include "app/process/ProcessObjects.h"

#include "app/LogFailureNotifier.h"
#include "app/Logger.h"
#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"

void dumpReceivedMessagesToDebugLog()
{
    ESL2::setDumpWriter([](const QByteArray &head, const QByteArray &body, bool bodyIsUtf8) {
        g_debugLog.writeUtf8(Logger::Debug, head, body, bodyIsUtf8);
    });
}

void connectUserListModel(ESL2 *esl, UserListModel *users)
{
    QObject::connect(esl, &ESL2::connected, users, &UserListModel::eslConnected, Qt::QueuedConnection);
    QObject::connect(esl, &ESL2::registeredEvent, users, &UserListModel::registeredEvent, Qt::QueuedConnection);
    QObject::connect(esl, &ESL2::presence, users, &UserListModel::presenceEvent, Qt::QueuedConnection);
}

// The process-wide subscriptions of the models to the link; those of one login are made by
// its window.
void createProcessObjects()
{
    dumpReceivedMessagesToDebugLog();
    g_esl = new ESL2;
    g_userListModel = new UserListModel(QStringLiteral("root"));
    connectUserListModel(g_esl, g_userListModel);

    // A log that cannot be written is told in the warnings banner, with the model's warnings.
    QObject::connect(LogFailureNotifier::instance(), &LogFailureNotifier::warningPosted, g_userListModel,
                     &UserListModel::setWarning);
    QObject::connect(LogFailureNotifier::instance(), &LogFailureNotifier::warningWithdrawn, g_userListModel,
                     &UserListModel::clearWarning);

    g_conferenceListModel = new ConferenceListModel;
    QObject::connect(g_userListModel, &UserListModel::userListReloaded, g_conferenceListModel,
                     &ConferenceListModel::eslConnected);
    // The conference list may come before the directory's names.
    QObject::connect(g_userListModel, &UserListModel::userListLoaded, g_conferenceListModel,
                     &ConferenceListModel::directoryLoaded);
    QObject::connect(g_esl, &ESL2::conferenceEvent, g_conferenceListModel, &ConferenceListModel::conferenceEvent,
                     Qt::QueuedConnection);
    // Ahead of the empty replies of the requests the link drops with it.
    QObject::connect(g_esl, &ESL2::disconnected, g_conferenceListModel, &ConferenceListModel::linkLost,
                     Qt::QueuedConnection);
    // Job results directly, so that one can be handled before the placeholder of its call; the
    // list model hands them on to its participants models.
    QObject::connect(g_esl, &ESL2::backgroundJob, g_conferenceListModel, &ConferenceListModel::backgroundJob);
}

void deleteProcessObjects()
{
    delete g_userListModel;
    g_userListModel = nullptr;
    delete g_conferenceListModel;
    g_conferenceListModel = nullptr;
    delete g_esl;
    g_esl = nullptr;
}
