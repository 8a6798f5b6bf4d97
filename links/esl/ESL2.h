#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include <memory>

#include "links/esl/EslRequests.h"

class EslMessageReader;

// The client of the FreeSWITCH Event Socket: one TCP link that authenticates, subscribes to
// the console's events, carries one request at a time and keeps itself alive (keep-alive
// probe, dead-link report, reconnect every 10 s). Waiting requests stand in two FIFO queues:
// the usual one, and behind it the batch queue of long runs of requests (the directory
// load's thousands) that may wait for everything else. The bytes it reads become messages in
// an EslMessageReader.
class ESL2 : public QObject, public EslRequests
{
    Q_OBJECT

public:
    // Kind of a received message, from its "Content-Type" header.
    enum MessageType {
        Unknown = 0,
        AuthRequest = 1,
        DisconnectNotice = 2,
        CommandReply = 3, // "command/reply" and "api/response"
        EventPlain = 4,
        EventXml = 5,
        EventJson = 6,
        RudeRejection = 7
    };

    // Bounds of one received message, well above the largest real reply (a big server's
    // user list or conference list is a few MB). Past them the stream is a protocol error.
    static const qint32 maxBodySize = 64 * 1024 * 1024;
    static const qint64 maxHeaderBlockSize = 1024 * 1024;
    // A real event is a few KB with a few hundred members. One far bigger is dropped with a
    // warning (its bytes read past, the link kept): handling it would stall the window.
    static const qint32 maxEventBodySize = 4 * 1024 * 1024;
    static const int maxEventMembers = 10000;

    // One received message: headers in arrival order, the body, and the fields the client needs.
    class Message
    {
    public:
        virtual ~Message();

        void addHeaderLine(const QString &line);
        // A header already split at its colon, the value trimmed.
        void addHeader(const QString &name, const QString &value);
        void clear();
        QByteArray toString() const;
        // The header lines and the blank line after them.
        QByteArray headerText() const;
        void appendHeaderText(QByteArray *text) const;
        // A header whose line arrived as name, colon, space, value: the line is kept as it came
        // and headerText() needs no rebuilding while every line is of that form.
        void addHeaderAsReceived(const QString &name, const QString &value, const char *line, int size);

        QVector<QPair<QString, QString>> headers;
        qint32 contentLength = 0;
        MessageType type = Unknown;
        QByteArray body;
        QString replyText;
        // Set by a "Content-Length" that is not a decimal number up to maxBodySize.
        QString protocolError;

    private:
        // The lines of the first receivedLines headers, as received.
        QByteArray receivedText;
        int receivedLines = 0;
    };

    // One event: every string member of the event's JSON object under its name ("_body" included).
    typedef QMap<QString, QString> Event;

    struct PendingRequest
    {
        QString command;
        QPointer<QObject> receiver;
        QString slotName;
        QVariant context;
    };

    // Takes the debug line of each received message, instead of the framework's debug stream
    // (which would convert a message of any size several times): head is the line up to the
    // body, in UTF-8; body is the body's bytes as received, shared, not copied; bodyIsUtf8 when
    // the body is known to be valid UTF-8 (a JSON event already read). Set once, by the process
    // objects, to the debug log's own writer.
    typedef void (*DumpWriter)(const QByteArray &head, const QByteArray &body, bool bodyIsUtf8);
    static void setDumpWriter(DumpWriter writer);
    // A text as the framework's debug stream quotes it, built directly for the usual text
    // (printable ASCII and line breaks): debug lines of commands and events are written
    // thousands of times a second.
    static QString quotedForDebug(const QString &text);

    ESL2();
    ~ESL2() override;

