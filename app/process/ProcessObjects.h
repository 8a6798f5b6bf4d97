#pragma once

class ESL2;
class UserListModel;

// The objects that live for the whole process: the Event Socket client and the user and
// conference list models (g_esl, g_userListModel, g_conferenceListModel), connected to each
// other; deleted models first. Apart from the login loop so that tests of the models can
// make them without the window.
void createProcessObjects();
// The directory's subscriptions to the link, as createProcessObjects makes them.
void connectUserListModel(ESL2 *esl, UserListModel *users);
void deleteProcessObjects();
// The Event Socket client's dump of each received message goes to the debug log as it is,
// without the framework's debug stream; done by createProcessObjects.
void dumpReceivedMessagesToDebugLog();
