// The tests run under the event dispatcher the console runs (the framework's own, not glib's),
// on the GUI thread and on a worker thread alike.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QThread>

// Finds out which event dispatcher Qt gave a thread and fails if it is the glib one. One data row
// asks on the GUI thread with a label shown, the other inside a started QThread. Both branches
// fill the same two locals, which are checked once at the end with the class name as the failure
// text.
class EventDispatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void consolesDispatcher_data();
    void consolesDispatcher();
};

void EventDispatcherTest::consolesDispatcher_data()
{
    QTest::addColumn<bool>("worker");
    QTest::newRow("GUI thread, a widget shown") << false;
    QTest::newRow("worker thread") << true;
}

void EventDispatcherTest::consolesDispatcher()
{
    QFETCH(bool, worker);
    QByteArray className;
    // Starts as true, so a branch that never got to ask a dispatcher fails.
    bool glib = true;
    if (worker) {
        QThread thread;
        QObject probe;
        probe.moveToThread(&thread);
        thread.start();
        // The probe lives in the worker, so the lambda runs there and instance() gives that
        // thread's dispatcher. The blocking call makes sure the captured locals are written before
        // they are read.
        QMetaObject::invokeMethod(
            &probe,
            [&] {
                QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
                className = dispatcher->metaObject()->className();
                glib = dispatcher->inherits("QEventDispatcherGlib");
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        QVERIFY(thread.wait(5000));
    } else {
        QLabel label(QStringLiteral("Лог программы"));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        className = dispatcher->metaObject()->className();
        glib = dispatcher->inherits("QEventDispatcherGlib");
    }
    QVERIFY2(!glib, className.constData());
}

QTEST_MAIN(EventDispatcherTest)
#include "tst_event_dispatcher.moc"
