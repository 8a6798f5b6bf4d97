#pragma once

#include "app/process/ProcessObjects.h"

class EventFilter;
class QApplication;

// The second half of the main routine: creates the objects that live for the whole process,
// runs login cycles (login dialog, main window, teardown) until the dispatcher leaves, and
// returns the process exit code.
int runLoginLoop(QApplication &application, EventFilter &eventFilter);

// The objects of one login cycle: the record list, the SSH commands and the main window
// (g_recordListModel, g_sshCommands, g_mainWindow), deleted in the reverse order.
void createLoginObjects();
void deleteLoginObjects();

// The pause between deleting the objects of a login and closing the links; the event loop
// runs meanwhile, so that what the window sent last still goes out.
void pauseBeforeClosingLinks();
