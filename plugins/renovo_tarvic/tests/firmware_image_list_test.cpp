/*
 * Checks the firmware slot table model on its own, with hand-made slot records instead of a card.
 * A test fills the table with setImageInfo, which stores the records without any signal, and then
 * calls update, which announces the new layout to views and to the model tester. Record 0 is the
 * factory image and has no row, so row r shows slot r + 1 and the factory version is asked for
 * separately. The cells, the X in the vertical header and getImageInfo are then compared with the
 * records. The fixture gives each test a fresh, empty table.
 */
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/tests/support/FakeCardMantlet.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Row = QStringList;

// Slot 0 the factory image, then user slots as a PMC II card reports them.
FirmwareSlotList slotsOf(const QList<tvFWImageInfo>& images, const QList<bool>& occupied)
{
    // The position in both lists is the slot number. The lengths may differ, which one test uses
    // to pass records without occupied flags.
    return FirmwareSlotList{images, occupied};
}

// A slot table checked by Qt's model tester through every step.
class FirmwareImageListTest : public ::testing::Test {
protected:
    // Reads the cells through index() and data() as a view does. A cell without a value would come
    // out as an empty string, so tests of missing cells check isValid() instead.
    QList<Row> rows() const
    {
        QList<Row> all;
        for (int row = 0; row < table.rowCount(); ++row) {
            Row cells;
            for (int column = 0; column < table.columnCount(); ++column)
                cells.append(table.index(row, column).data().toString());
            all.append(cells);
        }
        return all;
    }
    // One text per row, empty for an unmarked row, so the position of "X" in the list is the
    // marked row.
    QStringList verticalHeader() const
    {
        QStringList texts;
        for (int section = 0; section < table.rowCount(); ++section)
            texts.append(table.headerData(section, Qt::Vertical).toString());
        return texts;
    }

    FirmwareImageList table;
    // Declared after the table it watches, so it is built later and destroyed first. In Fatal mode
    // a broken model rule aborts the test program instead of only being logged.
    QAbstractItemModelTester tester{&table, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(FirmwareImageListTest, CellsShowOccupiedEmptyAndActivatedSlots)
{
    // The two numbers after the version are the FlexRay and Can counts. Slots 4 and 5 are occupied
    // but have versions of all 0 or all 255: the version cell shows dashes while the counts stay,
    // as in "4", "NO", "---", "2", "4". Slot 6 is not occupied, so its counts of 0xF show as
    // dashes too, yet its set flag still gives "YES".
    table.setImageInfo(
        slotsOf({FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4),
                 FakeCardMantlet::emptySlot(), FakeCardMantlet::slot({6, 4, 0, 7}, 1, 0, true),
                 FakeCardMantlet::slot({0, 0, 0, 0}, 2, 4), FakeCardMantlet::slot({255, 255, 255, 255}, 0, 0),
                 // An empty slot whose flag the card still reports set.
                 FakeCardMantlet::slot({255, 255, 0, 255}, 0xF, 0xF, true)},
                {true, true, false, true, true, true, false}));
    table.update();
    // Seven records less the factory slot leave six rows.
    EXPECT_EQ(table.rowCount(), 6);
    EXPECT_EQ(table.columnCount(), 5);
    EXPECT_EQ(rows(), QList<Row>({{"1", "NO", "6.3.0.1", "2", "4"},
                                  {"2", "NO", "---", "---", "---"},
                                  {"3", "YES", "6.4.0.7", "1", "0"},
                                  {"4", "NO", "---", "2", "4"},
                                  {"5", "NO", "---", "0", "0"},
                                  {"6", "YES", "---", "---", "---"}}));
    EXPECT_EQ(table.getFactoryVersion(), "6.1.0.0");
}

TEST_F(FirmwareImageListTest, HeadersNameTheColumnsAndMarkTheRowWithX)
{
    table.setImageInfo(slotsOf({FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4),
                                FakeCardMantlet::slot({6, 4, 0, 7}, 2, 4, true)},
                               {true, true, true}));
    table.update();
    QStringList horizontal;
    for (int section = 0; section <= 5; ++section)
        horizontal.append(table.headerData(section, Qt::Horizontal).toString());
    EXPECT_EQ(horizontal, QStringList({"Index", "Activated", "Version", "FlexRay", "Can", ""}));
    // An invalid value also converts to an empty string, so the comparison above cannot tell it
    // from the valid empty text that a section past the last column gives.
    EXPECT_TRUE(table.headerData(5, Qt::Horizontal).isValid());
    EXPECT_EQ(verticalHeader(), QStringList({"", "X"}));
    EXPECT_FALSE(table.headerData(0, Qt::Vertical).isValid()) << "no row numbers";
    // Section 1 of the vertical header is the marked row, which does have a display text, so only
    // the role can make the answer invalid.
    for (int role : {int(Qt::EditRole), int(Qt::SizeHintRole), int(Qt::ToolTipRole)}) {
        EXPECT_FALSE(table.headerData(0, Qt::Horizontal, role).isValid()) << role;
        EXPECT_FALSE(table.headerData(1, Qt::Vertical, role).isValid()) << role;
    }
}

