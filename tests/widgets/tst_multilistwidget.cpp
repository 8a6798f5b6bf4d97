// The multi-select combo box as the settings page uses it: the owner's model of checkable,
// not selectable entries, the list of checked texts both ways, the two popup signals in their
// order, clicks in the open popup, and the style sheet's rules found by the class name.

#include <QAbstractItemView>
#include <QListView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

#include "app/StyleSheet.h"
#include "views/MultiListWidget.h"

namespace {

// Fills the combo box the way its owner does.
void addEntries(MultiListWidget &combo, const QStringList &texts)
{
    // Relies on the combo box still having the QStandardItemModel that QComboBox creates by
    // default. With another model the cast would give null.
    auto *model = qobject_cast<QStandardItemModel *>(combo.model());
    for (const QString &text : texts) {
        auto *item = new QStandardItem(text);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // An item without a check state value is drawn without a check box, even if it is
        // checkable.
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        model->appendRow(item);
    }
}

QStringList states(const MultiListWidget &combo)
{
    // One mark for each row, such as "-", "x", "-" when the middle one of three is checked. A
    // partial mark counts as "-".
    QStringList result;
    for (int row = 0; row < combo.count(); ++row)
        result << (combo.itemData(row, Qt::CheckStateRole).toInt() == Qt::Checked ? "x" : "-");
    return result;
}

QWidget *popup(MultiListWidget &combo)
{
    // QComboBox puts its view into a container of its own, so the view's window is the popup and
    // not the window the combo box is in.
    return combo.view()->window();
}

} // namespace

// The tests work on a combo box of their own, filled by addEntries(), and compare either the list
// of checked texts or the row marks from states(). Those about signals show the widget first, then
// open and close the popup from code, so the order of events is fixed and needs no waiting.
class MultiListWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void checkedItems_data();
    void checkedItems();
    void setCheckedItems_data();
    void setCheckedItems();
    void theProperty();
    void marksSetOnOpeningAreShown();
    void closedIsReportedAfterTheHide();
    void hidingTheWidgetReportsClosed();
    void clicksInThePopupOnlyTick();
    void styleSheetRules();
};

void MultiListWidgetTest::checkedItems_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("ticked"); // rows, in the order they are ticked
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no entries") << QStringList() << QList<int>() << QStringList();
    QTest::newRow("nothing ticked") << QStringList{"a", "b"} << QList<int>() << QStringList();
    // Row 2 is ticked before row 0, yet the result is "a", "c": the list follows the rows.
    QTest::newRow("row order, not ticking order")
        << QStringList{"a", "b", "c"} << QList<int>{2, 0} << QStringList{"a", "c"};
    QTest::newRow("all") << QStringList{"Anna", "Борис"} << QList<int>{1, 0} << QStringList{"Anna", "Борис"};
    // Rows count one by one, so equal texts are both reported and not merged.
    QTest::newRow("same text twice") << QStringList{"a", "a", "b"} << QList<int>{0, 1} << QStringList{"a", "a"};
}

void MultiListWidgetTest::checkedItems()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, ticked);
    QFETCH(QStringList, expected);

    MultiListWidget combo;
    addEntries(combo, entries);
    for (int row : ticked)
        combo.setItemData(row, Qt::Checked, Qt::CheckStateRole);
    // A partial mark is not a check.
    if (!entries.isEmpty() && !ticked.contains(entries.size() - 1))
        combo.setItemData(entries.size() - 1, Qt::PartiallyChecked, Qt::CheckStateRole);
    // In the row with nothing ticked, "b" carries the partial mark and the expected list is still
    // empty.
    QCOMPARE(combo.checkedItems(), expected);
}

void MultiListWidgetTest::setCheckedItems_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("before"); // checked before the call
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("states");

    const QStringList entries{"Anna", "Борис", "carl"};
    QTest::newRow("empty list unchecks all") << entries << entries << QStringList() << QStringList{"-", "-", "-"};
    // Neither text differs from its entry by more than the case of a letter, and still no row is
    // checked.
    QTest::newRow("case matters") << entries << QStringList() << QStringList{"anna", "Carl"}
                                  << QStringList{"-", "-", "-"};
    // The new list replaces the old one: "Anna" was checked before and is not named, so it loses
    // its mark.
    QTest::newRow("exact texts") << entries << QStringList{"Anna"} << QStringList{"Борис", "carl"}
                                 << QStringList{"-", "x", "x"};
    // A text without an entry is passed over without adding a row, and a repeated one checks its
    // row once and does not toggle it back.
    QTest::newRow("unknown and duplicate texts")
        << entries << QStringList() << QStringList{"zoe", "Anna", "Anna"} << QStringList{"x", "-", "-"};
    QTest::newRow("no entries") << QStringList() << QStringList() << QStringList{"Anna"} << QStringList();
}

void MultiListWidgetTest::setCheckedItems()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, before);
    QFETCH(QStringList, items);
    QFETCH(QStringList, states);

    MultiListWidget combo;
    addEntries(combo, entries);
    // The starting marks go through the tested setter too and are confirmed by the next line, so
    // "before" has to be written in row order.
    combo.setCheckedItems(before);
    QCOMPARE(combo.checkedItems(), before);
    combo.setCheckedItems(items);
    // The local variable from QFETCH hides the function of the same name, hence the leading
    // colons.
    QCOMPARE(::states(combo), states);
}

