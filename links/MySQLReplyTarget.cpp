#include "links/MySQLReplyTarget.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

struct MySQLReplyTarget::Receiver
{
    QMutex mutex;
    QObject *object = nullptr;
};

MySQLReplyTarget::MySQLReplyTarget(QObject *receiverObject, const QString &slot)
    : receiver(std::make_shared<Receiver>())
    , slotName(slot.toUtf8())
{
    receiver->object = receiverObject;
    if (!receiverObject)
        return;
    receiverType = receiverObject->metaObject();
    const QByteArray signature = QMetaObject::normalizedSignature(slotName + "(QList<QStringList>,QString,int)");
    const int index = receiverType->indexOfMethod(signature.constData());
    if (index >= 0)
        replyMethod = receiverType->method(index);
    // Runs on the thread that deletes the receiver, before its pending events are discarded:
    // once it has run, no reply can be queued to the object any more.
    std::shared_ptr<Receiver> state = receiver;
    destroyedConnection = QObject::connect(receiverObject, &QObject::destroyed, [state]() {
        QMutexLocker lock(&state->mutex);
        state->object = nullptr;
    });
}

// The worker destroys the target after its reply, often while the receiver's thread destroys
// the receiver: taking the connection apart from here would call into the receiver mid-way
// through its destruction. It is taken apart on the receiver's own thread instead, and a
// receiver already gone has taken it with it.
MySQLReplyTarget::~MySQLReplyTarget()
{
    QMutexLocker lock(&receiver->mutex);
    QObject *object = receiver->object;
    if (!object)
        return;
    if (object->thread() == QThread::currentThread()) {
        QObject::disconnect(destroyedConnection);
        return;
    }
    // Queued while the lock holds the receiver's destruction before its destroyed() handler:
    // a receiver destroyed meanwhile discards the call with its other posted events.
    const QMetaObject::Connection connection = destroyedConnection;
    QMetaObject::invokeMethod(
        object, [connection] { QObject::disconnect(connection); }, Qt::QueuedConnection);
}

void MySQLReplyTarget::deliver(const QList<QStringList> &rows, const QString &error, int context) const
{
    QMutexLocker lock(&receiver->mutex);
    if (!receiver->object)
        return;
    const bool queued = replyMethod.isValid()
        && replyMethod.invoke(receiver->object, Qt::QueuedConnection, Q_ARG(QList<QStringList>, rows),
                              Q_ARG(QString, error), Q_ARG(int, context));
    if (!queued)
        qWarning() << "MySQLReplyTarget::deliver(): cannot call reply slot" << slotName.constData() << "of"
                   << receiverType->className();
}
