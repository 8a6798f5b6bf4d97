// Text from the server, the registrar, the directory or the database is shown as it is
// wherever the console shows it: markup in it is neither rendered nor followed.
#include <functional>
#include <memory>

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include "app/Globals.h"
#include "mainwindow/ConferencesPage.h"
#include "models/UserListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/fixtures/useradmin/EntryText.h"
#include "tests/fixtures/views/UserTreeFixture.h"
#include "tests/fixtures/views/ViewTestSupport.h"
#include "views/CUserInfoDialog.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceListItemDelegate.h"
#include "views/ConferenceParticipantsItemDelegate.h"
#include "views/ConferenceParticipantsView.h"
#include "views/RecordListItemDelegate.h"
#include "views/UserListItemDelegate.h"
#include "views/ElidedLabel.h"
#include "views/PlainText.h"
#include "views/UserListView.h"

namespace {

// What the dispatcher reads of a text shown in the given format.
QString seen(const QString &shown, Qt::TextFormat format)
{
    // Plain text is read as it stands, and so is automatic text that Qt does not take for markup.
    // The rest is rendered: a bold x comes back as a bare "x", which no longer equals the text
    // that was passed in, and the comparison in the test fails.
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(shown)))
        return shown;
    QTextDocument document;
    document.setHtml(shown);
    return document.toPlainText();
}

// The tooltip an item view shows over the centre of the given row.
QString itemToolTip(QAbstractItemView *view, const QModelIndex &index)
{
    QToolTip::hideText();
    const QPoint at = view->visualRect(index).center();
    // Sent directly, the event needs no hovering mouse and is handled before sendEvent() returns,
    // so the tip can be read at once. The row must have a rectangle in the view, which is why the
    // callers show the view first.
    QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &event);
    return QToolTip::text();
}

using Show = std::function<QString(const QString &)>; // shows the text, gives what is read

} // namespace

// Lets a Show travel through a test data column and QFETCH. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Show)

class PlainTextTest : public QObject
{
    Q_OBJECT

private slots:
    void shownAsItIs_data();
    void shownAsItIs();
    void bidiControlsAreTakenOut_data();
    void bidiControlsAreTakenOut();
    void delegatesPaintNamesWithoutBidiControls_data();
    void delegatesPaintNamesWithoutBidiControls();
};

void PlainTextTest::shownAsItIs_data()
{
    // Five places, each a function that shows a text and gives back what is read there, are
    // crossed with four texts, which makes 20 rows. A new place needs one more entry and is then
    // tried with all the texts.
    QTest::addColumn<Show>("show");
    QTest::addColumn<QString>("text");

    const QVector<QPair<const char *, Show>> places = {
        {"participants title",
         [](const QString &text) {
             UserListModel userModel(QStringLiteral("root"));
             // The global points at a local model for as long as the page and the views exist, and
             // is set back to null before that model goes.
             g_userListModel = &userModel;
             UserListView users;
             ConferenceListView conferences;
             ConferenceParticipantsView participants;
             ConferencesPage::Models models;
             models.users = &userModel;
             auto *page = new ConferencesPage(users, conferences, participants, models, QIcon(), QIcon());
             page->setParticipantsTitle(text);
             const auto *title = page->findChild<ElidedLabel *>();
             const QString read = seen(title->text(), title->textFormat());
             // The page holds the views as children; they go before it.
             page->hide();
             // The views are locals. Left as children, they would be deleted by the page and then
             // destroyed a second time at the end of the function.
             users.setParent(nullptr);
             conferences.setParent(nullptr);
             participants.setParent(nullptr);
             delete page;
             g_userListModel = nullptr;
             return read;
         }},
        {"information dialog name",
         [](const QString &text) {
             auto *dialog = new CUserInfoDialog;
             // The entry is set before buildForm(), which makes the fields from it.
             dialog->entry = EntryText::make("2001", 0, text, "pw", {}, {});
             dialog->buildForm();
             // A tooltip has no text format of its own. Qt guesses from the content, so the tip is
             // read as automatic text.
             const QString read = seen(dialog->findChild<QLineEdit *>("displayNameField")->toolTip(), Qt::AutoText);
             delete dialog;
             return read;
         }},
        {"failed participant",
         [](const QString &text) {
             ConferenceParticipantsModel model;
             model.insertRows(0, 1);
             const QModelIndex row = model.index(0, 0);
             model.setData(row, QStringLiteral("2001@pbx"), ConferenceParticipantsModel::UriRole);
             model.setData(row, QStringLiteral("-ERR ") + text, Qt::ToolTipRole);
             ConferenceParticipantsView view;
             view.setModel(&model);
             if (!ViewTestSupport::showView(&view, QSize(400, 200)))
                 return QStringLiteral("view not shown");
             // Cuts off the five characters of "-ERR " that were put in front above, so what is
             // left can be compared with the text itself.
             return seen(itemToolTip(&view, row), Qt::AutoText).mid(5);
         }},
        {"user list",
         [](const QString &text) {
             UserTreeFixture model;
             const QModelIndex user = model.userIndex(UserTreeFixture::uri(QStringLiteral("1001")));
             model.setData(user, text, Qt::ToolTipRole);
             UserListView view;
             view.setModel(&model);
             // A row under a collapsed group has no rectangle, and the tooltip could not be asked
             // for.
             view.expandAll();
             if (!ViewTestSupport::showView(&view, QSize(400, 400)))
                 return QStringLiteral("view not shown");
             return seen(itemToolTip(&view, user), Qt::AutoText);
         }},
        {"warning box",
         [](const QString &text) {
             // Stands before the call so that it can take down the text and the format of the box
             // the call opens.
             MessageBoxAnswerer answerer;
             PlainText::warning(nullptr, text);
             // Exactly one box is expected. Otherwise a text comes back that matches none of the
             // samples, so the row fails and names the reason.
             return answerer.texts().size() == 1 ? seen(answerer.texts().first(), answerer.textFormats().first())
                                                 : QStringLiteral("no box");
         }},
    };
    // Rendering would change all four. In the last one the italic tags would vanish and the line
    // break would become a space.
    const QStringList markup = {QStringLiteral("<b>x</b>"), QStringLiteral("<img src=x>"),
                                QStringLiteral("<a href=x>y</a>"), QStringLiteral("Пост 1 & <i>2</i>\nвторая строка")};
    for (const auto &place : places) {
        for (const QString &text : markup)
            QTest::addRow("%s: %s", place.first, qPrintable(text)) << place.second << text;
    }
}

