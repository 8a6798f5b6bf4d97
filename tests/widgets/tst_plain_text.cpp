// Text from the server, the registrar, the directory or the database is shown as it is
// wherever the console shows it: markup in it is neither rendered nor followed.
#include <functional>

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include "app/Globals.h"
#include "mainwindow/ConferencesPage.h"
#include "models/UserListModel.h"
#include "models/ConferenceParticipantsModel.h"
#include "tests/fixtures/messagebox/MessageBoxAnswerer.h"
#include "tests/useradmin/EntryText.h"
#include "tests/views/UserTreeFixture.h"
#include "tests/views/ViewTestSupport.h"
#include "views/CUserInfoDialog.h"
#include "views/ConferenceListView.h"
#include "views/ConferenceParticipantsView.h"
#include "views/PlainText.h"
#include "views/UserListView.h"

namespace {

// What the dispatcher reads of a text shown in the given format.
QString seen(const QString &shown, Qt::TextFormat format)
{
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
    QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &event);
    return QToolTip::text();
}

using Show = std::function<QString(const QString &)>; // shows the text, gives what is read

} // namespace

Q_DECLARE_METATYPE(Show)

class TestPlainText : public QObject
{
    Q_OBJECT

private slots:
    void shownAsItIs_data();
    void shownAsItIs();
};

void TestPlainText::shownAsItIs_data()
{
    QTest::addColumn<Show>("show");
    QTest::addColumn<QString>("text");

    const QVector<QPair<const char *, Show>> places = {
        {"participants title",
         [](const QString &text) {
             UserListModel userModel(QStringLiteral("root"));
             g_userListModel = &userModel;
             UserListView users;
             ConferenceListView conferences;
             ConferenceParticipantsView participants;
             ConferencesPage::Models models;
             models.users = &userModel;
             auto *page = new ConferencesPage(users, conferences, participants, models, QIcon(), QIcon());
             page->setParticipantsTitle(text);
             const auto *title = page->findChild<QLabel *>(QStringLiteral("head"));
             const QString read = seen(title->text(), title->textFormat());
             // The page holds the views as children; they go before it.
             page->hide();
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
             dialog->entry = EntryText::make("2001", 0, text, "pw", {}, {});
             dialog->buildForm();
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
             return seen(itemToolTip(&view, row), Qt::AutoText).mid(5);
         }},
        {"user list",
         [](const QString &text) {
             UserTreeFixture model;
             const QModelIndex user = model.userIndex(UserTreeFixture::uri(QStringLiteral("1001")));
             model.setData(user, text, Qt::ToolTipRole);
             UserListView view;
             view.setModel(&model);
             view.expandAll();
             if (!ViewTestSupport::showView(&view, QSize(400, 400)))
                 return QStringLiteral("view not shown");
             return seen(itemToolTip(&view, user), Qt::AutoText);
         }},
        {"warning box",
         [](const QString &text) {
             MessageBoxAnswerer answerer;
             PlainText::warning(nullptr, text);
             return answerer.texts().size() == 1 ? seen(answerer.texts().first(), answerer.textFormats().first())
                                                 : QStringLiteral("no box");
         }},
    };
    const QStringList markup = {QStringLiteral("<b>x</b>"), QStringLiteral("<img src=x>"),
                                QStringLiteral("<a href=x>y</a>"), QStringLiteral("Пост 1 & <i>2</i>\nвторая строка")};
    for (const auto &place : places) {
        for (const QString &text : markup)
            QTest::addRow("%s: %s", place.first, qPrintable(text)) << place.second << text;
    }
}

void TestPlainText::shownAsItIs()
{
    QFETCH(Show, show);
    QFETCH(QString, text);
    QString expected = text;
    QCOMPARE(show(text), expected);
}

QTEST_MAIN(TestPlainText)
#include "tst_plain_text.moc"
