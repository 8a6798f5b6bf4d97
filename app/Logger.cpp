#include "app/Logger.h"

#include <cstring>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPair>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QVector>

#include "app/LogFailureNotifier.h"
#include "app/LogLineFormat.h"
#include "app/LogStderrSink.h"

namespace {

// A body this big is kept as a piece of its own rather than copied into the pending bytes.
const int kBigBody = 64 * 1024;

// The logger whose write() the current thread is inside: a message raised there must not
// be written into the same log again.
thread_local const Logger *t_loggerInWrite = nullptr;

// The thread that made the first logger: the static objects are made on the GUI thread.
// A plain pointer, constant-initialised: set by a logger made before this file's own
// dynamic initialisation, it must not be reset by it.
Qt::HANDLE g_guiThread = nullptr;

// Whether g_debugLog is constructed and not yet being destroyed. Constant-initialised, so that
// a thread started before the loggers (the database worker) reads it safely: the message
// handler writes into the debug log only while it is set.
std::atomic<bool> g_debugLogUsable{false};

bool stderrTakesUtf8(QTextCodec *codec)
{
    return !codec || codec->mibEnum() == 106;
}

// The file's lines as readLine() gives them (each up to its line feed, and a last one without),
// newest first, each cut at a zero byte and trimmed. One pass from the last line to the first:
// a big log loads in linear time.
QString newestFirst(const QByteArray &bytes)
{
    QVector<QPair<int, int>> lines;
    for (int start = 0; start < bytes.size();) {
        const int lineFeed = bytes.indexOf('\n', start);
        const int stop = lineFeed < 0 ? bytes.size() : lineFeed;
        lines.append(qMakePair(start, stop));
        start = stop + 1;
    }
    QString text;
    text.reserve(bytes.size() + lines.size());
    for (int i = lines.size() - 1; i >= 0; --i) {
        const char *line = bytes.constData() + lines.at(i).first;
        int size = lines.at(i).second - lines.at(i).first;
        if (const void *zero = std::memchr(line, 0, size_t(size)))
            size = int(static_cast<const char *>(zero) - line);
        text += QString::fromUtf8(line, size).trimmed();
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace

Logger::Logger(const QByteArray &fileName, int minLevel)
    : handOver([this](LogPendingBlock::Batch &batch, qint64 dropped) { writeBatch(batch, dropped); },
               [this](qint64 linesLost) { LogStderrSink::shared().write(fileSink.writeClosingNote(linesLost)); })
    , file(fileSink.namedFile())
    , fileName(fileName.isEmpty() ? QByteArray(LogFileSink::mainLogName) : fileName)
    , minLevel(minLevel)
{
    if (!g_guiThread)
        g_guiThread = QThread::currentThreadId();
    LogFatalSignalWriter::installHandlers();
    LogFailureNotifier::instance(); // made on this thread, which runs its queued reports
    fileSink.open(this->fileName);
    LogFatalSignalWriter::watch(&frozen);
    ready = true;
    // Framework messages go to the debug log from here on; until now, to the default output.
    if (this == &g_debugLog) {
        g_debugLogUsable.store(true, std::memory_order_release);
        qInstallMessageHandler(logMessageHandler);
    }
}

Logger::~Logger()
{
    // The handler writes into the debug log: no late message may reach it once it is gone.
    if (this == &g_debugLog) {
        qInstallMessageHandler(nullptr);
        g_debugLogUsable.store(false, std::memory_order_release);
    }
    ready = false;
    handOver.beginClosing();
    const bool flusherEnded = handOver.stop();
    // The path is read once the flusher has stopped or timed out, as it may reopen the file
    // while closing.
    if (!flusherEnded)
        LogStderrSink::shared().write(LogLineFormat::noteLine(
            QStringLiteral("Logger: %1 takes no lines; the process ends without its last lines").arg(fileSink.path())));
    QObject::disconnect(passWatch);
    LogFatalSignalWriter::forget(&frozen);
    if (fileSink.failing())
        LogFailureNotifier::instance()->reportClosed(fileSink.path());
    handOver.close();
    if (!flusherEnded) {
        fileSink.abandon();
        return;
    }
    fileSink.close();
}

void Logger::write(int level, const QString &text)
{
    if (!ready || level < minLevel)
        return;
    append(level, text.toUtf8(), &text);
}

void Logger::writeUtf8(int level, const QByteArray &text)
{
    if (!ready || level < minLevel)
        return;
    append(level, text, nullptr);
}

void Logger::writeUtf8(int level, const QByteArray &head, const QByteArray &body, bool bodyIsUtf8)
{
    if (!ready || level < minLevel)
        return;
    if (body.size() >= kBigBody && !view) {
        append(level, head, nullptr, &body);
        return;
    }
    const QByteArray checkedBody = bodyIsUtf8 ? body : LogLineFormat::validUtf8(body);
    // Where both streams take UTF-8 the two parts are copied once, into the pending bytes.
    if (view || !stderrTakesUtf8(QTextCodec::codecForLocale())) {
        append(level, head + checkedBody, nullptr);
        return;
    }
    append(level, head, nullptr, nullptr, &checkedBody);
}

// text: the same line as utf8, when the caller has it. body: the rest of the line, kept as
// a piece (no view then). tail: the rest of the line, valid UTF-8, when both streams take
// UTF-8 and there is no view.
void Logger::append(int level, const QByteArray &utf8, const QString *text, const QByteArray *body,
                    const QByteArray *tail)
{
    const Logger *outer = t_loggerInWrite;
    t_loggerInWrite = this;

    QTextCodec *stderrCodec = QTextCodec::codecForLocale();
    const bool mirrored = stderrTakesUtf8(stderrCodec);
    QString decoded;
    if ((!mirrored || view) && !text) {
        decoded = QString::fromUtf8(utf8);
        text = &decoded;
    }
    const bool later = deferToLater(level);
    const LogPendingBlock::Line line{level, utf8, text, body, tail, stderrCodec, mirrored};
    QByteArray viewStamp;
    const quint64 number = handOver.append(line, later, maxPendingBytes, view ? &viewStamp : nullptr);
    if (number && !later)
        handOver.waitWritten(number);

    if (view && !viewStamp.isEmpty())
        prependToView(QString::fromLatin1(viewStamp) + QString::fromLatin1(LogLineFormat::levelTag(level)) + *text
                      + QLatin1Char('\n'));
    t_loggerInWrite = outer;
}

// On the flusher: first to the file, then to stderr. A fatal signal meanwhile finds the
// flusher stopped between two writes, with what is left of the lines in the file sink.
void Logger::writeBatch(LogPendingBlock::Batch &batch, qint64 dropped)
{
    fileSink.take(batch, dropped);
    handOver.checkpoint();
    const int fd = fileSink.write(handOver.closingDeadline(), [this] { handOver.checkpoint(); });
    handOver.checkpoint();
    writeStderr(batch, dropped);
    handOver.checkpoint();
    if (fd >= 0)
        fileSink.rotateIfTooBig(maxFileSize);
    // The big pieces are freed here, off the GUI thread.
    fileSink.clearTaken();
    batch.filePieces.clear();
    batch.stderrPieces.clear();
}

// The pieces in their final form, once: stderr may take the file's bytes.
void Logger::writeStderr(const LogPendingBlock::Batch &batch, qint64 dropped)
{
    LogStderrSink &out = LogStderrSink::shared();
    const QVector<QByteArray> &fileParts = fileSink.inFlight().parts;
    if (batch.mirrored) {
        for (const QByteArray &bytes : fileParts)
            out.write(bytes);
        return;
    }
    for (const LogPendingBlock::Piece &piece : batch.stderrPieces)
        out.write(LogPendingBlock::pieceBytes(piece));
    out.write(batch.stderrBytes);
    if (dropped)
        out.write(fileParts.last());
}

// True when the line can wait for the end of the event-loop pass or the flusher. The GUI
// thread's warnings wait too: a flood of them would otherwise cost two writes each, and a
// pass that hangs has them written by the flusher.
bool Logger::deferToLater(int level)
{
    if (QThread::currentThreadId() != g_guiThread)
        return level < Warning;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || application->thread()->loopLevel() == 0)
        return false;
    watchEventLoop();
    return true;
}

// Writes the collected lines out each time the GUI thread's loop has run what was due.
void Logger::watchEventLoop()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher == watchedDispatcher)
        return;
    QObject::disconnect(passWatch);
    watchedDispatcher = dispatcher;
    passWatch = QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [this] { endOfPass(); }, Qt::DirectConnection);
}

