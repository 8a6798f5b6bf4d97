// The console's real main routine, with a stand-in user: every message box that opens is
// reported on stdout ("message box: icon=<n> modal=<0|1> text=<text>") and answered with
// Enter, its default button, as a person would. The exit code is the main routine's.

#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/wiring/MainRoutine.h"

namespace {

void answerMessageBoxes()
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        std::printf("message box: icon=%d modal=%d text=%s\n", int(box->icon()), int(box->isModal()),
                    box->text().toUtf8().constData());
        std::fflush(stdout);
        QTest::keyClick(box, Qt::Key_Return);
    });
    timer->start(50);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(answerMessageBoxes)

int main(int argc, char *argv[])
{
    return mainRoutine(argc, argv);
}