    // Safe from any thread. The reply arrives as a queued call of receiver's slot
    // slotName(QString reply, QVariant context); an empty reply means that no answer came.
    // The receiver is guarded from this call on: once it is destroyed its reply is dropped.
    void postRequest(const QString &command, QObject *receiver, const char *slotName,
                     const QVariant &context = QVariant()) override;
    // A command without reply; a reply body holding "-ERR" is only logged.
    void postCommand(const QString &command) override;
    // A request of a long batch: it goes out after every waiting request posted with
    // postRequest or postCommand, those posted after it too; batch requests keep their own
    // order. The reply arrives as for postRequest.
    void postBatchRequest(const QString &command, QObject *receiver, const char *slotName,
                          const QVariant &context = QVariant());
    void closeConnection();

signals:
    void connected();
    void connectionIsDead(bool dead);
    void connectError(QString error);
    void disconnected(QString reason);
    void sigConnect(QString host, int port, QString password);
    // The receiver travels guarded: it may be destroyed before the queued call runs.
    void sigSendRequest(QString request, QPointer<QObject> obj, QString method, QVariant ctx);
    void event(const ESL2::Event &event);
    void presence(const ESL2::Event &event);
    void backgroundJob(const ESL2::Event &event);
    void registeredEvent(const ESL2::Event &event);
    void conferenceEvent(const ESL2::Event &event);
    void sigSendBatchRequest(QString request, QPointer<QObject> obj, QString method, QVariant ctx);

private slots:
    void _connect(QString host, int port, QString password);
    void hostFound();
    void _connected();
    void socketError(QAbstractSocket::SocketError socketError);
    void readyRead();
    void request(QString r, QPointer<QObject> obj, QString m, QVariant ctx);
    void batchRequest(QString r, QPointer<QObject> obj, QString m, QVariant ctx);
    void reqTimeout();
    void reconnectTimeout();
    void connectedDelayTimeout();
    void deadLinkTimeout();

private:
    void send_request(const QString &command);
    void logReceivedMessage(bool bodyIsUtf8 = false);
    void processMessage();
    void processReply();
    void processAuthenticationReply();
    void processJsonEvent(Event *readEvent);
    void dispatchEvent(const Event &event);
    void sendNextQueuedRequest();
    void acceptRequest(QQueue<PendingRequest> &waiting, const QString &r, const QPointer<QObject> &obj,
                       const QString &m, const QVariant &ctx);
    void answerWaitingRequests(QQueue<PendingRequest> &waiting);
    void takeReplyTarget(const QPointer<QObject> &receiver, const QString &slotName, const QVariant &context);
    void dropReplyTarget();
    void finishMessage();
    void dropEvent(const QString &reason);
    bool messageArriving() const;
    void releaseMemoryLater();
    void reconnect(const QString &reason = QStringLiteral("reconnect requested"));
    void resetLink(const QString &reason);
    void discardReadingState();
    void protocolError(const QString &reason);
    static void deliverReply(QObject *receiver, const QString &slotName, const QString &reply, const QVariant &context);
    static QString socketErrorText(QAbstractSocket::SocketError error);

    bool authenticated = false;
    bool connectionDead = false;
    bool requestInFlight = false;
    QString currentCommand;
    QPointer<QObject> replyReceiver;
    QString replySlot;
    QVariant replyContext;
    QString host;
    int port = 0;
    QString password;
    QTcpSocket socket;
    QTimer requestTimer;
    QTimer reconnectTimer;
    QTimer connectedDelayTimer;
    // A link reported dead for this long more is reset: a half-open connection or a frozen
    // server recovers without the dispatcher's help.
    QTimer deadLinkTimer;
    // The reply timer ran out while a message was arriving: the reply may be behind it. It
    // gets its full interval again once that message is through, once per request.
    bool replyBehindMessage = false;
    bool replyWaitedBehindMessage = false;
    QElapsedTimer lastBytes;
    // A big message leaves freed memory that the allocator keeps unless told.
    QTimer releaseMemoryTimer;
    // Received bytes, read into this block: as big as a read the system hands over at once.
    static const int readBlockSize = 64 * 1024;
    QByteArray readBlock;
    QByteArray lineBuffer;
    bool readingBody = false;
    // The head of a received message's debug line.
    QByteArray dumpHead;
    Message message;
    // Reads into the three members above.
    const std::unique_ptr<EslMessageReader> reader;
    QQueue<PendingRequest> queue;
    // Served only while queue is empty.
    QQueue<PendingRequest> batchQueue;
};

extern ESL2 *g_esl;