void Logger::endOfPass()
{
    if (t_loggerInWrite == this)
        return;
    handOver.endOfPass();
}

void Logger::flush()
{
    if (t_loggerInWrite == this)
        return;
    handOver.flush();
}

// Inserted in front rather than by replacing the whole text: after a big day's log has been
// loaded, each new line would otherwise copy all of it again.
void Logger::prependToView(const QString &line)
{
    QScrollBar *scrollBar = view->verticalScrollBar();
    const int position = scrollBar->value();
    QTextDocument *document = view->document();
    if (document->isUndoRedoEnabled())
        document->setUndoRedoEnabled(false); // a read-only pane: no history to keep
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line);
    // The plain-text view scrolls by lines: one line more keeps a reader who scrolled down
    // on the same text; at the top the new line shows.
    scrollBar->setValue(position != 0 ? position + 1 : 0);
}

// The file is read through the logger's own descriptor, not opened again by its name.
bool Logger::loadView()
{
    // A failure told before the pane existed is told again to it.
    if (view)
        LogFailureNotifier::instance()->viewAttached();
    flush();
    QByteArray bytes;
    if (!view || !fileSink.readAll(bytes))
        return false;
    view->setPlainText(newestFirst(bytes));
    return true;
}

void Logger::writePendingOnFatalSignal(int signalNumber)
{
    LogFatalSignalWriter::writePending(signalNumber);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_loggerInWrite == &g_debugLog || !g_debugLogUsable.load(std::memory_order_acquire))
        return;
    switch (type) {
    case QtDebugMsg:
        g_debugLog.write(Logger::Debug, message);
        break;
    case QtInfoMsg:
        g_debugLog.write(Logger::Info, message);
        break;
    case QtWarningMsg:
        g_debugLog.write(Logger::Warning, message);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        g_debugLog.write(Logger::Error, message);
        break;
    }
}
