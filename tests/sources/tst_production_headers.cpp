#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// The console's headers name no test: no test class as a friend, no member that only a test
// sets. Tests reach the code through seams of its own (named children, SSHSFTPLinkSteps).
class ProductionHeadersTest : public QObject
{
    Q_OBJECT

private slots:
    void nameNoTest_data();
    void nameNoTest();
};

void ProductionHeadersTest::nameNoTest_data()
{
    QTest::addColumn<QString>("header");
    const QDir root(QStringLiteral(TZ83_SOURCE_DIR));
    for (const char *folder : {"app", "links", "models", "views", "mainwindow"}) {
        QDirIterator headers(root.filePath(QString::fromLatin1(folder)), {QStringLiteral("*.h")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (headers.hasNext()) {
            const QString path = headers.next();
            QTest::newRow(qPrintable(root.relativeFilePath(path))) << path;
        }
    }
}

void ProductionHeadersTest::nameNoTest()
{
    QFETCH(QString, header);
    QFile file(header);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression friendTest(QStringLiteral("friend\\s+(class|struct)\\s+\\w*Test"));
    const QRegularExpression hookMember(QStringLiteral("std::function<[^;]*>\\s+\\w*[Hh]ook\\s*;"));
    QVERIFY2(!text.contains(friendTest), qPrintable(friendTest.match(text).captured()));
    QVERIFY2(!text.contains(hookMember), qPrintable(hookMember.match(text).captured()));
}

QTEST_GUILESS_MAIN(ProductionHeadersTest)
#include "tst_production_headers.moc"