void PlainTextTest::shownAsItIs()
{
    QFETCH(Show, show);
    QFETCH(QString, text);
    QString expected = text;
    QCOMPARE(show(text), expected);
}

void PlainTextTest::bidiControlsAreTakenOut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString name = QStringLiteral("Иван Петров");
    // The twelve controls are put one at a time between the two words, and the bare name is
    // expected back.
    const QVector<QPair<const char *, ushort>> controls = {
        {"LRE", 0x202A}, {"RLE", 0x202B}, {"PDF", 0x202C}, {"LRO", 0x202D}, {"RLO", 0x202E}, {"LRI", 0x2066},
        {"RLI", 0x2067}, {"FSI", 0x2068}, {"PDI", 0x2069}, {"LRM", 0x200E}, {"RLM", 0x200F}, {"ALM", 0x061C},
    };
    for (const auto &control : controls)
        QTest::addRow("%s", control.first)
            << QStringLiteral("Иван ") + QChar(control.second) + QStringLiteral("Петров") << name;
    // Controls at the very start and in the middle go, while the ending after them stays.
    QTest::newRow("override at the start, pop at the end")
        << QChar(0x202E) + name + QChar(0x202C) + QStringLiteral(".xml") << name + QStringLiteral(".xml");
    // Letters that run right to left are text and not controls, so they must pass unchanged.
    QTest::newRow("Hebrew letters stay") << QStringLiteral("שלום 2001") << QStringLiteral("שלום 2001");
    // U+200D comes directly before U+200E, the left-to-right mark. A range that starts one too low
    // would take it out.
    QTest::newRow("zero-width joiner stays") << QStringLiteral("a") + QChar(0x200D) + QStringLiteral("b")
                                             << QStringLiteral("a") + QChar(0x200D) + QStringLiteral("b");
    QTest::newRow("nothing to take out") << name << name;
}

// Wherever outside text is made plain, its bidirectional controls go too.
void PlainTextTest::bidiControlsAreTakenOut()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(PlainText::neutralised(text), shown);
    // The tip is compared as a reader sees it, so any escaping done for the tooltip does not count
    // as a difference.
    QCOMPARE(seen(PlainText::toolTip(text), Qt::AutoText), shown);
    MessageBoxAnswerer answerer;
    PlainText::warning(nullptr, text);
    QCOMPARE(answerer.texts(), QStringList{shown});
    ElidedLabel title;
    // Wide enough for the samples, since a narrow label would shorten the text and shownText()
    // would differ for that reason.
    title.resize(600, 30);
    title.setText(text);
    QCOMPARE(title.shownText(), shown);
}

void PlainTextTest::delegatesPaintNamesWithoutBidiControls_data()
{
    QTest::addColumn<QString>("delegate");
    for (const char *delegate : {"users", "conferences", "participants", "records"})
        QTest::newRow(delegate) << QString::fromLatin1(delegate);
}

// A name with a right-to-left override is painted as the same name without it.
void PlainTextTest::delegatesPaintNamesWithoutBidiControls()
{
    QFETCH(QString, delegate);
    ViewTestSupport::useApplicationLook();
    // Declared before the painter, which may hold a pointer to it, and so destroyed after it. Its
    // font also serves for painting the rows of all four delegates.
    ConferenceParticipantsView participants;
    std::unique_ptr<QAbstractItemDelegate> painter;
    if (delegate == "users")
        painter = std::make_unique<UserListItemDelegate>();
    else if (delegate == "conferences")
        painter = std::make_unique<ConferenceListItemDelegate>();
    else if (delegate == "participants")
        painter = std::make_unique<ConferenceParticipantsItemDelegate>(&participants);
    else
        painter = std::make_unique<RecordListItemDelegate>();

    QStandardItemModel model;
    const QString name = QStringLiteral("Иван Петров 2001");
    // If the override took effect, what follows it would be painted from right to left and the
    // picture would differ from the second row's.
    model.appendRow(new QStandardItem(QStringLiteral("Иван ") + QChar(0x202E) + QStringLiteral("Петров 2001")));
    model.appendRow(new QStandardItem(name));
    // Both rows are painted with the same state, width, font and background, so a difference in
    // the pictures can come only from the text.
    const QImage hostile = ViewTestSupport::paintDelegateRow(*painter, model.index(0, 0), QStyle::State_Enabled, 400,
                                                             participants.font(), Qt::white);
    const QImage plain = ViewTestSupport::paintDelegateRow(*painter, model.index(1, 0), QStyle::State_Enabled, 400,
                                                           participants.font(), Qt::white);
    // Two empty pictures would be equal as well, so the plain one must contain some dark pixels
    // first.
    QVERIFY(ViewTestSupport::countDark(plain, plain.rect()) > 0);
    QVERIFY(hostile == plain);
}

QTEST_MAIN(PlainTextTest)
#include "tst_plain_text.moc"
