/*
 * Drives the transmit table with simulated clicks and key presses, and its delegates directly
 * through Qt's create, fill and commit calls. The view fixture puts a widget factory into a global
 * before the base set-up runs, shows the list's view and finds open editors among the view's
 * children. The delegate fixture needs no shown view: it puts roles into a one-row model, lets a
 * delegate build and fill an editor, then reads what was written back and in which order. The last
 * fixture leaves the factory out, to hold what dialogs and cells do without it.
 */
#include "plugins/guiext/NuvelGuiExtensionsFactory.h"
#include "plugins/vantrixhw/transmit/EditorDataCan.h"
#include "plugins/vantrixhw/transmit/EditorDataFr.h"
#include "plugins/vantrixhw/transmit/EditorTimer.h"
#include "plugins/vantrixhw/transmit/ItemDelegateButton.h"
#include "plugins/vantrixhw/transmit/ItemDelegatePayload.h"
#include "plugins/vantrixhw/transmit/ItemDelegateTimer.h"
#include "plugins/vantrixhw/transmit/WidgetConfigurationTransmit.h"
#include "plugins/vantrixhw/tests/transmit/TransmitTest.h"
#include "interfaces/ItemDelegateComboBoxIF.h"
#include "interfaces/SpinBox64BitIF.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

// The transmit view with its delegates and editors, offscreen: single-click editing, the timer
// cell's box, the "Tx" column, and what the payload and timer editors show and commit.
namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

using iNuvelGUIExtensions::SpinBox64BitIF;

// The data fields of a payload dialog, in order.
QList<SpinBox64BitIF*> FieldsOf(QWidget* dialog)
{
    // The order is that of the frame's child list, so index n stands for word or byte n only while
    // the editors add their fields in data order. The frame must exist: findChild gives null
    // without it, and the result is used at once.
    return dialog->findChild<QFrame*>("frame_Data")->findChildren<SpinBox64BitIF*>(Qt::FindDirectChildrenOnly);
}

QStringList VisibleTexts(QWidget* dialog)
{
    // isHidden() asks only for the field's own state, so this also works for a dialog that was
    // never shown; isVisible() would be false for each field there.
    QStringList texts;
    for (SpinBox64BitIF* field : FieldsOf(dialog))
        if (!field->isHidden())
            texts << field->text();
    return texts;
}

// A model that records the roles written, in order, for the delegates on their own.
class RecordingModel : public QStandardItemModel {
public:
    RecordingModel() : QStandardItemModel(1, 8) {}
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // Logged before storing, so a write counts even if it changes nothing in the model.
        written.append({role, value});
        return QStandardItemModel::setData(index, value, role);
    }
    QList<QPair<int, QVariant>> written;
};

class WithWidgetSet : public TransmitTest {
protected:
    void SetUp() override
    {
        // Set before the base set-up, so that whatever is created from there on finds the factory;
        // TearDown goes the opposite way.
        gGuiExtensionsFactory = &widgetSet;
        TransmitTest::SetUp();
    }
    void TearDown() override
    {
        // The view goes first, while the list it shows still exists. A test that never called
        // Show() deletes null here, which does nothing.
        delete view;
        TransmitTest::TearDown();
        // The factory is a member of this fixture: left in the global, the pointer would dangle
        // for the next test, and the tests without the widget set rely on null.
        gGuiExtensionsFactory = nullptr;
    }

