/*
 * Drives both item delegates through a real table view, so that opening, committing and closing an
 * editor take the same path as in use. A test fills a cell with a value and roles, opens its
 * editor, acts on the widget, and compares the model before and after the editor closes. The main
 * distinction is when an edit reaches the model: on closing, or with immediate commit at each
 * change while the editor stays open. Data flowing the other way, from model to editor, must not
 * come back as a commit.
 */
#include "plugins/guiext/ItemDelegateComboBox.h"
#include "plugins/guiext/MultiItemDelegate.h"
#include "plugins/guiext/SpinBox64Bit.h"
#include "plugins/guiext/tests/GuiExtTestEnvironment.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace iNuvelGUIExtensions;

// A one-row table over a standard model, with the delegate under test on it.
class DelegateTest : public ::testing::Test {
protected:
    // Two columns, because leave() moves from column c to column 1 - c. The model is declared
    // before the view, so the view is destroyed first.
    QStandardItemModel model{1, 2};
    QTableView view;

    void SetUp() override
    {
        view.setModel(&model);
        view.resize(400, 200);
        view.show();
    }

    QModelIndex cell(int column = 0) const { return model.index(0, column); }
    // Null until setItem() has filled the cell, so setItem() has to come before any
    // item()->setData().
    QStandardItem* item(int column = 0) const { return model.item(0, column); }
    void setItem(const QVariant& value, int kind, int column = 0)
    {
        // A fresh item replaces the old one together with all its roles, so choices, bounds and
        // base must be set again after each call.
        auto* it = new QStandardItem;
        it->setData(value, Qt::EditRole);
        it->setData(kind, EditorKindRole);
        model.setItem(0, column, it);
    }

    // Opens the editor of a cell as the user would and returns it.
    template <typename Editor>
    Editor* open(int column = 0)
    {
        view.setCurrentIndex(cell(column));
        view.edit(cell(column));
        // Null both when no editor is open and when the editor is of another class.
        auto* editor = qobject_cast<Editor*>(view.indexWidget(cell(column)));
        // A fatal ASSERT cannot be used in a function that returns a value, so the callers check
        // the pointer again before using it.
        EXPECT_NE(editor, nullptr) << "no editor of the expected class";
        return editor;
    }
    // Moving to another cell commits the open editor and closes it.
    void leave(int column = 0) { view.setCurrentIndex(cell(1 - column)); }
    bool editorOpen(int column = 0) const { return view.indexWidget(cell(column)) != nullptr; }
};

// Chooses entry `row` of an open combo box's list as a click would.
void choose(QComboBox* box, int row)
{
    // Changing the index from code does not emit activated, which Qt keeps for the user's choice,
    // so the next line emits it by hand.
    box->setCurrentIndex(row);
    emit box->activated(row);
}

QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

const QStringList kChoices{"Off", "Receive", "Transmit"};

class ItemDelegateComboBoxTest : public DelegateTest {
protected:
    ItemDelegateComboBox delegate;
    void SetUp() override
    {
        DelegateTest::SetUp();
        // The view does not take ownership of a delegate; the fixture holds it as a member.
        view.setItemDelegate(&delegate);
    }
    void setChoiceCell(const QString& text)
    {
        setItem(text, 0);
        item()->setData(kChoices, ChoicesRole);
    }
};

TEST_F(ItemDelegateComboBoxTest, OpensOnTheExactChoiceWithItsListShown)
{
    setChoiceCell("Receive");
    auto* box = open<QComboBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(items(box), kChoices);
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_FALSE(box->hasFrame());
    EXPECT_TRUE(box->view()->isVisible()) << "the list opens at once";
}

TEST_F(ItemDelegateComboBoxTest, TextMatchingNoChoiceSelectsNothingAndCommitsEmpty)
{
    // An unknown text, a choice in the wrong letter case, and an empty text: none equals an entry
    // of kChoices exactly.
    for (const QString text : {"Sleep", "receive", ""}) {
        SCOPED_TRACE(text.toStdString());
        setChoiceCell(text);
        auto* box = open<QComboBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->currentIndex(), -1) << "matched case-sensitively or not at all";
        leave();
        EXPECT_FALSE(editorOpen());
        // Without a selected entry the box has no current text, so closing replaces even "Sleep"
        // with an empty string.
        EXPECT_EQ(item()->data(Qt::EditRole).toString(), "");
    }
}

TEST_F(ItemDelegateComboBoxTest, ChoosingAnEntryCommitsAndCloses)
{
    setChoiceCell("Off");
    auto* box = open<QComboBox>();
    ASSERT_NE(box, nullptr);
    choose(box, 2);
    // Lets anything queued by the choice run first. The deferred deletion of the editor needs the
    // explicit call below, because processEvents() does not deliver it outside a running event
    // loop.
    QApplication::processEvents(QEventLoop::AllEvents);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(item()->data(Qt::EditRole).toString(), "Transmit");
    EXPECT_FALSE(editorOpen());
}

