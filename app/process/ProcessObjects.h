#pragma once

// The objects that live for the whole process: the Event Socket client and the user and
// conference list models (g_esl, g_userListModel, g_conferenceListModel), connected to each
// other; deleted models first. Apart from the login loop so that tests of the models can
// make them without the window.
void createProcessObjects();
void deleteProcessObjects();
// The Event Socket client's dump of each received message goes to the debug log as it is,
// without the framework's debug stream; done by createProcessObjects.
void dumpReceivedMessagesToDebugLog();