    WidgetConfigurationTransmit* Show()
    {
        // Asked for without a parent, so the fixture has to delete the view itself. The cast is
        // unchecked and rests on the list returning this class.
        view = static_cast<WidgetConfigurationTransmit*>(list->getView(nullptr));
        view->resize(700, 200);
        view->show();
        // Clicks are aimed with visualRect(), so the window must be up and laid out before a test
        // goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view, kWaitMs));
        return view;
    }
    // A click at `offset` from the cell's top left, with the mouse pointer there.
    void Click(int row, int column, QPoint offset = {5, 8})
    {
        // visualRect() counts from the viewport, not from the view with its headers, so both the
        // pointer and the click are mapped through the viewport.
        const QPoint at = view->visualRect(list->index(row, column)).topLeft() + offset;
        QCursor::setPos(view->viewport()->mapToGlobal(at));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    template <class Editor>
    Editor* OpenEditor()
    {
        Editor* editor = nullptr;
        // The predicate stores what it finds, so the editor is returned as soon as it exists.
        // After a timeout the test is marked failed but runs on with null, so callers that use the
        // editor assert on it first. With two editors open the first one found would win.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (editor = view->findChild<Editor*>()) != nullptr; }, kWaitMs));
        return editor;
    }

    NuvelGuiExtensionsFactory widgetSet;
    WidgetConfigurationTransmit* view = nullptr;
};

using View = WithWidgetSet;

TEST_F(View, HasFixedRowsColumnWidthsAndItsDelegates)
{
    Show();
    // The style's least section size, taken from the font, wins over a smaller one.
    EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), qMax(16, view->verticalHeader()->minimumSectionSize()));
    EXPECT_EQ(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    // The chosen widths are the least; what the texts need is a test of its own.
    const int leastWidths[] = {25, 50, 35, 70, 60, 150, 75, 30};
    for (int column = 0; column < 8; ++column)
        EXPECT_GE(view->columnWidth(column), leastWidths[column]) << "column " << column;
    EXPECT_FALSE(view->showGrid());
    EXPECT_TRUE(view->alternatingRowColors());
    EXPECT_TRUE(view->hasMouseTracking());
    for (int column : {1, 2, 3})
        EXPECT_NE(qobject_cast<iNuvelGUIExtensions::ItemDelegateComboBoxIF*>(view->itemDelegateForColumn(column)),
                  nullptr);
    EXPECT_NE(qobject_cast<ItemDelegatePayload*>(view->itemDelegateForColumn(5)), nullptr);
    EXPECT_NE(qobject_cast<ItemDelegateTimer*>(view->itemDelegateForColumn(6)), nullptr);
    EXPECT_NE(qobject_cast<ItemDelegateButton*>(view->itemDelegateForColumn(7)), nullptr);
    // Asking the list again gives the view it already has, not a second one.
    EXPECT_EQ(list->getView(nullptr), view);
}

// How wide the view's own delegates want the cells of `column` to be, for the rows it has.
int CellsWant(const QTableView* table, int column)
{
    // sizeHintForColumn is protected. The using declaration makes its name reachable through Peek,
    // while the member pointer keeps QTableView as its class, so it can be called on a table that
    // is no Peek, and the call is still virtual.
    struct Peek : QTableView {
        using QTableView::sizeHintForColumn;
    };
    return (table->*(&Peek::sizeHintForColumn))(column);
}

// Every header and the widest values a user enters show whole: texts as their delegates size them,
// the timer as the style lays out a check box's label, "TX" as it lays out a button's.
TEST_F(View, EveryColumnShowsItsHeaderAndWidestValueWhole)
{
    // 0x1FFFFFFF is 2^29 - 1, the largest identifier CAN allows, and takes nine digits in decimal.
    TransmitBufferCan* can = AddCan(0x1FFFFFFF, true);
    const int row = Row(can);
    // The length is set before the payload, in the order the payload editor commits them as well.
    ASSERT_TRUE(list->setData(list->index(row, 5), 8, TransmitBufferList::LengthRole));
    ASSERT_TRUE(list->setData(list->index(row, 5), QByteArray(8, char(0xFF)), TransmitBufferList::PayloadRole));
    ASSERT_TRUE(list->setData(list->index(row, 6), 65535, TransmitBufferList::TimerValueRole));
    Show();
    EXPECT_EQ(list->index(row, 4).data().toString(), "536870911");
    EXPECT_EQ(list->index(row, 5).data().toString(), "8: ff ff ff ff ff ff ff ff");
    const auto checkColumns = [&](std::initializer_list<int> columns) {
        for (int column : columns) {
            SCOPED_TRACE(column);
            EXPECT_GE(view->columnWidth(column), view->horizontalHeader()->sectionSizeHint(column));
            EXPECT_GE(view->columnWidth(column), CellsWant(view, column));
        }
    };
    checkColumns({0, 1, 2, 3, 4, 5});

    const QFontMetrics metrics = view->fontMetrics();
    QStyleOptionButton box;
    box.initFrom(view);
    // With the real cell as its rectangle, the style takes off the indicator and its spacing, and
    // what is left is the room the digits really have.
    box.rect = view->visualRect(list->index(row, 6));
    box.text = "65535";
    const QRect timerLabel = QApplication::style()->subElementRect(QStyle::SE_CheckBoxContents, &box, view);
    EXPECT_GE(timerLabel.width(), metrics.horizontalAdvance(box.text)) << "the longest interval";
    QStyleOptionButton button;
    button.initFrom(view);
    button.rect = view->visualRect(list->index(row, 7));
    button.text = "TX";
    const QRect buttonLabel = QApplication::style()->subElementRect(QStyle::SE_PushButtonContents, &button, view);
    EXPECT_GE(buttonLabel.width(), metrics.horizontalAdvance(button.text));
    // The contents of these two columns were measured through the style above, so only their
    // headers remain.
    for (int column : {6, 7})
        EXPECT_GE(view->columnWidth(column), view->horizontalHeader()->sectionSizeHint(column)) << column;

    // A frame on both channels, whose payload is cut in any width.
    staticPayload[0] = 1;
    TransmitBufferFR* flexRay = AddFlexRay(5, 3);
    ASSERT_EQ(list->index(Row(flexRay), 3).data().toString(), "Chan A+B");
    // This row came after Show(), so the widths must also hold for rows added to a view that is
    // already open. Column 5 is left out because its text is cut here.
    checkColumns({1, 2, 3, 4});
}

