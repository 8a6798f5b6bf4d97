// The bytes that every log file and stderr get over the fixed run of logger_bytes_child (lines
// of every kind, a move aside for size, a flood with drops, the end by a fatal signal), against
// the bytes recorded in logged_bytes/. Time stamps and dates are masked, and long runs of one byte
// are written as a count. With TZ83_RECORD_LOGGED_BYTES set to a folder, what the run gave is
// written there instead of being compared.

#include <csignal>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every time stamp at the start of a line, and the date in a file's name, masked.
QByteArray masked(QByteArray bytes)
{
    static const QRegularExpression stamp("(^|\n)\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    bytes.replace(today.toLatin1(), "DATE");
    // Latin-1 keeps every byte as one character, so the match works on any bytes.
    return QString::fromLatin1(bytes.constData(), bytes.size()).replace(stamp, "\\1YYYY.MM.DD hh:mm:ss.zzz ").toLatin1();
}

// A run of more than 32 equal bytes as "{N*c}", so that a recording stays small and readable.
QByteArray shortened(const QByteArray &bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes.size();) {
        int end = i + 1;
        while (end < bytes.size() && bytes.at(end) == bytes.at(i))
            ++end;
        if (end - i > 32)
            out += '{' + QByteArray::number(end - i) + '*' + bytes.at(i) + '}';
        else
            out += bytes.mid(i, end - i);
        i = end;
    }
    return out;
}

// Each output as "==> name <==" and its bytes, in the order of their names.
QList<QPair<QString, QByteArray>> outputsOf(const QString &dir)
{
    QList<QPair<QString, QByteArray>> outputs;
    QStringList names;
    for (const QString &name : QDir(dir + "/logs").entryList(QDir::Files | QDir::System, QDir::Name))
        names << "logs/" + name;
    names << "flood.bytes"
          << "stderr.txt";
    outputs.append({"files", masked(names.join('\n').toUtf8())});
    for (const QString &name : qAsConst(names)) {
        if (!QFileInfo(dir + "/" + name).isFile())
            continue;
        outputs.append({QString::fromLatin1(masked(name.toUtf8())), shortened(masked(readAll(dir + "/" + name)))});
    }
    return outputs;
}

QByteArray joined(const QList<QPair<QString, QByteArray>> &outputs)
{
    QByteArray text;
    for (const auto &output : outputs)
        text += "==> " + output.first.toUtf8() + " <==\n" + output.second + "\n";
    return text;
}

QList<QPair<QString, QByteArray>> split(const QByteArray &text)
{
    QList<QPair<QString, QByteArray>> outputs;
    static const QByteArray start("==> ");
    for (int at = text.indexOf(start); at >= 0;) {
        const int nameEnd = text.indexOf(" <==\n", at);
        const int next = text.indexOf("\n" + start, nameEnd);
        const int end = next < 0 ? text.size() - 1 : next;
        outputs.append(
            {QString::fromUtf8(text.mid(at + 4, nameEnd - at - 4)), text.mid(nameEnd + 5, end - nameEnd - 5)});
        at = next < 0 ? -1 : next + 1;
    }
    return outputs;
}

} // namespace

class LoggedBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void bytesAsRecorded_data();
    void bytesAsRecorded();
};

void LoggedBytesTest::bytesAsRecorded_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("codec"); // of the locale: stderr takes the file's bytes or bytes of its own
    QTest::addColumn<QString>("recording");
    QTest::newRow("SIGSEGV") << "segv" << SIGSEGV << ""
                             << "utf8.txt";
    QTest::newRow("SIGTERM") << "term" << SIGTERM << ""
                             << "utf8.txt";
    QTest::newRow("qFatal") << "fatal" << SIGABRT << ""
                            << "utf8-fatal.txt";
    QTest::newRow("SIGTERM, stderr in KOI8-R") << "term" << SIGTERM << "KOI8-R"
                                               << "koi8-r.txt";
}

void LoggedBytesTest::bytesAsRecorded()
{
    QFETCH(QString, mode);
    QFETCH(int, signalNumber);
    QFETCH(QString, codec);
    QFETCH(QString, recording);
#ifdef __SANITIZE_THREAD__
    if (signalNumber == SIGSEGV)
        QSKIP("ThreadSanitizer ends the process on SIGSEGV itself");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("logs"));
    QProcess child;
    child.setWorkingDirectory(dir.path());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(dir.filePath("stderr.txt"));
    child.start(LOGGER_BYTES_CHILD, codec.isEmpty() ? QStringList{mode} : QStringList{mode, codec});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), signalNumber);

    const QList<QPair<QString, QByteArray>> outputs = outputsOf(dir.path());
    const QString recordTo = qEnvironmentVariable("TZ83_RECORD_LOGGED_BYTES");
    if (!recordTo.isEmpty()) {
        QFile out(recordTo + "/" + recording);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(joined(outputs));
        QSKIP("recorded");
    }
    const QList<QPair<QString, QByteArray>> expected = split(readAll(LOGGED_BYTES_DIR "/" + recording));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(outputs.size(), expected.size());
    for (int i = 0; i < outputs.size(); ++i) {
        QCOMPARE(outputs.at(i).first, expected.at(i).first);
        QVERIFY2(outputs.at(i).second == expected.at(i).second,
                 qPrintable(outputs.at(i).first + ":\n" + QString::fromUtf8(outputs.at(i).second.right(2000))));
    }
}

QTEST_GUILESS_MAIN(LoggedBytesTest)
#include "tst_logged_bytes.moc"
