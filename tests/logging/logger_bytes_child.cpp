// Writes one fixed sequence of lines into its logs, then dies in the way its argument names
// (segv|term|fatal), with its last lines still collected; a second argument names the locale's
// codec, as the console takes it from LANG (stderr then gets bytes of its own).
//   logger_bytes_child segv|term|fatal [CODEC]
// Every step waits for the one before to be written, so that the bytes each log and stderr
// get are the same from run to run:
// - lines of every level and kind (text, UTF-8, a head with a small or a big body, valid or not),
//   in the child's own log, the main log and, through the framework, the debug log;
// - lines of a worker between lines of the GUI thread;
// - a log moved aside twice for its size;
// - a flood of a log on a FIFO held full: lines dropped, warnings kept, then the FIFO read
//   (what it got is left in "flood.bytes");
// - lines of an event-loop pass and of a worker, cut short by the signal.

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTextCodec>
#include <QTimer>

#include "app/Logger.h"

namespace {

const QByteArray kInvalidBody("a\xD0 b\xFF\xC0\xAF c\xE2\x82");

QByteArray bigBody(char fill, const QByteArray &middle)
{
    return QByteArray(40 * 1024, fill) + middle + QByteArray(40 * 1024, fill);
}

void writeEveryKind(Logger &log)
{
    for (int level = Logger::Debug; level <= Logger::Error; ++level)
        log.write(level, QStringLiteral("level %1").arg(level));
    log.write(9, QStringLiteral("a level without a tag"));
    log.write(Logger::Info, QString::fromUtf8("Диспетчер: вход\nвторая строка") + QChar(0) + QStringLiteral("tail"));
    log.writeUtf8(Logger::Debug, QStringLiteral("UTF-8 as it is: Пост").toUtf8());
    const QByteArray head("ESL2: message received:\nContent-Type: api/response\n\n");
    log.writeUtf8(Logger::Debug, head, QStringLiteral("{\"Имя\":\"Пост\"}").toUtf8(), true);
    log.writeUtf8(Logger::Debug, head, kInvalidBody);
    log.writeUtf8(Logger::Debug, head, bigBody('b', "x\xD0y\xFE\xED\xA0\x80"));
    log.writeUtf8(Logger::Debug, head, bigBody('c', "\xEF\xBB\xBF"), true);
}

void writeFromWorker(Logger &log, const QString &prefix)
{
    std::thread worker([&log, prefix] {
        for (int i = 0; i < 5; ++i)
            log.write(Logger::Debug, prefix + QStringLiteral(" worker line %1").arg(i));
        log.write(Logger::Warning, prefix + QStringLiteral(" worker warning"));
    });
    worker.join();
}

void rotate()
{
    Logger log("logs/rotating.log", Logger::Debug);
    log.maxFileSize = 400;
    for (int i = 0; i < 12; ++i)
        log.write(Logger::Info, QStringLiteral("rotating line %1 ").arg(i, 2, 10, QLatin1Char('0')) + QString(40, 'r'));
}

QString floodPath()
{
    return QStringLiteral("logs/flood") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral(".log");
}

// A FIFO with its reading end open here and full to the last byte: a writer's next byte waits.
int fullFifo(qint64 *filled)
{
    const QByteArray path = QFile::encodeName(floodPath());
    ::mkfifo(path.constData(), 0600);
    const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    *filled = 0;
    while (::write(writer, "f", 1) == 1)
        ++*filled;
    ::close(writer);
    return reader;
}

// Everything the FIFO gets after the filler, until its last writer has gone.
QByteArray readFifo(int fd, qint64 filler, std::atomic<bool> *noteSeen)
{
    QByteArray received;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0) {
            pollfd in = {fd, POLLIN, 0};
            ::poll(&in, 1, 5);
            continue;
        }
        received.append(chunk, int(n));
        if (!*noteSeen && received.contains(" lines dropped"))
            *noteSeen = true;
    }
    return received.mid(int(filler));
}

void flood()
{
    qint64 filler = 0;
    const int fifo = fullFifo(&filler);
    auto log = std::make_unique<Logger>("logs/flood.log", Logger::Debug);
    log->maxPendingBytes = 1000;
    // Taken by the flusher, which then waits for room; this one waits for it once.
    log->write(Logger::Debug, QStringLiteral("flood first line"));
    QThread::msleep(100);
    for (int i = 1; i <= 60; ++i) {
        log->write(Logger::Debug, QStringLiteral("flood line %1 ").arg(i) + QString(40, 'l'));
        if (i % 10 == 0)
            log->write(Logger::Warning, QStringLiteral("flood warning %1").arg(i / 10));
    }
    std::atomic<bool> noteSeen{false};
    QByteArray received;
    std::thread reader([&] { received = readFifo(fifo, filler, &noteSeen); });
    while (!noteSeen)
        QThread::msleep(5);
    log->write(Logger::Info, QStringLiteral("after the flood"));
    log.reset();
    reader.join();
    ::close(fifo);
    QFile out(QStringLiteral("flood.bytes"));
    if (out.open(QIODevice::WriteOnly))
        out.write(received);
}

void die(const QByteArray &mode)
{
    if (mode == "segv") {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    } else if (mode == "term") {
        raise(SIGTERM);
    } else {
        qFatal("fatal message");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("term");
    if (argc > 2)
        QTextCodec::setCodecForLocale(QTextCodec::codecForName(argv[2]));
    static Logger log("logs/child.log", Logger::Debug);
    writeEveryKind(log);
    g_mainLog.write(Logger::Debug, QStringLiteral("below the main log's level"));
    g_mainLog.write(Logger::Info, QString::fromUtf8("Лог программы: строка"));
    qDebug("a framework message %d", 1);
    qWarning("a framework warning");
    writeFromWorker(log, QStringLiteral("first"));
    log.write(Logger::Info, QStringLiteral("after the worker"));
    rotate();
    flood();
    QTimer::singleShot(0, [&mode] {
        for (int i = 0; i < 5; ++i)
            log.write(Logger::Debug, QStringLiteral("pass line %1").arg(i));
        writeFromWorker(log, QStringLiteral("last"));
        log.writeUtf8(Logger::Debug, QByteArray("ESL2: message received:\n"), bigBody('d', "-"));
        g_mainLog.write(Logger::Warning, QStringLiteral("last main line"));
        log.write(Logger::Info, QStringLiteral("last line"));
        die(mode);
    });
    return app.exec();
}