// x counts pixels from the cell's left edge. The cases sit on both sides of each border: 1 and 16
// are the first and last that toggle, 0 and 17 the nearest that do not.
struct HitCase {
    int x;
    bool toggles;
};

class TimerBox : public WithWidgetSet, public ::testing::WithParamInterface<HitCase> {};

TEST_P(TimerBox, ToggleCyclicSendingOnlyRightOfTheEdgeAndAlwaysOpenTheEditor)
{
    TransmitBufferBase* buffer = AddCan();
    Show();
    Click(0, 6, {GetParam().x, 8});
    // A new buffer has its timer off, so the state after one click tells whether that click
    // toggled it.
    EXPECT_EQ(buffer->isTimerEnabled(), GetParam().toggles);
    EXPECT_NE(OpenEditor<EditorTimer>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TimerBox,
                         ::testing::Values(HitCase{0, false}, HitCase{1, true}, HitCase{16, true}, HitCase{17, false}));

TEST_F(View, TheTimerBoxOfADisabledCellDoesNothing)
{
    TransmitBufferFR* buffer = AddFlexRay(50, 3); // invalid
    Show();
    // x = 5 lies within the 1 to 16 that toggle an enabled cell, so only the disabled state can
    // keep the timer off.
    Click(0, 6, {5, 8});
    EXPECT_FALSE(buffer->isTimerEnabled());
}

TEST_F(View, TxSendsAValidRowOnceWhileMeasuring)
{
    AddCan(0x42);
    Show();
    Click(0, 7);
    // Only one buffer was added, so row 1 has none behind it and must stay silent both before and
    // during a measurement.
    Click(1, 7);
    EXPECT_TRUE(fake.calls().isEmpty());

    StartMeasuring();
    Click(0, 7);
    // The whole list is compared, so a second send for the same click would fail as well.
    EXPECT_EQ(fake.callTexts(), QStringList({"tvbCANSetMessageBuffer(h1, 0, 2, {record}, false)"}));
    fake.clearCalls();
    Click(1, 7);
    EXPECT_TRUE(fake.calls().isEmpty());
}

// A buffer that becomes faulty while measuring keeps its message buffer; its "Tx" cell is blank.
TEST_F(View, TxOfARowThatIsNotValidSendsNothing)
{
    AddFlexRay(5, 3);
    Show();
    StartMeasuring();
    // Taken away only after the start, so the row was valid when measuring began and turns invalid
    // during it. The assertion below makes sure that this really happened.
    list->setStaticSlots({});
    ASSERT_FALSE(list->buffer(0)->isValid());
    // Drops whatever was called up to here, so that only the click is judged.
    fake.clearCalls();
    Click(0, 7);
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(View, ASingleClickOpensTheEditorOfAnEditableCell)
{
    AddCan();
    Show();
    Click(0, 4);
    EXPECT_NE(OpenEditor<QSpinBox>(), nullptr);
}

// Over another dock at the mouse pointer the dialog hid that dock's tool bar: it opens right
// below its cell, over the table it belongs to.
TEST_F(View, ThePayloadDialogIsAWindowBelowItsCellAndCommitsWhenClosed)
{
    TransmitBufferBase* buffer = AddFlexRay(50, 1);
    // The length counts 16-bit words here, so 3 stands for six payload bytes.
    ASSERT_TRUE(list->setData(list->index(0, 5), 3, TransmitBufferList::LengthRole));
    ASSERT_TRUE(list->setData(list->index(0, 5), QByteArray::fromHex("34127856bc9a"), TransmitBufferList::PayloadRole));
    // 0xC leaves the Sync bit (1) and the Startup bit (2) clear; the higher bits must come through
    // the dialog unchanged.
    ASSERT_TRUE(list->setData(list->index(0, 5), 0xCu, TransmitBufferList::FlagsRole));
    Show();
    // Gives the dialog room to lie below its cell and still wholly inside the table, which is
    // checked further down.
    view->resize(900, 400);
    // Clicking 40 pixels into the cell keeps the pointer away from the cell's left edge, so a
    // dialog opened at the pointer would be told apart from one opened at the cell.
    Click(0, 5, {40, 8});
    auto* dialog = OpenEditor<EditorDataFr>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isWindow());
    const QRect cell = view->visualRect(list->index(0, 5));
    // bottomLeft() is still inside the cell, since QRect's bottom is top + height - 1; one pixel
    // more is the first line below it.
    EXPECT_EQ(dialog->pos(), view->viewport()->mapToGlobal(cell.bottomLeft() + QPoint(0, 1)));
    EXPECT_NE(dialog->pos(), QCursor::pos());
    const QRect table(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    EXPECT_TRUE(table.contains(dialog->frameGeometry())) << "inside the table";
    EXPECT_EQ(VisibleTexts(dialog), QStringList({"1234", "5678", "9ABC"}));

    FieldsOf(dialog)[1]->setValue(0xBEEF);
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_Ok"), Qt::LeftButton);

    EXPECT_EQ(buffer->getLength(), 3);
    // 0xBEEF went into the second word and is stored low byte first, as ef be; the words around it
    // keep their bytes.
    EXPECT_EQ(buffer->getPayload(), QByteArray::fromHex("3412efbebc9a"));
    EXPECT_EQ(buffer->getFlags(), 0xCu);
    // The editor may be deleted only once the event loop runs again, so its end is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->findChild<EditorDataFr*>() == nullptr; }, kWaitMs));
}

TEST_F(View, ACanPayloadOpensItsOwnDialog)
{
    AddCan();
    Show();
    Click(0, 5);
    EXPECT_NE(OpenEditor<EditorDataCan>(), nullptr);
}

// Return in a data field commits what the dialog shows, as OK does; Escape ends the edit and
// leaves the buffer as it was.
TEST_F(View, ReturnInTheDialogCommitsAndEscapeCancels)
{
    TransmitBufferCan* buffer = AddCan();
    ASSERT_TRUE(list->setData(list->index(0, 5), 2, TransmitBufferList::LengthRole));
    ASSERT_TRUE(list->setData(list->index(0, 5), QByteArray::fromHex("0102"), TransmitBufferList::PayloadRole));
    Show();
    struct KeyCase {
        Qt::Key key;
        QByteArray payload;
    };
    // The rounds share one buffer, so their order matters. Escape comes first and must drop the
    // typed 1f, leaving 01 02; Return then stores 1f and Enter 2e, each different from the value
    // before, so a key that committed nothing would show.
    for (const KeyCase& c :
         {KeyCase{Qt::Key_Escape, QByteArray::fromHex("0102")}, KeyCase{Qt::Key_Return, QByteArray::fromHex("1f02")},
          KeyCase{Qt::Key_Enter, QByteArray::fromHex("2e02")}}) {
        SCOPED_TRACE(c.key);
        Click(0, 5);
        auto* dialog = OpenEditor<EditorDataCan>();
        ASSERT_NE(dialog, nullptr);
        SpinBox64BitIF* field = FieldsOf(dialog)[0];
        field->setFocus();
        // Typed digits replace the selected text; without this they would be added to the old
        // value.
        field->selectAll();
        QTest::keyClicks(field, c.key == Qt::Key_Enter ? "2e" : "1f");
        QTest::keyClick(field, c.key);
        // The old dialog must be gone before the next round, or OpenEditor() could return it
        // instead of the new one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<EditorDataCan*>() == nullptr; }, kWaitMs));
        // The CAN dialog commits eight bytes whatever the length, so only the two in use are
        // compared.
        EXPECT_EQ(buffer->getPayload().left(2), c.payload);
        EXPECT_EQ(buffer->getLength(), 2);
    }
}

// Where the dialog goes beside its cell, for a table of 400 x 300 at (100, 100) in a window
// of 1000 x 800 at (0, 0), and a dialog of 200 x 50 (or wider than the table).
struct PlaceCase {
    // Shown when a case fails, as the test names carry only the index.
    const char* what;
    QRect cell;
    QSize dialog;
    QPoint expected;
};

class Placing : public WithWidgetSet, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(Placing, KeepsTheDialogBesideItsCellAndInside)
{
    SCOPED_TRACE(GetParam().what);
    EditorDataCan dialog(nullptr);
    // Equal minimum and maximum pin the size, so the layout cannot change it and the expected
    // positions follow from the case's numbers alone.
    dialog.setMinimumSize(GetParam().dialog);
    dialog.setMaximumSize(GetParam().dialog);
    dialog.resize(GetParam().dialog);
    const QRect table(100, 100, 400, 300);
    const QRect window(0, 0, 1000, 800);
    dialog.placeBeside(GetParam().cell, table, window);
    EXPECT_EQ(dialog.pos(), GetParam().expected);
    // It stays there as its length changes its size.
    dialog.setLength(5);
    EXPECT_EQ(dialog.pos(), GetParam().expected);
}

// The table spans x 100 to 500 and y 100 to 400. Below a cell means y = 120 + 16 = 136. At 380 the
// dialog would end at 446, so it goes above: 380 - 50 = 330. At the right edge x becomes 500 - 200
// = 300. A dialog 700 wide cannot fit the table, so the window's 1000 limits it: 150 + 700 stays,
// 900 becomes 1000 - 700 = 300. With a height of 250 neither side has room, and y becomes 400 -
// 250 = 150, over the cell.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placing,
    ::testing::Values(
        PlaceCase{"below", QRect(150, 120, 100, 16), QSize(200, 50), QPoint(150, 136)},
        PlaceCase{"above near the table's bottom", QRect(150, 380, 100, 16), QSize(200, 50), QPoint(150, 330)},
        PlaceCase{"pulled left at the table's right edge", QRect(420, 120, 80, 16), QSize(200, 50), QPoint(300, 136)},
        PlaceCase{"wider than the table: within the window", QRect(150, 120, 80, 16), QSize(700, 50), QPoint(150, 136)},
        PlaceCase{"at the window's right edge", QRect(900, 120, 80, 16), QSize(700, 50), QPoint(300, 136)},
        PlaceCase{"taller than the room on either side", QRect(150, 200, 100, 16), QSize(200, 250), QPoint(150, 150)}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::to_string(info.index); });

// --- the delegates on their own ---------------------------------------------------------------------

class Delegates : public WithWidgetSet {
protected:
    void SetUp() override
    {
        WithWidgetSet::SetUp();
        // The timer and button delegates are tested on this same cell: they are called directly,
        // so its column does not choose the delegate.
        cell = model.index(0, 5);
    }
    // Names the base class's setData so that the recording override is passed by: preset values
    // are stored but do not appear among the written roles.
    void Put(int role, const QVariant& value) { model.QStandardItemModel::setData(cell, value, role); }
    template <class Editor>
    std::unique_ptr<Editor> Edit(QItemDelegate& delegate)
    {
        // Without a parent the editor belongs to the caller. One of another class casts to null,
        // which fails the test here, skips the filling and hands null on.
        std::unique_ptr<Editor> editor(qobject_cast<Editor*>(delegate.createEditor(nullptr, {}, cell)));
        EXPECT_NE(editor, nullptr);
        if (editor)
            delegate.setEditorData(editor.get(), cell);
        return editor;
    }
    // The payload dialog of a bus with length, payload, segment, measurement and flags from the model.
    template <class Editor>
    std::unique_ptr<Editor> Payload(int bus, int length, const QByteArray& payload, bool inStatic, bool measuring,
                                    uint flags)
    {
        // All roles are in place before the editor is made: the bus type decides which dialog is
        // created, 0 for FlexRay and 1 for CAN, and filling it reads the others.
        Put(TransmitBufferList::BusTypeRole, bus);
        Put(TransmitBufferList::LengthRole, length);
        Put(TransmitBufferList::PayloadRole, payload);
        Put(TransmitBufferList::StaticSegmentRole, inStatic);
        Put(TransmitBufferList::MonitoringRole, measuring);
        Put(TransmitBufferList::FlagsRole, flags);
        return Edit<Editor>(payloadDelegate);
    }
    std::unique_ptr<EditorDataFr> FlexRay(int length, const QByteArray& payload, bool inStatic = false,
                                          bool measuring = false, uint flags = 0)
    {
        return Payload<EditorDataFr>(0, length, payload, inStatic, measuring, flags);
    }
    std::unique_ptr<EditorDataCan> Can(int length, const QByteArray& payload, uint flags = 0)
    {
        return Payload<EditorDataCan>(1, length, payload, false, false, flags);
    }
    // Commits the editor and gives the first value written for the role. If the role was not
    // written, the result is an invalid QVariant, which equals no expected value.
    QVariant Committed(QWidget* editor, QItemDelegate& delegate, int role)
    {
        model.written.clear();
        delegate.setModelData(editor, &model, cell);
        for (const auto& [written, value] : model.written)
            if (written == role)
                return value;
        return {};
    }

    RecordingModel model;
    QModelIndex cell;
    ItemDelegatePayload payloadDelegate{nullptr};
    ItemDelegateTimer timerDelegate{nullptr};
    ItemDelegateButton buttonDelegate{nullptr};
};

TEST_F(Delegates, FlexRayWordsShowHighByteFirstAndCommitUnchanged)
{
    auto editor = FlexRay(3, QByteArray::fromHex("34127856bc9a"), false, false, 0xC);
    EXPECT_EQ(VisibleTexts(editor.get()), QStringList({"1234", "5678", "9ABC"}));

    model.written.clear();
    payloadDelegate.setModelData(editor.get(), &model, cell);
    // Exactly three writes: the order below matters as much as the values.
    ASSERT_EQ(model.written.size(), 3);
    // Length first: the payload and the flags follow for it.
    EXPECT_EQ(model.written[0], qMakePair(int(TransmitBufferList::LengthRole), QVariant(3)));
    EXPECT_EQ(model.written[1],
              qMakePair(int(TransmitBufferList::PayloadRole), QVariant(QByteArray::fromHex("34127856bc9a"))));
    EXPECT_EQ(model.written[2], qMakePair(int(TransmitBufferList::FlagsRole), QVariant(0xCu)));
}

TEST_F(Delegates, RaisingTheFlexRayLengthShowsNewZeroFieldsTenToARow)
{
    auto editor = FlexRay(3, QByteArray::fromHex("34127856bc9a"));
    editor->findChild<QSpinBox*>("spinBox")->setValue(12);

    const QStringList texts = VisibleTexts(editor.get());
    ASSERT_EQ(texts.size(), 12);
    // Three words were given, so the nine from index 3 on are new.
    EXPECT_EQ(texts.mid(3), QStringList(9, "0000"));
    auto* grid = static_cast<QGridLayout*>(editor->findChild<QFrame*>("frame_Data")->layout());
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    // Index 11 is the twelfth field: at ten to a row, 11 = 1 * 10 + 1, so row 1 and column 1, both
    // counted from 0.
    grid->getItemPosition(grid->indexOf(FieldsOf(editor.get())[11]), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(QPoint(column, row), QPoint(1, 1));
    // Six old bytes and 9 * 2 = 18 zero bytes make the 24 that twelve words need.
    EXPECT_EQ(Committed(editor.get(), payloadDelegate, TransmitBufferList::PayloadRole).toByteArray(),
              QByteArray::fromHex("34127856bc9a").append(QByteArray(18, '\0')));
}

// In the flags, bit 0 is Sync and bit 1 is Startup.
struct FlagsCase {
    const char* name;
    bool inStatic;
    bool measuring;
    uint flags;
    // Enabled and checked: Sync, Startup; then the length field enabled.
    bool syncEnabled, syncChecked, startupEnabled, startupChecked, lengthEnabled;
};

class FlexRayFlags : public Delegates, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(FlexRayFlags, EnableSyncAndStartupBySegmentAndMeasurement)
{
    const FlagsCase& c = GetParam();
    auto editor = FlexRay(2, {}, c.inStatic, c.measuring, c.flags);
    auto* sync = editor->findChild<QCheckBox*>("checkBox_Sync");
    auto* startup = editor->findChild<QCheckBox*>("checkBox_Startup");
    EXPECT_EQ(sync->isEnabled(), c.syncEnabled);
    EXPECT_EQ(sync->isChecked(), c.syncChecked);
    EXPECT_EQ(startup->isEnabled(), c.startupEnabled);
    EXPECT_EQ(startup->isChecked(), c.startupChecked);
    EXPECT_EQ(editor->findChild<QSpinBox*>("spinBox")->isEnabled(), c.lengthEnabled);
}

// In the static segment the length is fixed and Sync can be changed only while not measuring.
// Startup follows Sync: with flags 2 it shows unchecked and disabled, with flags 3 it stays
// enabled even while measuring. In the dynamic segment both boxes are off and disabled, and the
// length stays open, measuring or not.
INSTANTIATE_TEST_SUITE_P(
    Matrix, FlexRayFlags,
    ::testing::Values(FlagsCase{"staticNone", true, false, 0, true, false, false, false, false},
                      FlagsCase{"staticSync", true, false, 1, true, true, true, false, false},
                      FlagsCase{"staticSyncStartup", true, false, 3, true, true, true, true, false},
                      FlagsCase{"staticStartupWithoutSync", true, false, 2, true, false, false, false, false},
                      FlagsCase{"staticMeasuring", true, true, 3, false, true, true, true, false},
                      FlagsCase{"dynamic", false, false, 0, false, false, false, false, true},
                      FlagsCase{"dynamicMeasuring", false, true, 0xC, false, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delegates, UncheckingSyncUnchecksAndDisablesStartup)
{
    auto editor = FlexRay(2, {}, true, false, 0xB);
    // Shown so that the check box is laid out and can take a real click.
    editor->show();
    QTest::mouseClick(editor->findChild<QCheckBox*>("checkBox_Sync"), Qt::LeftButton);
    auto* startup = editor->findChild<QCheckBox*>("checkBox_Startup");
    EXPECT_FALSE(startup->isEnabled());
    EXPECT_FALSE(startup->isChecked());
    // 0xB is 8 + 2 + 1: unchecking Sync takes away 1 and, with Startup, 2, which leaves 8.
    EXPECT_EQ(Committed(editor.get(), payloadDelegate, TransmitBufferList::FlagsRole), QVariant(0x8u));
}

TEST_F(Delegates, ACanByteShowsAndCommitsAsItIs)
{
    // 0x80 is negative where char is signed, so a conversion that extends the sign would not show
    // plain 80.
    auto editor = Can(1, QByteArray::fromHex("80"));
    EXPECT_EQ(VisibleTexts(editor.get()), QStringList({"80"}));
    EXPECT_EQ(Committed(editor.get(), payloadDelegate, TransmitBufferList::PayloadRole).toByteArray().left(1),
              QByteArray::fromHex("80"));
}

TEST_F(Delegates, ACanPayloadCommitsAllEightBytesWhateverItsLength)
{
    auto editor = Can(2, QByteArray::fromHex("0102"));
    // Field 5 is hidden at length 2 but still holds a value, which the commit below writes as the
    // sixth of eight bytes.
    FieldsOf(editor.get())[5]->setValue(0x66);
    EXPECT_EQ(VisibleTexts(editor.get()), QStringList({"01", "02"}));
    EXPECT_EQ(Committed(editor.get(), payloadDelegate, TransmitBufferList::PayloadRole).toByteArray(),
              QByteArray::fromHex("0102000000660000"));
}

TEST_F(Delegates, RemoteDisablesTheCanDataAndKeepsTheOtherFlagBits)
{
    auto editor = Can(2, {}, 0x2);
    editor->show();
    QTest::mouseClick(editor->findChild<QCheckBox*>("checkBox_RemoteFlag"), Qt::LeftButton);
    for (SpinBox64BitIF* field : FieldsOf(editor.get()))
        EXPECT_FALSE(field->isEnabled());
    // Only bit 0 is added for the remote frame: 0x2 becomes 0x3.
    EXPECT_EQ(Committed(editor.get(), payloadDelegate, TransmitBufferList::FlagsRole), QVariant(0x3u));

    // With the bit already set, the fields must be disabled from the start, with no click on the
    // box.
    auto remote = Can(2, {}, 0x3);
    EXPECT_FALSE(FieldsOf(remote.get())[0]->isEnabled());
}

TEST_F(Delegates, AnUnknownBusGetsAnEmptyEditorThatIsLeftAlone)
{
    // Neither of the two bus types that have a dialog.
    Put(TransmitBufferList::BusTypeRole, 2);
    std::unique_ptr<QWidget> editor(payloadDelegate.createEditor(nullptr, {}, cell));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(qobject_cast<EditorDataBase*>(editor.get()), nullptr);
    // Filling and committing must both cope with a plain widget; as nothing is written, the stored
    // payload stays as it is.
    payloadDelegate.setEditorData(editor.get(), cell);
    model.written.clear();
    payloadDelegate.setModelData(editor.get(), &model, cell);
    EXPECT_TRUE(model.written.isEmpty());
}

TEST_F(Delegates, ATimerBelowTheShortestOpensAndCommitsAsTheShortest)
{
    Put(TransmitBufferList::TimerEnabledRole, true);
    Put(TransmitBufferList::TimerValueRole, 5);
    auto editor = Edit<EditorTimer>(timerDelegate);
    EXPECT_TRUE(editor->isChecked());
    // The stored 5 is raised to 10 as the editor opens, so closing it without a change already
    // writes 10.
    EXPECT_EQ(editor->value(), 10);
    model.written.clear();
    timerDelegate.setModelData(editor.get(), &model, cell);
    ASSERT_EQ(model.written.size(), 2);
    EXPECT_EQ(model.written[0], qMakePair(int(TransmitBufferList::TimerEnabledRole), QVariant(true)));
    EXPECT_EQ(model.written[1], qMakePair(int(TransmitBufferList::TimerValueRole), QVariant(10)));
}

// What a delegate paints on white for a cell enabled or not.
QImage Painted(QItemDelegate& delegate, const QModelIndex& index, bool enabled)
{
    // The size must match the blank image in the test below, as images of different sizes never
    // compare equal.
    QImage image(80, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
    delegate.paint(&painter, option, index);
    // Ended before the image is handed out, so that no painter is still active on it.
    painter.end();
    return image;
}

TEST_F(Delegates, ADisabledTimerOrSendCellPaintsNothing)
{
    Put(TransmitBufferList::TimerValueRole, 500);
    QImage blank(80, 16, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(Painted(timerDelegate, cell, false), blank);
    EXPECT_EQ(Painted(buttonDelegate, cell, false), blank);
    // The same cell once enabled: this rules out that the images above are blank only because the
    // delegates never paint.
    EXPECT_NE(Painted(timerDelegate, cell, true), blank);
    EXPECT_NE(Painted(buttonDelegate, cell, true), blank);
}

// --- without the widget set -------------------------------------------------------------------------

class WithoutWidgetSet : public TransmitTest {};

// Here the global factory is null, which the other fixture's TearDown restores.
TEST_F(WithoutWidgetSet, DialogsHaveNoDataFieldsAndTheCellsAreEditedAsText)
{
    std::unique_ptr<EditorDataFr> flexRay(new EditorDataFr(nullptr));
    flexRay->setLength(3);
    flexRay->setData(QByteArray::fromHex("3412"));
    EXPECT_TRUE(FieldsOf(flexRay.get()).isEmpty());
    // Without fields the data given is not kept: the FlexRay dialog returns zeros for its length,
    // 3 * 2 = 6 bytes, while the CAN dialog returns nothing.
    EXPECT_EQ(flexRay->getData(), QByteArray(6, '\0'));
    std::unique_ptr<EditorDataCan> can(new EditorDataCan(nullptr));
    can->setLength(2);
    EXPECT_TRUE(can->getData().isEmpty());

    // Owned here, so the view is gone before the base fixture's TearDown runs.
    std::unique_ptr<QWidget> view(list->getView(nullptr));
    auto* table = static_cast<QTableView*>(view.get());
    // Null means that the column has no delegate of its own and the table's general one edits it.
    for (int column : {1, 2, 3})
        EXPECT_EQ(table->itemDelegateForColumn(column), nullptr);
    // No buffer was added, yet row 0 takes the text. The bus is entered first, and the column
    // beside it is then judged for a CAN row: CC2 is accepted and CC0 refused.
    EXPECT_TRUE(list->setData(list->index(0, 1), "CAN"));
    EXPECT_TRUE(list->setData(list->index(0, 2), "CC2"));
    EXPECT_FALSE(list->setData(list->index(0, 2), "CC0"));
}

} // namespace
