#pragma once

// Chooses the framework's own event dispatcher for every thread; called before the
// application object is made (by the main routine, and by every test before its main).
void chooseEventDispatcher();