void MultiListWidgetTest::theProperty()
{
    MultiListWidget combo;
    addEntries(combo, {"a", "b", "c"});
    // An unknown name gives index -1 and from that an invalid property, which the next check
    // reports.
    const QMetaProperty property = combo.metaObject()->property(combo.metaObject()->indexOfProperty("checkedItems"));
    QVERIFY(property.isValid());
    QVERIFY(property.isStored());
    QVERIFY(property.isDesignable());
    QVERIFY(property.isScriptable());
    // setProperty() returns true only for a declared property. For an undeclared name it would
    // store a dynamic one and return false.
    QVERIFY(combo.setProperty("checkedItems", QStringList{"c", "b"}));
    QCOMPARE(combo.property("checkedItems").toStringList(), (QStringList{"b", "c"}));
    // Style sheets find a widget by this name. Without its own Q_OBJECT the class would report the
    // name of its base.
    QCOMPARE(QString::fromLatin1(combo.metaObject()->className()), QStringLiteral("MultiListWidget"));
}

void MultiListWidgetTest::marksSetOnOpeningAreShown()
{
    MultiListWidget combo;
    addEntries(combo, {"a", "b", "c"});
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    bool popupWasHidden = false;
    // The slot runs inside showPopup(), before the popup is visible, so an owner can bring the
    // marks up to date here without the user seeing the old ones.
    connect(&combo, &MultiListWidget::popupOpening, this, [&] {
        popupWasHidden = !popup(combo)->isVisible();
        combo.setCheckedItems({"b"});
    });
    QSignalSpy opening(&combo, &MultiListWidget::popupOpening);
    combo.showPopup();
    QCOMPARE(opening.count(), 1);
    QVERIFY(popupWasHidden);
    QVERIFY(popup(combo)->isVisible());
    QCOMPARE(::states(combo), (QStringList{"-", "x", "-"}));
    combo.hidePopup();
}

void MultiListWidgetTest::closedIsReportedAfterTheHide()
{
    MultiListWidget combo;
    addEntries(combo, {"a", "b"});
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    QStringList order;
    // Starts as true, so the test also fails if the signal never comes.
    bool popupWasVisible = true;
    connect(&combo, &MultiListWidget::popupOpening, this, [&] { order << "opening"; });
    connect(&combo, &MultiListWidget::popupClosed, this, [&] {
        order << "closed";
        popupWasVisible = popup(combo)->isVisible();
    });
    combo.showPopup();
    QVERIFY(popup(combo)->isVisible());
    combo.hidePopup();
    QCOMPARE(order, (QStringList{"opening", "closed"}));
    QVERIFY2(!popupWasVisible, "the popup is hidden when popupClosed() arrives");
}

void MultiListWidgetTest::hidingTheWidgetReportsClosed()
{
    MultiListWidget combo;
    addEntries(combo, {"a"});
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    QSignalSpy closed(&combo, &MultiListWidget::popupClosed);
    QSignalSpy opening(&combo, &MultiListWidget::popupOpening);
    // The popup was never opened, but QComboBox calls hidePopup() when it is hidden itself. A
    // receiver of popupClosed() must therefore cope with one that had no popupOpening() before it.
    combo.hide();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(opening.count(), 0);
}

void MultiListWidgetTest::clicksInThePopupOnlyTick()
{
    MultiListWidget combo;
    addEntries(combo, {"a", "b", "c"});
    // Row 0 is current and the clicks go to rows 2 and 1, so a click that also chose an entry
    // would show in currentIndex().
    combo.setCurrentIndex(0);
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    QSignalSpy closed(&combo, &MultiListWidget::popupClosed);
    combo.showPopup();
    QAbstractItemView *view = combo.view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    for (int row : {2, 1}) {
        const QRect item = view->visualRect(combo.model()->index(row, 0));
        // Eight pixels in from the row's left edge, where the check mark is drawn, at half the
        // row's height.
        const QPoint mark(item.left() + 8, item.center().y());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark);
        QVERIFY2(view->window()->isVisible(), "a tick keeps the popup open");
    }
    QCOMPARE(::states(combo), (QStringList{"-", "x", "x"}));
    QCOMPARE(combo.currentIndex(), 0);
    // No close was reported during the clicks. The one counted after hidePopup() is therefore its
    // own.
    QCOMPARE(closed.count(), 0);
    combo.hidePopup();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(combo.checkedItems(), (QStringList{"b", "c"}));
}

void MultiListWidgetTest::styleSheetRules()
{
    QWidget page;
    page.setStyleSheet(QString::fromUtf8(styleSheetText()));
    auto *combo = new MultiListWidget;
    combo->setParent(&page);
    addEntries(*combo, {"a", "b"});
    auto *list = new QListView;
    // The combo box takes ownership of the list, and the page owns the combo box, so nothing is
    // deleted by hand.
    combo->setView(list);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The sizes are read while the popup is open, when the list has its style and its layout.
    combo->showPopup();
    // The class's own rules beat the general list rules (40-pixel rows, no padding).
    QCOMPARE(list->visualRect(combo->model()->index(0, 0)).height(), 26);
    QCOMPARE(list->viewport()->geometry().top(), 2 + 8); // its 2-pixel border, then the padding
    combo->hidePopup();
}

QTEST_MAIN(MultiListWidgetTest)
#include "tst_multilistwidget.moc"