TEST_F(ItemDelegateComboBoxTest, ChangedCellReplacesTheChoicesOfTheOpenEditor)
{
    setChoiceCell("Off");
    auto* box = open<QComboBox>();
    ASSERT_NE(box, nullptr);
    // The editor was filled once on opening and is filled again here; the list must still hold
    // three entries, not six.
    item()->setData("Transmit", Qt::EditRole); // the view hands the change to the open editor
    EXPECT_EQ(items(box), kChoices);
    EXPECT_EQ(box->currentIndex(), 2);
}

class MultiItemDelegateTest : public DelegateTest {
protected:
    MultiItemDelegate delegate;
    void SetUp() override
    {
        DelegateTest::SetUp();
        view.setItemDelegate(&delegate);
    }
};

TEST_F(MultiItemDelegateTest, ComboBoxCellOpensOnItsChoiceAndCommitsOnClose)
{
    setItem("Transmit", ComboBoxEditor);
    item()->setData(kChoices, ChoicesRole);
    auto* box = open<QComboBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->hasFrame());
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_TRUE(box->view()->isVisible());
    // Moves from entry 2 to entry 0, so the cell keeps "Transmit" until leave() and holds "Off"
    // after it.
    choose(box, 0);
    EXPECT_EQ(item()->data(Qt::EditRole).toString(), "Transmit") << "without immediate commit only closing writes";
    leave();
    EXPECT_EQ(item()->data(Qt::EditRole).toString(), "Off");
}

TEST_F(MultiItemDelegateTest, ImmediateCommitKeepsTheChoicesOnce)
{
    delegate.setImmediateCommit(true);
    setItem("Off", ComboBoxEditor);
    item()->setData(kChoices, ChoicesRole);
    auto* box = open<QComboBox>();
    ASSERT_NE(box, nullptr);
    // Each row differs from the one before, starting from "Off" at row 0, so every choice is a
    // real change; row 1 comes twice to show that a choice can be repeated later.
    for (int row : {1, 2, 0, 1}) {
        choose(box, row);
        EXPECT_EQ(item()->data(Qt::EditRole).toString(), kChoices[row]) << "written while the editor stays open";
        EXPECT_TRUE(editorOpen());
        EXPECT_EQ(items(box), kChoices) << "each commit comes back as new editor data";
    }
}

TEST_F(MultiItemDelegateTest, SpinBoxCellTakesItsBoundsOrKeepsTheDefaultRange)
{
    setItem(42, SpinBoxEditor);
    auto* spin = open<QSpinBox>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), 0);
    // 0 and 99 are QSpinBox's own defaults, left in place when the cell has no bounds.
    EXPECT_EQ(spin->maximum(), 99);
    EXPECT_EQ(spin->value(), 42);
    leave();

    // 150 lies outside the default range, so it survives only if the bounds are applied before the
    // value; otherwise QSpinBox would clamp it to 99.
    setItem(150, SpinBoxEditor);
    item()->setData(100, MinimumRole);
    item()->setData(200, MaximumRole);
    spin = open<QSpinBox>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), 100);
    EXPECT_EQ(spin->maximum(), 200);
    EXPECT_EQ(spin->value(), 150);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(item()->data(Qt::EditRole).toInt(), 150) << "without immediate commit only closing writes";
    leave();
    EXPECT_EQ(item()->data(Qt::EditRole), QVariant(151));
}

TEST_F(MultiItemDelegateTest, ImmediateCommitWritesEachStepOfTheSpinBox)
{
    delegate.setImmediateCommit(true);
    setItem(150, SpinBoxEditor);
    item()->setData(100, MinimumRole);
    item()->setData(200, MaximumRole);
    auto* spin = open<QSpinBox>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(item()->data(Qt::EditRole).toInt(), 150) << "opening writes nothing although the bounds clamp";
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(item()->data(Qt::EditRole).toInt(), 151);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(item()->data(Qt::EditRole).toInt(), 152);
    EXPECT_TRUE(editorOpen());
    // The commits above hand the cell back to the open editor, which must not lose its bounds.
    EXPECT_EQ(spin->minimum(), 100);
}

