#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QtTest>

// The console's headers name no test: no test class as a friend, no member that only a test
// sets. Tests reach the code through seams of its own (named children, SSHSFTPLinkSteps).
class ProductionHeadersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nameNoTest_data();
    void nameNoTest();
    void settersHaveAProductionCaller_data();
    void settersHaveAProductionCaller();

private:
    static QStringList productionFiles(const QStringList &patterns);
    // Every production source and header by path.
    QHash<QString, QString> sources;
};

namespace {

const char *const kFolders[] = {"app", "links", "models", "views", "mainwindow"};

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

QStringList ProductionHeadersTest::productionFiles(const QStringList &patterns)
{
    const QDir root(QStringLiteral(TZ83_SOURCE_DIR));
    QStringList paths;
    for (const char *folder : kFolders) {
        QDirIterator files(root.filePath(QString::fromLatin1(folder)), patterns, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            paths << files.next();
    }
    paths.sort();
    return paths;
}

void ProductionHeadersTest::initTestCase()
{
    for (const QString &path : productionFiles({QStringLiteral("*.h"), QStringLiteral("*.cpp")}))
        sources.insert(path, readText(path));
    QVERIFY(!sources.isEmpty());
}

void ProductionHeadersTest::nameNoTest_data()
{
    QTest::addColumn<QString>("header");
    const QDir root(QStringLiteral(TZ83_SOURCE_DIR));
    for (const QString &path : productionFiles({QStringLiteral("*.h")}))
        QTest::newRow(qPrintable(root.relativeFilePath(path))) << path;
}

void ProductionHeadersTest::nameNoTest()
{
    QFETCH(QString, header);
    const QString text = sources.value(header);
    QVERIFY(!text.isEmpty());
    const QRegularExpression friendTest(QStringLiteral("friend\\s+(class|struct)\\s+\\w*Test"));
    const QRegularExpression hookMember(QStringLiteral("std::function<[^;]*>\\s+\\w*[Hh]ook\\s*;"));
    // A static member anyone may change: a process-wide knob.
    const QRegularExpression staticKnob(
        QStringLiteral("^\\s*static\\s+(?!const\\b|constexpr\\b|inline\\b)[^;(){}=]*\\w\\s*(=[^;]*)?;"),
        QRegularExpression::MultilineOption);
    // A member described as there for a test or a fixture.
    const QRegularExpression forTests(QStringLiteral("//[^\\n]*\\b((a|the|every|some) (test|fixture)s? "
                                                     "(sets|shortens|lengthens|changes|replaces|renames|needs)"
                                                     "|for (the )?tests\\b|tests? only|test-only)"),
                                      QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpression *pattern : {&friendTest, &hookMember, &staticKnob, &forTests})
        QVERIFY2(!text.contains(*pattern), qPrintable(pattern->match(text).captured()));
}

void ProductionHeadersTest::settersHaveAProductionCaller_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("header");
    const QDir root(QStringLiteral(TZ83_SOURCE_DIR));
    const QRegularExpression declaration(QStringLiteral("^\\s*(?:virtual\\s+|static\\s+)?void\\s+(set\\w+)\\s*\\("),
                                         QRegularExpression::MultilineOption);
    for (const QString &path : productionFiles({QStringLiteral("*.h")})) {
        QRegularExpressionMatchIterator found = declaration.globalMatch(sources.value(path));
        while (found.hasNext()) {
            const QString name = found.next().captured(1);
            QTest::newRow(qPrintable(root.relativeFilePath(path) + QLatin1Char(' ') + name)) << name << path;
        }
    }
}

// A setter nothing in the console calls is a knob for tests: they reach the code through a
// seam instead. Its declaration, its definitions and comments do not count as calls; a call
// is the name called or taken as a member pointer.
void ProductionHeadersTest::settersHaveAProductionCaller()
{
    QFETCH(QString, setter);
    QFETCH(QString, header);
    const QRegularExpression use(QStringLiteral("(?:^|[.>:(\\s])%1\\s*\\(|&\\w+::%1\\b").arg(setter));
    const QRegularExpression declarationLine(
        QStringLiteral("^\\s*(?:virtual\\s+|static\\s+)?void\\s+%1\\s*\\(").arg(setter));
    const QRegularExpression definitionLine(QStringLiteral("^void\\s+\\w+::%1\\s*\\(").arg(setter));
    int calls = 0;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        for (const QString &whole : it.value().split(QLatin1Char('\n'))) {
            const int comment = whole.indexOf(QLatin1String("//"));
            const QString line = comment < 0 ? whole : whole.left(comment);
            if (!line.contains(use))
                continue;
            const bool declared = it.key() == header && line.contains(declarationLine);
            if (!declared && !line.contains(definitionLine))
                ++calls;
        }
    }
    QVERIFY2(calls > 0, qPrintable(setter + QStringLiteral(" has no caller outside the tests")));
}

QTEST_GUILESS_MAIN(ProductionHeadersTest)
#include "tst_production_headers.moc"
