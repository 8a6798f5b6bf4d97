#include "app/wiring/MainRoutine.h"

#include <libssh/libssh.h>
#include <pjlib.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <QApplication>
#include <QBrush>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPalette>
#include <QTextCodec>

#include "app/wiring/EventDispatcherChoice.h"
#include "app/wiring/EventFilter.h"
#include "app/Globals.h"
#include "app/wiring/LoginLoop.h"
#include "app/wiring/TerminationSignals.h"
#include "app/SingleInstanceCheck.h"
#include "app/StyleSheet.h"
#include "app/XMLConfig.h"

namespace {

const char *const kApplicationName = "TZ83-Dispatcher-943";

// Reads the options into the flags; returns whether "exclusive" was given. Help, version
// and an unknown option end the process here, with the parser's own exit codes.
bool parseCommandLine(const QApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(kApplicationName));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption disableAutologin(QStringList{QStringLiteral("n"), QStringLiteral("disable-autologin")},
                                              QStringLiteral("Disable autologin"));
    const QCommandLineOption exclusive(
        QStringList{QStringLiteral("e"), QStringLiteral("exclusive")},
        QStringLiteral("Start in exclusive mode: if another instance of the application is running, "
                       "show warning dialog then exit"));
    parser.addOption(disableAutologin);
    parser.addOption(exclusive);
    parser.process(app);
    g_autologinDisabled = parser.isSet(disableAutologin);
    return parser.isSet(exclusive);
}

// LANG names the locale's codec after its first dot, as in "ru_RU.UTF-8".
void chooseLocaleCodec()
{
    const QByteArray lang = qgetenv("LANG");
    const int dot = lang.indexOf('.');
    if (dot < 0)
        return;
    if (QTextCodec *codec = QTextCodec::codecForName(lang.mid(dot + 1)))
        QTextCodec::setCodecForLocale(codec);
}

void showAlreadyRunning()
{
    QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("Уже запущен другой экземпляр приложения"),
                    QMessageBox::Ok);
    box.exec();
}

void setSolidWindowBrush(QApplication &app)
{
    QPalette palette = app.palette();
    palette.setBrush(QPalette::Active, QPalette::Window,
                     QBrush(palette.color(QPalette::Active, QPalette::Window), Qt::SolidPattern));
    app.setPalette(palette);
}

// The process holds the login's passwords in clear text: no core file gets them, and no other
// process of the same user may read its memory.
void markNotDumpable()
{
#ifdef __linux__
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        qWarning("mainRoutine(): the process cannot be marked as not dumpable");
#endif
}

} // namespace

int mainRoutine(int argc, char *argv[])
{
    markNotDumpable();
    chooseEventDispatcher();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QLatin1String(kApplicationName));
    TerminationSignals terminationSignals;

    const bool exclusive = parseCommandLine(app);
    chooseLocaleCodec();

    SingleInstanceCheck instances;
    if (instances.otherInstanceRunning() && exclusive) {
        showAlreadyRunning();
        return 1;
    }

    g_localeCodec = QTextCodec::codecForLocale();

    EventFilter eventFilter;

    pj_init();
    ssh_init();

    setSolidWindowBrush(app);
    app.setStyleSheet(QString::fromUtf8(styleSheetText()));

    g_config.load();

    return runLoginLoop(app, eventFilter);
}