TEST_F(MultiItemDelegateTest, SpinBox64BitCellShowsItsBase)
{
    setItem(QVariant::fromValue<quint64>(0xabc), SpinBox64BitEditor);
    auto* spin = open<SpinBox64Bit>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->displayType(), 10) << "no base role";
    // 0xabc is 10 * 256 + 11 * 16 + 12 = 2748.
    EXPECT_EQ(spin->text(), "2748");
    leave();

    item()->setData(16, NumberBaseRole);
    spin = open<SpinBox64Bit>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->displayType(), 16);
    EXPECT_EQ(spin->text(), "ABC");
    // The page keys move by the base, here 16, so 0xABC becomes 0xACC.
    QTest::keyClick(spin, Qt::Key_PageUp);
    EXPECT_EQ(spin->text(), "ACC");
    leave();
    const QVariant written = item()->data(Qt::EditRole);
    // The type is checked as well as the number, since the value must go back as an unsigned
    // 64-bit integer.
    EXPECT_EQ(written.typeId(), QMetaType::ULongLong);
    EXPECT_EQ(written.toULongLong(), 0xaccu);
}

TEST_F(MultiItemDelegateTest, SpinBox64BitCellKeepsItsValueUnderAMinimum)
{
    delegate.setImmediateCommit(true);
    setItem(QVariant::fromValue<quint64>(50), SpinBox64BitEditor);
    item()->setData(10, MinimumRole);
    item()->setData(1000, MaximumRole);
    auto* spin = open<SpinBox64Bit>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(item()->data(Qt::EditRole).toULongLong(), 50u) << "opening commits nothing";
    EXPECT_EQ(spin->text(), "50");
    EXPECT_EQ(spin->minimum(), 10u);

    spin->selectAll();
    // The first key replaces the selection with "6", which is below the minimum of 10 and
    // therefore not announced; the second makes it "60", which is.
    QTest::keyClicks(spin, "60");
    EXPECT_EQ(item()->data(Qt::EditRole).toULongLong(), 60u) << "written while the editor stays open";
    EXPECT_EQ(spin->text(), "60");
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(item()->data(Qt::EditRole).toULongLong(), 61u);
    EXPECT_EQ(spin->text(), "61");
    EXPECT_TRUE(editorOpen());
}

TEST_F(MultiItemDelegateTest, ChangedSpinBox64BitCellKeepsTheNewValue)
{
    delegate.setImmediateCommit(true);
    setItem(QVariant::fromValue<quint64>(50), SpinBox64BitEditor);
    item()->setData(10, MinimumRole);
    auto* spin = open<SpinBox64Bit>();
    ASSERT_NE(spin, nullptr);
    // SpinBox64Bit::setMinimum() also moves the value to the minimum. If that passing 10 were
    // committed, it would overwrite the 70 just set.
    item()->setData(QVariant::fromValue<quint64>(70), Qt::EditRole); // the view hands it to the open editor
    EXPECT_EQ(item()->data(Qt::EditRole).toULongLong(), 70u) << "the minimum applied again is not committed";
    EXPECT_EQ(spin->text(), "70");
}

// Only the user's edits reach the model: applying the cell's bounds and value, which may clamp and
// announce, commits nothing.
TEST_F(MultiItemDelegateTest, EditorDataCommitsNothing)
{
    delegate.setImmediateCommit(true);
    QSignalSpy commits(&delegate, &QAbstractItemDelegate::commitData);
    for (int kind : {SpinBoxEditor, SpinBox64BitEditor}) {
        SCOPED_TRACE(kind);
        setItem(50, kind);
        item()->setData(10, MinimumRole);
        item()->setData(90, MaximumRole);
        // Created straight from the delegate, so no view fills or closes the editor and the spy
        // sees only what the test causes. The pointer deletes it at the end of each round, before
        // its parent view goes.
        std::unique_ptr<QWidget> editor(delegate.createEditor(&view, QStyleOptionViewItem(), cell()));
        ASSERT_NE(editor, nullptr);
        delegate.setEditorData(editor.get(), cell());
        EXPECT_EQ(commits.count(), 0);
        QTest::keyClick(editor.get(), Qt::Key_Up);
        // SpinBox64Bit announces one step through two valueChanged signals, a number and a text,
        // yet a single commit is expected.
        EXPECT_EQ(commits.count(), 1) << "a step of the user commits";
        commits.clear();
    }
}

// Debug output captured while a test runs.
QStringList gMessages;
// Qt takes a plain function pointer as message handler, so the texts are collected in a global
// list. Messages other than debug output are dropped while it is installed.
void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg)
        gMessages << text;
}

TEST_F(MultiItemDelegateTest, OtherKindsGetTheStandardEditor)
{
    setItem("plain text", 7);
    gMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    auto* edit = open<QLineEdit>();
    // Restored before the checks, so a failed ASSERT cannot leave the capturing handler installed
    // for later tests.
    qInstallMessageHandler(previous);
    EXPECT_EQ(gMessages, QStringList{"creating editor default"});
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "plain text");
    edit->selectAll();
    QTest::keyClicks(edit, "other");
    leave();
    EXPECT_EQ(item()->data(Qt::EditRole).toString(), "other");
}

} // namespace
