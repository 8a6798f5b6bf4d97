// The process-wide static objects. They are defined here, in one translation unit, because their
// construction order matters (the database link first, the SIP agent and SSH link last)
// and C++ guarantees it only within one file. They are destroyed in the reverse order.
// Objects whose order does not matter are defined with their own classes.

#include <QString>

#include "app/Globals.h"
#include "app/Logger.h"
#include "app/XMLConfig.h"
#include "links/CPJSIPSUA.h"
#include "links/MySQLConnection.h"
#include "links/SSHSFTPLink.h"

// Static objects, in construction order.

// The database link with its worker thread comes first.
MySQLConnection g_mySQL;

QString g_myURI;
QString g_sipDomain;

XMLConfig g_config;

// The main log first: opening it creates the "logs" directory the debug log lies in.
Logger g_mainLog("logs/main.log", Logger::Info);
Logger g_debugLog("logs/debug.log", Logger::Debug);

CPJSIPSUA g_sipUA;
// The SSH/SFTP link, last of all.
SSHSFTPLink g_sshLink;

// Plain flags, constant-initialised.

bool g_autologinDisabled = false;
int g_relogin = 0;
bool g_mainLoopRunning = false;
QTextCodec *g_localeCodec = nullptr;
