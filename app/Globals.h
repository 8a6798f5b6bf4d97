#pragma once

// Process-wide flags and login values, defined in app/Globals.cpp. GUI thread only.

#include <QString>

class QTextCodec;

// "disable-autologin" was given on the command line; read by the login dialog.
extern bool g_autologinDisabled;
// 1 after Alt+Q asked for a new sign-in: the next login dialog does not log in by itself.
extern int g_relogin;
// True from the moment the main window is shown until its event loop returns.
extern bool g_mainLoopRunning;
// The locale's text codec, taken after the codec named by LANG has been chosen.
extern QTextCodec *g_localeCodec;
// The dispatcher's own URI ("user@host") and the SIP domain (the login host).
extern QString g_myURI;
extern QString g_sipDomain;
