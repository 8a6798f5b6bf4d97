#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QStringList>

class QObject;

// Where the answer of one query goes: a receiver and the name of its reply slot. Made on the
// receiver's thread when the query is posted, delivered from the database worker thread.
// A plain guarded pointer cannot be checked safely from another thread, so the receiver's
// destruction is tracked under a lock that delivery holds while it queues the call.
class MySQLReplyTarget
{
public:
    MySQLReplyTarget(QObject *receiver, const QString &slotName);
    ~MySQLReplyTarget();
    MySQLReplyTarget(const MySQLReplyTarget &) = delete;
    MySQLReplyTarget &operator=(const MySQLReplyTarget &) = delete;

    // Queues the reply slot with the result; does nothing when the receiver is gone.
    void deliver(const QList<QStringList> &rows, const QString &error, int context) const;

private:
    struct Receiver;

    std::shared_ptr<Receiver> receiver;
    QByteArray slotName;
    // Looked up while the receiver is whole: delivery makes no call into the receiver, which
    // may be half-way through its destruction on its own thread.
    const QMetaObject *receiverType = nullptr;
    QMetaMethod replyMethod;
    QMetaObject::Connection destroyedConnection;
};