struct MarkCase {
    const char* name;
    QList<bool> activated; // per slot from slot 0
    // Counted from 0 among the user slots, so slot number minus one. It is also 0 when no user
    // slot is activated or there are no rows.
    int markedRow;
};

class MarkedRow : public FirmwareImageListTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkedRow, IsTheFirstActivatedUserSlotAfterAFill)
{
    QList<tvFWImageInfo> images;
    QList<bool> occupied;
    // All slots get the same version and counts, so only the activated flag can decide the mark.
    for (bool activated : GetParam().activated) {
        images.append(FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4, activated));
        occupied.append(true);
    }
    table.clicked(table.index(1, 0)); // a fill forgets any click
    table.setImageInfo(slotsOf(images, occupied));
    table.update();
    EXPECT_EQ(table.getMarkedRow(), GetParam().markedRow);
}

// In "firstOfTwo" slots 2 and 3 are activated; the lower one wins, and slot 2 is row 1. In
// "factoryOnly" the flag of slot 0 is passed over and the mark stays at row 0.
INSTANTIATE_TEST_SUITE_P(Fills, MarkedRow,
                         ::testing::Values(MarkCase{"none", {false, false, false, false}, 0},
                                           // The card runs its factory image: "X" on the row of slot 1.
                                           MarkCase{"factoryOnly", {true, false, false, false}, 0},
                                           MarkCase{"slot3", {false, false, false, true}, 2},
                                           MarkCase{"firstOfTwo", {false, false, true, true}, 1},
                                           MarkCase{"noRecords", {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareImageListTest, AClickMovesTheXAndAnnouncesTheLayout)
{
    table.setImageInfo(
        slotsOf({FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4, true),
                 FakeCardMantlet::emptySlot(), FakeCardMantlet::emptySlot()},
                {true, true, false, false}));
    table.update();
    // The spies start after update, so its layout signal is not counted with that of the click.
    QSignalSpy aboutToChange(&table, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(&table, &QAbstractItemModel::layoutChanged);
    // An empty slot's row can be marked: the activation refuses it.
    table.clicked(table.index(2, 3));
    // Only the row of the clicked cell matters: column 3 of row 2 marks slot 3, although slot 1 is
    // the activated one.
    EXPECT_EQ(table.getMarkedRow(), 2);
    EXPECT_EQ(verticalHeader(), QStringList({"", "", "X"}));
    EXPECT_EQ(aboutToChange.count(), 1);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(FirmwareImageListTest, AFillAnnouncesNothingUpdateAndClearOnlyTheLayout)
{
    QSignalSpy layout(&table, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
    QSignalSpy data(&table, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    const FirmwareSlotList slotList =
        slotsOf({FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4)}, {true, true});
    table.setImageInfo(slotList);
    EXPECT_EQ(layout.count() + reset.count() + data.count() + inserted.count(), 0);

    table.update();
    table.clear();
    // One signal from update and one from clear.
    EXPECT_EQ(layout.count(), 2);
    EXPECT_EQ(reset.count() + data.count() + inserted.count(), 0);
    FirmwareSlotList kept;
    ASSERT_TRUE(table.getImageInfo(kept)) << "clear keeps the lists";
    EXPECT_EQ(kept.occupied, slotList.occupied);
    ASSERT_EQ(kept.images.size(), 2);
    // Compares the raw bytes of slot 1's record, so fields that no column shows must survive as
    // well.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&kept.images[1]), sizeof(tvFWImageInfo)),
              QByteArray(reinterpret_cast<const char*>(&slotList.images[1]), sizeof(tvFWImageInfo)));
}

TEST_F(FirmwareImageListTest, WithoutRecordsThereAreNoRowsNoInformationAndNoFactoryVersion)
{
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.getFactoryVersion(), "---");
    // Filled beforehand, so that a refused call which still cleared or overwrote the lists would
    // be noticed.
    FirmwareSlotList out{{FakeCardMantlet::emptySlot()}, {true}};
    EXPECT_FALSE(table.getImageInfo(out));
    EXPECT_EQ(out.images.size(), 1) << "left untouched";
    EXPECT_EQ(out.occupied, QList<bool>{true});

    // Records without occupied flags are no information either.
    table.setImageInfo(slotsOf({FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4)}, {}));
    EXPECT_FALSE(table.getImageInfo(out));
}

TEST_F(FirmwareImageListTest, TheFactorySlotAloneIsInformationWithoutRows)
{
    table.setImageInfo(slotsOf({FakeCardMantlet::slot({6, 1, 0, 3}, 2, 4)}, {true}));
    table.update();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.getFactoryVersion(), "6.1.0.3");
    FirmwareSlotList out;
    EXPECT_TRUE(table.getImageInfo(out));
    EXPECT_EQ(out.images.size(), 1);

    table.setImageInfo(slotsOf({FakeCardMantlet::slot({0, 0, 0, 0}, 2, 4)}, {true}));
    EXPECT_EQ(table.getFactoryVersion(), "---");
}

TEST_F(FirmwareImageListTest, AnswersOnlyDisplayTextsOfCellsThatExist)
{
    table.setImageInfo(slotsOf({FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4),
                                FakeCardMantlet::slot({6, 3, 0, 2}, 2, 4)},
                               {true, true, true}));
    table.update();
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.index(1, 4).data().toString(), "4");
    EXPECT_FALSE(table.index(2, 0).data().isValid()) << "row equal to the row count";
    EXPECT_FALSE(table.index(0, 5).data().isValid()) << "column 5";
    EXPECT_FALSE(table.data(QModelIndex()).isValid());
    for (int role : {int(Qt::EditRole), int(Qt::ToolTipRole), int(Qt::DecorationRole), int(Qt::UserRole)})
        EXPECT_FALSE(table.index(0, 0).data(role).isValid()) << role;
}

TEST_F(FirmwareImageListTest, CellsAreEnabledOnlyAndTheRootHasNoFlags)
{
    table.setImageInfo(
        slotsOf({FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4)}, {true, true}));
    table.update();
    // Cells are not selectable or editable; the X is what shows the chosen row.
    EXPECT_EQ(table.flags(table.index(0, 2)), Qt::ItemIsEnabled);
    EXPECT_EQ(table.flags(QModelIndex()), Qt::NoItemFlags);
    // A cell has no children, as Qt requires of a flat table.
    EXPECT_EQ(table.rowCount(table.index(0, 0)), 0);
}

TEST_F(FirmwareImageListTest, HasNoParentAndItsOwnClassName)
{
    // Named through QObject because item models also have a parent(index) function, which can hide
    // this one.
    EXPECT_EQ(table.QObject::parent(), nullptr);
    EXPECT_STREQ(table.metaObject()->className(), "FirmwareImageList");
    // The lookup is by normalised signature, without const and reference, and gives -1 for an
    // unknown slot.
    for (const char* slot : {"clicked(QModelIndex)", "update()", "clear()"})
        EXPECT_GE(table.metaObject()->indexOfSlot(slot), 0) << slot;
}

} // namespace
