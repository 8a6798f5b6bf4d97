#include "links/MySQLReplyTarget.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>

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
    // Runs on the thread that deletes the receiver, before its pending events are discarded:
    // once it has run, no reply can be queued to the object any more.
    std::shared_ptr<Receiver> state = receiver;
    destroyedConnection = QObject::connect(receiverObject, &QObject::destroyed, [state]() {
        QMutexLocker lock(&state->mutex);
        state->object = nullptr;
    });
}

MySQLReplyTarget::~MySQLReplyTarget()
{
    QObject::disconnect(destroyedConnection);
}

void MySQLReplyTarget::deliver(const QList<QStringList> &rows, const QString &error, int context) const
{
    QMutexLocker lock(&receiver->mutex);
    if (!receiver->object)
        return;
    const bool queued = QMetaObject::invokeMethod(receiver->object, slotName.constData(), Qt::QueuedConnection,
                                                  Q_ARG(QList<QStringList>, rows), Q_ARG(QString, error),
                                                  Q_ARG(int, context));
    if (!queued)
        qWarning() << "MySQLReplyTarget::deliver(): cannot call reply slot" << slotName.constData() << "of"
                   << receiver->object->metaObject()->className();
}
