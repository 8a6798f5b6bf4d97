#include "app/process/ProcessObjects.h"

#include "links/esl/ESL2.h"
#include "models/ConferenceListModel.h"
#include "models/UserListModel.h"

void createProcessObjects()
{
    g_esl = new ESL2;
    g_userListModel = new UserListModel(QStringLiteral("root"));
    QObject::connect(g_esl, SIGNAL(connected()), g_userListModel, SLOT(eslConnected()),
                     Qt::QueuedConnection);
    QObject::connect(g_esl, SIGNAL(registeredEvent(const ESL2::Event &)), g_userListModel,
                     SLOT(registeredEvent(const ESL2::Event &)), Qt::QueuedConnection);
    QObject::connect(g_esl, SIGNAL(presence(const ESL2::Event &)), g_userListModel,
                     SLOT(presenceEvent(const ESL2::Event &)), Qt::QueuedConnection);

    g_conferenceListModel = new ConferenceListModel;
    QObject::connect(g_userListModel, SIGNAL(userListReloaded()), g_conferenceListModel,
                     SLOT(eslConnected()));
    QObject::connect(g_esl, SIGNAL(conferenceEvent(const ESL2::Event &)), g_conferenceListModel,
                     SLOT(conferenceEvent(const ESL2::Event &)), Qt::QueuedConnection);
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
