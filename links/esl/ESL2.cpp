#include "links/esl/ESL2.h"

#include <atomic>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QMetaMethod>

#include "links/esl/EslMessageReader.h"

// The process-wide client, made and deleted with the process objects of the login loop.
ESL2 *g_esl = nullptr;

namespace {

std::atomic<ESL2::DumpWriter> g_dumpWriter{nullptr};

// A body block up to this size is kept for the next message.
const int kKeptBodyCapacity = 64 * 1024;
const int kDumpHeadCapacity = 512;
// A message this big is followed by giving freed memory back to the system.
const qint64 kBigMessageSize = 4 * 1024 * 1024;
// Bytes that came this recently mean a message is still arriving.
const int kArrivingWithinMs = 1000;
const char kSubscriptionCommand[] =
    "event json PRESENCE_IN RELOADXML BACKGROUND_JOB MODULE_LOAD CUSTOM sofia::register sofia::expire "
    "sofia::unregister conference::maintenance alert::notify\n\n";

// The server reads a command up to its first blank line (carriage returns do not count), so
// a blank line anywhere but at the end would split the command in two.
bool hasBlankLineBeforeEnd(const QString &command)
{
    const int size = command.size();
    for (int i = command.indexOf(QLatin1Char('\n')); i >= 0; i = command.indexOf(QLatin1Char('\n'), i + 1)) {
        int next = i + 1;
        while (next < size && command.at(next) == QLatin1Char('\r'))
            ++next;
        if (next < size && command.at(next) == QLatin1Char('\n'))
            return next + 1 != size;
    }
    return false;
}

// Qt's connectToHost wants an IPv6 literal without its brackets.
QString hostForSocket(const QString &host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

ESL2::Message::~Message() = default;

void ESL2::Message::addHeaderLine(const QString &line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        headers.append(qMakePair(line, QString()));
        return;
    }
    addHeader(line.left(colon), line.mid(colon + 1).trimmed());
}

void ESL2::Message::addHeader(const QString &name, const QString &value)
{
    headers.append(qMakePair(name, value));

    const auto isName = [&name](QLatin1String wanted) {
        return name.size() == wanted.size() && (name == wanted || name.compare(wanted, Qt::CaseInsensitive) == 0);
    };
    if (isName(QLatin1String("Content-Type")))
        type = EslMessageReader::messageTypeOf(value);
    else if (isName(QLatin1String("Content-Length")))
        contentLength = EslMessageReader::contentLengthOf(value, &protocolError);
    else if (isName(QLatin1String("Reply-Text")))
        replyText = value;
}

void ESL2::Message::clear()
{
    // A usual message's list block is kept for the next one; a huge one is given back.
    if (headers.size() > 256)
        headers = QVector<QPair<QString, QString>>(); // clear() would keep the block
    else
        headers.erase(headers.begin(), headers.end());
    contentLength = 0;
    type = Unknown;
    // So is a usual body's block: a flood of events then costs no allocation per body.
    if (body.capacity() > kKeptBodyCapacity)
        body.clear();
    else
        body.resize(0);
    replyText.clear();
    protocolError.clear();
    if (receivedText.capacity() > kKeptBodyCapacity)
        receivedText.clear();
    else
        receivedText.resize(0);
    receivedLines = 0;
}

QByteArray ESL2::Message::toString() const
{
    QByteArray text = headerText();
    text += body;
    return text;
}

QByteArray ESL2::Message::headerText() const
{
    QByteArray text;
    appendHeaderText(&text);
    return text;
}

void ESL2::Message::appendHeaderText(QByteArray *text) const
{
    if (receivedLines == headers.size()) {
        *text += receivedText;
    } else {
        text->reserve(text->size() + headers.size() * 32 + 1);
        for (const auto &header : headers) {
            *text += header.first.toUtf8();
            *text += ": ";
            *text += header.second.toUtf8();
            *text += '\n';
        }
    }
    *text += '\n';
}

void ESL2::Message::addHeaderAsReceived(const QString &name, const QString &value, const char *line, int size)
{
    if (receivedLines == headers.size()) {
        receivedText.append(line, size);
        receivedText += '\n';
        ++receivedLines;
    }
    addHeader(name, value);
}

ESL2::ESL2()
    : reader(new EslMessageReader(lineBuffer, readingBody, message))
{
    qRegisterMetaType<ESL2::Event>("ESL2::Event");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    qRegisterMetaType<QPointer<QObject>>("QPointer<QObject>");

    // The timers are children of the link, named, so a test finds them to shorten them.
    const std::pair<QTimer *, const char *> timers[] = {{&requestTimer, "requestTimer"},
                                                        {&reconnectTimer, "reconnectTimer"},
                                                        {&connectedDelayTimer, "connectedDelayTimer"},
                                                        {&deadLinkTimer, "deadLinkTimer"},
                                                        {&releaseMemoryTimer, "releaseMemoryTimer"}};
    for (const auto &timer : timers) {
        timer.first->setParent(this);
        timer.first->setObjectName(QString::fromLatin1(timer.second));
    }
    requestTimer.setSingleShot(true);
    requestTimer.setInterval(5000);
    reconnectTimer.setSingleShot(true);
    reconnectTimer.setInterval(10000);
    connectedDelayTimer.setSingleShot(true);
    connectedDelayTimer.setInterval(500);
    deadLinkTimer.setSingleShot(true);
    deadLinkTimer.setInterval(30000);
    releaseMemoryTimer.setSingleShot(true);
    releaseMemoryTimer.setInterval(1000);

    connect(this, &ESL2::sigConnect, this, &ESL2::_connect, Qt::QueuedConnection);
    connect(this, &ESL2::sigSendRequest, this, &ESL2::request, Qt::QueuedConnection);
    connect(this, &ESL2::sigSendBatchRequest, this, &ESL2::batchRequest, Qt::QueuedConnection);
    connect(&socket, &QTcpSocket::connected, this, &ESL2::_connected);
    connect(&socket, &QTcpSocket::hostFound, this, &ESL2::hostFound);
    connect(&socket, &QTcpSocket::readyRead, this, &ESL2::readyRead);
    connect(&socket, &QTcpSocket::errorOccurred, this, &ESL2::socketError);
    connect(&requestTimer, &QTimer::timeout, this, &ESL2::reqTimeout);
    connect(&reconnectTimer, &QTimer::timeout, this, &ESL2::reconnectTimeout);
    connect(&connectedDelayTimer, &QTimer::timeout, this, &ESL2::connectedDelayTimeout);
    connect(&deadLinkTimer, &QTimer::timeout, this, &ESL2::deadLinkTimeout);
    connect(&releaseMemoryTimer, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
}

ESL2::~ESL2()
{
    reconnect();
    requestTimer.stop();
    reconnectTimer.stop();
    connectedDelayTimer.stop();
    deadLinkTimer.stop();
}

void ESL2::postRequest(const QString &command, QObject *receiver, const char *slotName, const QVariant &context)
{
    // Guarded here, in the caller's thread, while the caller still holds the receiver.
    emit sigSendRequest(command, QPointer<QObject>(receiver), QString::fromLatin1(slotName), context);
}

void ESL2::postCommand(const QString &command)
{
    emit sigSendRequest(command, QPointer<QObject>(), QString(), QVariant());
}

void ESL2::postBatchRequest(const QString &command, QObject *receiver, const char *slotName, const QVariant &context)
{
    emit sigSendBatchRequest(command, QPointer<QObject>(receiver), QString::fromLatin1(slotName), context);
}

void ESL2::closeConnection()
{
    resetLink(QStringLiteral("disconnect requested"));
    reconnectTimer.stop();
    connectedDelayTimer.stop();
}

void ESL2::_connect(QString host, int port, QString password)
{
    if (authenticated && host == this->host && port == this->port && password == this->password)
        return;
    this->host = host;
    this->port = port;
    this->password = password;
    reconnect();
    discardReadingState();
    // Unbuffered: a request goes straight to the wire, and a reply is read once, into a block
    // of this client's. A buffered socket would switch its write notifier on and off for
    // every request, each switch a wake-up of the event loop.
    socket.connectToHost(hostForSocket(host), quint16(port), QIODevice::ReadWrite | QIODevice::Unbuffered,
                         QAbstractSocket::AnyIPProtocol);
}

void ESL2::hostFound() {}

void ESL2::_connected() {}

void ESL2::socketError(QAbstractSocket::SocketError socketError)
{
    if (socketError == QAbstractSocket::TemporaryError)
        return;
    const QString text = socketErrorText(socketError);
    qWarning() << "ESL2::socketError():" << text;
    emit connectError(text);
    reconnect();
}

void ESL2::readyRead()
{
    // One read a notification: what is left in the system's buffer notifies again. The block
    // is kept, so a long message costs no allocation per read.
    lastBytes.start();
    if (readBlock.size() != readBlockSize)
        readBlock.resize(readBlockSize);
    const qint64 size = socket.read(readBlock.data(), readBlock.size());
    if (size < 0 || socket.state() != QAbstractSocket::ConnectedState) {
        // An unbuffered socket reports a closed or failed link only here.
        socketError(socket.error());
        return;
    }
    if (size <= 0)
        return;
    reader->feed(readBlock.constData(), size);
    for (;;) {
        switch (reader->next()) {
        case EslMessageReader::NeedBytes:
            return;
        case EslMessageReader::MessageRead:
            processMessage();
            break;
        case EslMessageReader::EventSkipped:
            dropEvent(reader->error());
            break;
        case EslMessageReader::StreamError:
            protocolError(reader->error());
            return;
        }
        // A message handler closed the link: the rest of the old stream is not read.
        if (socket.state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void ESL2::setDumpWriter(DumpWriter writer)
{
    g_dumpWriter = writer;
}

void ESL2::logReceivedMessage(bool bodyIsUtf8)
{
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    static const QByteArray prefix = QByteArrayLiteral("ESL2: message received:\n");
    const DumpWriter writer = g_dumpWriter;
    // The writer shows invalid bytes of the body as the debug stream would.
    if (writer) {
        // Its block is kept from message to message (reserved, so emptying it keeps it).
        if (dumpHead.capacity() < kDumpHeadCapacity || dumpHead.capacity() > kKeptBodyCapacity) {
            dumpHead = QByteArray();
            dumpHead.reserve(kDumpHeadCapacity);
        }
        dumpHead.resize(0);
        dumpHead += prefix;
        message.appendHeaderText(&dumpHead);
        writer(dumpHead, message.body, bodyIsUtf8);
        return;
    }
    const QByteArray text = message.toString();
    qDebug().noquote() << QString::fromLatin1(prefix) + QString::fromUtf8(text.constData(), text.size());
}

void ESL2::processMessage()
{
    // Read before its debug line, which then needs no check of the body: the fast reader logs
    // nothing, and what the slow one has to say follows the line as ever.
    Event event;
    const bool readFlat = message.type == EventJson && reader->readFlatEvent(&event);
    logReceivedMessage(readFlat);

    switch (message.type) {
    case AuthRequest:
        send_request(QStringLiteral("auth ") + password + QStringLiteral("\n\n"));
        break;
    case CommandReply:
        processReply();
        break;
    case EventJson:
        processJsonEvent(readFlat ? &event : nullptr);
        break;
    case EventPlain:
        qWarning() << "ESL2: Plain event format not supported";
        break;
    case EventXml:
        qWarning() << "ESL2: XML event format not supported";
        break;
    case RudeRejection:
        emit disconnected(QStringLiteral("Отказ в доступе к FreeSwitch: ") + reader->bodyText());
        reconnect();
        break;
    case Unknown:
    case DisconnectNotice:
        qWarning() << "ESL2::processMessage(): unknown message type";
        break;
    }
    finishMessage();
}

// The message has been handled: the reply timer and the memory learn of it.
void ESL2::finishMessage()
{
    if (message.contentLength >= kBigMessageSize)
        releaseMemoryLater();
    reader->finishMessage();
    if (replyBehindMessage) {
        // Still the same request (a new one clears the mark): its reply may follow now.
        replyBehindMessage = false;
        replyWaitedBehindMessage = true;
        if (requestInFlight && !connectionDead)
            requestTimer.start();
    }
}

// An event too big to handle: logged with its headers, and gone; the link stays.
void ESL2::dropEvent(const QString &reason)
{
    logReceivedMessage();
    qWarning().noquote() << "ESL2:" << reason;
    finishMessage();
}

bool ESL2::messageArriving() const
{
    return reader->hasPartialMessage() && lastBytes.isValid() && lastBytes.elapsed() < kArrivingWithinMs;
}

void ESL2::releaseMemoryLater()
{
    // Later: the receivers of the message's copies free them in their queued calls first.
    releaseMemoryTimer.start();
}

void ESL2::processReply()
{
    if (!requestInFlight) {
        qWarning() << "ESL2::processMessage(): unexpected command reply received";
        return;
    }
    requestInFlight = false;
    requestTimer.stop();
    deadLinkTimer.stop();
    if (connectionDead) {
        qWarning() << "ESL connection is alive";
        connectionDead = false;
        emit connectionIsDead(false);
    }
    if (!authenticated) {
        processAuthenticationReply();
        return;
    }

    const QString bodyText = reader->bodyText();
    if (replyReceiver) {
        const QString reply = bodyText.isEmpty() ? message.replyText : bodyText;
        deliverReply(replyReceiver, replySlot, reply, replyContext);
    } else if (replySlot.isEmpty() && bodyText.contains(QLatin1String("-ERR"))) {
        // A command; a request whose receiver is gone has its reply dropped.
        qWarning() << "ESL2:" << currentCommand << "returned error:" << bodyText;
    }
    dropReplyTarget();
    sendNextQueuedRequest();
}

void ESL2::processAuthenticationReply()
{
    if (message.replyText != QLatin1String("+OK accepted")) {
        emit disconnected(QStringLiteral("Ошибка аутентификации"));
        reconnect();
        return;
    }
    authenticated = true;
    emit connected();
    send_request(QString::fromLatin1(kSubscriptionCommand));
}

void ESL2::sendNextQueuedRequest()
{
    while (!requestInFlight && (!queue.isEmpty() || !batchQueue.isEmpty())) {
        const PendingRequest next = queue.isEmpty() ? batchQueue.dequeue() : queue.dequeue();
        takeReplyTarget(next.receiver, next.slotName, next.context);
        send_request(next.command);
    }
    if (!requestInFlight)
        requestTimer.start();
}

// readEvent: the event as the fast reader read it, or none.
void ESL2::processJsonEvent(Event *readEvent)
{
    if (readEvent) {
        dispatchEvent(*readEvent);
        return;
    }
    Event event;
    if (reader->readNonFlatEvent(&event))
        dispatchEvent(event);
}

void ESL2::dispatchEvent(const Event &event)
{
    emit this->event(event);
    const QString name = event.value(QStringLiteral("Event-Name"));
    if (name == QLatin1String("PRESENCE_IN")) {
        emit presence(event);
    } else if (name == QLatin1String("BACKGROUND_JOB")) {
        emit backgroundJob(event);
    } else if (name == QLatin1String("RELOADXML")) {
        emit connected();
    } else if (name == QLatin1String("MODULE_LOAD")) {
        if (event.value(QStringLiteral("key")) == QLatin1String("mod_sofia"))
            connectedDelayTimer.start();
    } else if (name == QLatin1String("CUSTOM")) {
        const QString subclass = event.value(QStringLiteral("Event-Subclass"));
        if (subclass == QLatin1String("sofia::register") || subclass == QLatin1String("sofia::unregister")
            || subclass == QLatin1String("sofia::expire"))
            emit registeredEvent(event);
        else if (subclass == QLatin1String("conference::maintenance") || subclass == QLatin1String("alert::notify"))
            emit conferenceEvent(event);
    } else {
        qWarning() << "ESL2: unknown event name:" << name;
    }
}

void ESL2::takeReplyTarget(const QPointer<QObject> &receiver, const QString &slotName, const QVariant &context)
{
    replyReceiver = receiver;
    replySlot = slotName;
    replyContext = context;
}

void ESL2::dropReplyTarget()
{
    replyReceiver = nullptr;
    replySlot.clear();
    replyContext = QVariant();
}

void ESL2::request(QString r, QPointer<QObject> obj, QString m, QVariant ctx)
{
    acceptRequest(queue, r, obj, m, ctx);
}

void ESL2::batchRequest(QString r, QPointer<QObject> obj, QString m, QVariant ctx)
{
    acceptRequest(batchQueue, r, obj, m, ctx);
}

void ESL2::acceptRequest(QQueue<PendingRequest> &waiting, const QString &r, const QPointer<QObject> &obj,
                         const QString &m, const QVariant &ctx)
{
    if (!authenticated) {
        if (obj)
            deliverReply(obj, m, QString(), ctx);
        return;
    }
    if (requestInFlight) {
        waiting.enqueue(PendingRequest{r, obj, m, ctx});
        return;
    }
    takeReplyTarget(obj, m, ctx);
    send_request(r);
    if (!requestInFlight)
        sendNextQueuedRequest();
}

void ESL2::send_request(const QString &command)
{
    if (requestInFlight) {
        qCritical() << "ESL2::send_request(): error: another request awaiting for response";
        return;
    }
    if (hasBlankLineBeforeEnd(command)) {
        qCritical() << "ESL2::send_request(): error: command holds a blank line before its end, not sent";
        if (replyReceiver)
            deliverReply(replyReceiver, replySlot, QString(), replyContext);
        dropReplyTarget();
        return;
    }
    currentCommand = command;
    replyBehindMessage = false;
    replyWaitedBehindMessage = false;
    requestTimer.stop();
    requestInFlight = true;
    // On the wire now (the socket is unbuffered), not after the rest of the pass: the reply
    // handlers and the log, this request's line first, run while the server answers.
    const bool written = socket.write(command.toUtf8()) >= 0;
    if (command.startsWith(QLatin1String("auth ")))
        qDebug().noquote() << "ESL2: sending request: \"auth **********\\n\\n\"";
    else if (QLoggingCategory::defaultCategory()->isDebugEnabled())
        qDebug().noquote() << QStringLiteral("ESL2: sending request: ") + quotedForDebug(command);
    if (!written) {
        // Reported as a failed buffered write would be: after this call, from the loop.
        const QAbstractSocket::SocketError error = socket.error();
        QTimer::singleShot(0, this, [this, error] { socketError(error); });
    }
    requestTimer.start();
}

QString ESL2::quotedForDebug(const QString &text)
{
    const QChar *const begin = text.constData();
    const QChar *const end = begin + text.size();
    QString quoted;
    quoted.reserve(text.size() + 8);
    quoted += QLatin1Char('"');
    // Plain runs are appended whole; only the characters between them are looked at one by one.
    const QChar *run = begin;
    for (const QChar *c = begin; c != end; ++c) {
        const ushort u = c->unicode();
        if (u >= 0x20 && u < 0x7f && u != '"' && u != '\\')
            continue;
        const char *escape = u == '\n' ? "\\n" : u == '\r' ? "\\r" : u == '\t' ? "\\t" : nullptr;
        if (!escape && u != '"' && u != '\\') {
            // Anything else as the debug stream itself writes it.
            QString escaped;
            QDebug(&escaped).nospace() << text;
            return escaped;
        }
        quoted.append(run, int(c - run));
        if (escape) {
            quoted += QLatin1String(escape);
        } else {
            quoted += QLatin1Char('\\');
            quoted += *c;
        }
        run = c + 1;
    }
    quoted.append(run, int(end - run));
    quoted += QLatin1Char('"');
    return quoted;
}

void ESL2::reqTimeout()
{
    if (!requestInFlight) {
        send_request(QStringLiteral("api version\n\n"));
        return;
    }
    if (connectionDead)
        return;
    // The server is busy sending a message (a big reply, or an event the reply is behind).
    if ((replyBehindMessage || !replyWaitedBehindMessage) && messageArriving()) {
        replyBehindMessage = true;
        requestTimer.start();
        return;
    }
    qWarning() << "ESL connection is dead";
    connectionDead = true;
    emit connectionIsDead(true);
    deadLinkTimer.start();
}

void ESL2::deadLinkTimeout()
{
    if (!connectionDead || !requestInFlight)
        return;
    qWarning().noquote() << QStringLiteral("ESL connection still dead after %1 s more, reconnecting")
                                .arg(deadLinkTimer.interval() / 1000.0);
    reconnect();
}

void ESL2::reconnectTimeout()
{
    if (!host.isEmpty() && !password.isEmpty())
        _connect(host, port, password);
}

void ESL2::connectedDelayTimeout()
{
    if (authenticated)
        emit connected();
}

void ESL2::reconnect(const QString &reason)
{
    resetLink(reason);
    reconnectTimer.start();
}

void ESL2::resetLink(const QString &reason)
{
    if (authenticated) {
        authenticated = false;
        requestTimer.stop();
        emit disconnected(reason);
        answerWaitingRequests(queue);
        answerWaitingRequests(batchQueue);
    }
    deadLinkTimer.stop();
    if (requestInFlight) {
        if (replyReceiver)
            deliverReply(replyReceiver, replySlot, QString(), replyContext);
        dropReplyTarget();
        requestInFlight = false;
        requestTimer.stop();
    }
    socket.abort();
    discardReadingState();
}

// Every waiting request gets its empty reply, in order; the queue ends empty.
void ESL2::answerWaitingRequests(QQueue<PendingRequest> &waiting)
{
    while (!waiting.isEmpty()) {
        const PendingRequest pending = waiting.dequeue();
        if (pending.receiver)
            deliverReply(pending.receiver, pending.slotName, QString(), pending.context);
    }
}

void ESL2::discardReadingState()
{
    reader->reset();
    replyBehindMessage = false;
}

// The stream cannot be trusted past this point: drop it as a failed socket is dropped.
void ESL2::protocolError(const QString &reason)
{
    qCritical().noquote() << "ESL2: protocol error, link reset:" << reason;
    reconnect();
}

void ESL2::deliverReply(QObject *receiver, const QString &slotName, const QString &reply, const QVariant &context)
{
    // Each class's reply slot is looked up once: a directory load delivers thousands of
    // replies a second, each on the way to the next request.
    thread_local QHash<QPair<const QMetaObject *, QString>, int> slotIndexes;
    const QMetaObject *type = receiver->metaObject();
    const auto key = qMakePair(type, slotName);
    auto found = slotIndexes.constFind(key);
    if (found == slotIndexes.cend()) {
        const QByteArray signature = slotName.toLatin1() + "(QString,QVariant)";
        found = slotIndexes.insert(key, type->indexOfMethod(QMetaObject::normalizedSignature(signature.constData())));
    }
    if (found.value() < 0) {
        // Refused with the framework's own warning.
        QMetaObject::invokeMethod(receiver, slotName.toLatin1().constData(), Qt::QueuedConnection,
                                  Q_ARG(QString, reply), Q_ARG(QVariant, context));
        return;
    }
    type->method(found.value()).invoke(receiver, Qt::QueuedConnection, Q_ARG(QString, reply), Q_ARG(QVariant, context));
}

QString ESL2::socketErrorText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("connection closed by remote host");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("socker access error");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("no resources");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("operation timed out");
    case QAbstractSocket::DatagramTooLargeError:
        return QStringLiteral("datagram too large");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network error");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("address in user");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("socket address not available");
    case QAbstractSocket::UnsupportedSocketOperationError:
        return QStringLiteral("unsupported socket operation");
    case QAbstractSocket::UnfinishedSocketOperationError:
        return QStringLiteral("unfinished socket operation");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("proxy authentication required");
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("SSL handshake failed");
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QStringLiteral("proxy connection refused");
    case QAbstractSocket::ProxyConnectionClosedError:
        return QStringLiteral("proxy connection closed");
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QStringLiteral("proxy connection timeout");
    case QAbstractSocket::ProxyNotFoundError:
        return QStringLiteral("proxy not found");
    case QAbstractSocket::ProxyProtocolError:
        return QStringLiteral("proxy protocol error");
    case QAbstractSocket::OperationError:
        return QStringLiteral("operation error (wrong state)");
    case QAbstractSocket::SslInternalError:
        return QStringLiteral("SSL internal error");
    case QAbstractSocket::SslInvalidUserDataError:
        return QStringLiteral("SSL invalid user data");
    default:
        return QStringLiteral("unknown error");
    }
}
