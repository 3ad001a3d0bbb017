/*
 * Drives the buffer list through its model interface, the way a table view and its editors do, and
 * compares cells, item flags, log lines and the fake card's calls. An edit goes through setData to
 * the buffer in that row, and changes to a FlexRay buffer's id, channel or controller validate the
 * rows again, which decides whether it is static, valid and how long it is. A measurement runs
 * through monitoringPreStart, monitoringStart, monitoringStop and monitoringPostStop in this
 * order, and many edits depend on whether one is running. The last row is the add row, which
 * belongs to no buffer, so there is always one row more than there are buffers. Loading appends to
 * the rows already there and validates afterwards.
 */
#include "plugins/vantrixhw/tests/transmit/TransmitTest.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTableView>

// The transmit buffer list as the table of the transmit view: rows, flags, the user's edits, the
// validation of FlexRay buffers, the measurement's stages and the "Buffer" elements. A real table
// view and the model tester watch every change.
namespace {

// Fixture with a list watched from outside: a tester set to fatal ends the run at the first broken
// model rule, and a real view reacts to each signal as it would in the program.
class List : public TransmitTest {
protected:
    void SetUp() override
    {
        TransmitTest::SetUp();
        // The tester needs the list that the base SetUp creates, and it is attached before a row
        // is added, so it sees the changes from the beginning.
        tester = std::make_unique<QAbstractItemModelTester>(list.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        view.setModel(list.get());
    }
    void TearDown() override
    {
        // View and tester let go of the list before the base TearDown runs, so neither still
        // refers to the model while the fixture is taken apart.
        view.setModel(nullptr);
        tester.reset();
        TransmitTest::TearDown();
    }

    QVariant Data(int row, int column, int role = Qt::DisplayRole) const
    {
        return list->data(list->index(row, column), role);
    }
    // The flags of a row's eight cells: 'D' enabled and editable, 'E' enabled only, '-' none.
    QString FlagsOf(int row) const
    {
        QString text;
        for (int column = 0; column < 8; ++column) {
            const Qt::ItemFlags f = list->flags(list->index(row, column));
            text += f == (Qt::ItemIsEnabled | Qt::ItemIsEditable) ? 'D'
                  : f == Qt::ItemIsEnabled                        ? 'E'
                  : f == 0                                        ? '-'
                                                                  : '?';
        }
        // The eight characters stand for indicator, bus, controller, type, id, data, timer and
        // send. A '?' marks a combination that no cell should have, so it fails the comparison
        // instead of passing unnoticed.
        return text;
    }

    std::unique_ptr<QAbstractItemModelTester> tester;
    QTableView view;
};

TEST_F(List, ANewListHasOnlyTheAddRow)
{
    EXPECT_EQ(Data(0, 0, Qt::DecorationRole), QVariant());
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->columnCount(), 8);
    EXPECT_EQ(Data(0, 1).toString(), "add");
    // The editor starts from the entry that means no bus, so closing it without a choice creates
    // no buffer.
    EXPECT_EQ(Data(0, 1, Qt::EditRole).toString(), "---");
    EXPECT_FALSE(Data(0, 0).isValid());
    EXPECT_FALSE(Data(0, 5).isValid());
    EXPECT_EQ(FlagsOf(0), "-D------");
    EXPECT_EQ(list->flags(QModelIndex()), Qt::NoItemFlags);
    // The measurement state belongs to the whole list and is therefore answered on the add row
    // too, while roles that need a buffer give nothing there.
    EXPECT_EQ(Data(0, 3, TransmitBufferList::MonitoringRole), QVariant(false));
    EXPECT_FALSE(Data(0, 5, TransmitBufferList::LengthRole).isValid());
}

// The first column holds the state icon and has an empty title. Row headers and other roles have
// no value at all.
TEST_F(List, HeadersNameColumnsOneToSeven)
{
    QStringList headers;
    for (int column = 0; column < 8; ++column)
        headers << list->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"", "Bus", "CC", "Type", "Id", "Data [hex]", "Timer [ms]", "Tx"}));
    EXPECT_FALSE(list->headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(list->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

// Each call fails for a different reason: the empty choice, an unknown bus, a column or role the
// add row does not take, and a row and a column outside the table. None of them may leave a
// half-made row behind.
TEST_F(List, ChoosingNothingOnTheAddRowCreatesNothing)
{
    EXPECT_FALSE(list->setData(list->index(0, 1), "---"));
    EXPECT_FALSE(list->setData(list->index(0, 1), "LIN"));
    EXPECT_FALSE(list->setData(list->index(0, 2), "CC1"));
    EXPECT_FALSE(list->setData(list->index(0, 5), 3, TransmitBufferList::LengthRole));
    EXPECT_FALSE(list->setData(list->index(1, 1), "FR"));
    EXPECT_FALSE(list->setData(list->index(0, 8), "FR"));
    EXPECT_EQ(list->rowCount(), 1);
}

// A new FlexRay buffer starts with id 1 on both channels. Id 1 lies in the static segment, where
// all frames have the same length, so validation raises the length from 0 to 8 words.
TEST_F(List, AFlexRayBufferAddedInTheStaticSegmentTakesTheStaticPayloadLength)
{
    TransmitBufferBase* buffer = Add("FR");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_EQ(Data(0, 1).toString(), "FR");
    EXPECT_EQ(Data(0, 2).toString(), "CC1");
    EXPECT_EQ(Data(0, 3).toString(), "Chan A+B");
    EXPECT_EQ(Data(0, 4), QVariant(1u));
    EXPECT_EQ(Data(0, 5).toString(), "8: 0000 0000 0000 0000 0000 0000 0000 0000");
    EXPECT_EQ(Data(0, 7).toString(), "TX");
    EXPECT_EQ(Data(0, 5, TransmitBufferList::StaticSegmentRole), QVariant(true));
    EXPECT_TRUE(buffer->isStaticSegment());
    EXPECT_TRUE(buffer->isValid());
    EXPECT_EQ(Data(0, 0, Qt::ToolTipRole).toString(), "no error");
    EXPECT_EQ(Data(1, 1).toString(), "add");
}

TEST_F(List, AFlexRayBufferWithoutAStaticSegmentIsInvalidOnBothChannels)
{
    // Without static slots even id 1 counts as dynamic, and the default use of both channels is
    // not allowed there. That sets error bit 2, whereas a clash of ids sets bit 1.
    list->setStaticSlots({});
    TransmitBufferBase* buffer = Add("FR");
    EXPECT_FALSE(buffer->isValid());
    EXPECT_EQ(buffer->getErrorFlags(), 2);
    EXPECT_FALSE(buffer->isStaticSegment());
    // Icons have no comparison of their own, so both are drawn at the same size and compared as
    // images.
    EXPECT_EQ(Data(0, 0, Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(),
              QIcon(":/icon_state/Critical.png").pixmap(16).toImage());
    EXPECT_FALSE(Data(0, 1, Qt::DecorationRole).isValid());
}

TEST_F(List, ABothChannelsBufferInTheDynamicSegmentShowsWhyItIsInvalid)
{
    TransmitBufferFR* buffer = AddFlexRay(20, 3);
    EXPECT_FALSE(buffer->isValid());
    // The tooltip of the first cell collects the row's errors with a line break after each one.
    // The cell at fault shows its own message without the break.
    EXPECT_EQ(Data(0, 0, Qt::ToolTipRole).toString(), "use of channel a+b is not allowed in dynamic section\n");
    EXPECT_EQ(Data(0, 3, Qt::ToolTipRole).toString(), "use of channel a+b is not allowed in dynamic section");
    EXPECT_FALSE(Data(0, 4, Qt::ToolTipRole).isValid());
    EXPECT_EQ(Data(0, 3, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(Data(0, 4, Qt::ForegroundRole).isValid());
    // The entry for both channels is left out of the choices in the dynamic segment, so the error
    // cannot be chosen again there.
    EXPECT_EQ(Data(0, 3, Qt::UserRole).toStringList(), QStringList({"Chan A", "Chan B"}));
    // As long as the buffer is invalid, the timer and send cells are switched off, while the cells
    // that can repair it stay editable.
    EXPECT_EQ(FlagsOf(0), "EDDDDD--");

    EXPECT_TRUE(list->setData(list->index(0, 3), "Chan A"));
    EXPECT_TRUE(buffer->isValid());
    EXPECT_EQ(Data(0, 0, Qt::ToolTipRole).toString(), "no error");
    EXPECT_FALSE(Data(0, 3, Qt::ForegroundRole).isValid());
}

// Channels are bits, A is 1 and B is 2, and two static frames with the same id clash when they
// share a bit. A with A+B gives 1 & 3 = 1 and B with A+B gives 2, so both are marked; A with B
// gives 0 and frees both.
TEST_F(List, TwoStaticBuffersSharingAChannelAreBothMarkedUntilOneMoves)
{
    TransmitBufferFR* a = AddFlexRay(5, 1);
    TransmitBufferFR* both = AddFlexRay(5, 3);
    // Both rows carry the error, not just the one added last, and validation must also clear the
    // mark on the row that was not edited.
    EXPECT_EQ(a->getErrorFlags(), 1);
    EXPECT_EQ(both->getErrorFlags(), 1);
    EXPECT_FALSE(a->isValid());
    EXPECT_EQ(Data(1, 0, Qt::ToolTipRole).toString(), "Id can not be set multiple times for one channel\n");
    EXPECT_EQ(Data(1, 4, Qt::ToolTipRole).toString(), "Id can not be set multiple times for one channel");
    EXPECT_EQ(Data(1, 4, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));

    // Channel A on the other one still meets A+B.
    EXPECT_TRUE(list->setData(list->index(0, 3), "Chan B"));
    EXPECT_EQ(a->getErrorFlags(), 1);
    EXPECT_EQ(both->getErrorFlags(), 1);

    EXPECT_TRUE(list->setData(list->index(0, 3), "Chan A"));
    EXPECT_TRUE(list->setData(list->index(1, 3), "Chan B"));
    EXPECT_EQ(a->getErrorFlags(), 0);
    EXPECT_EQ(both->getErrorFlags(), 0);
    EXPECT_TRUE(a->isValid());
    EXPECT_TRUE(both->isValid());
}

TEST_F(List, BuffersOnOtherControllersOrIdsDoNotClash)
{
    TransmitBufferFR* first = AddFlexRay(5, 3);
    TransmitBufferFR* other = AddFlexRay(5, 3, 1);
    TransmitBufferFR* third = AddFlexRay(6, 3);
    AddCan(5);
    EXPECT_EQ(first->getErrorFlags(), 0);
    EXPECT_EQ(other->getErrorFlags(), 0);
    EXPECT_EQ(third->getErrorFlags(), 0);
    // Each controller has its own static payload length, 16 words on the second one.
    EXPECT_EQ(other->getLength(), 16);
}

// --- flags ----------------------------------------------------------------------------------------

struct FlagsCase {
    const char* name;
    const char* bus;
    quint32 id;
    int channel;
    // Whether the measurement runs before the flags are read. It fixes a static frame's id, while
    // a dynamic frame's id can still change.
    bool measuring;
    // The controller then has no entry in the static slot table. Such a buffer keeps just its bus
    // and controller cells editable, so that it can be moved elsewhere, and none of them during a
    // measurement.
    bool switchedOff;
    // FlexRay controllers are counted in the low byte and CAN controllers in the next one, so
    // 0x0200 is a card with two CAN controllers and no FlexRay. A row whose bus the card lacks can
    // only have its bus changed.
    quint16 counts;
    const char* flags;
};

class Flags : public List, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(Flags, FollowBusMeasurementAndSegment)
{
    const FlagsCase& c = GetParam();
    if (QString(c.bus) == "FR")
        AddFlexRay(c.id, c.channel);
    else
        AddCan(c.id);
    // The counts are set after the buffer exists, because rows for a bus the card does not have
    // come about in this order: first the buffer, then the other card.
    list->setControllerCounts(c.counts);
    if (c.switchedOff)
        list->setStaticSlots({{1, 20}});
    if (c.measuring)
        StartMeasuring();
    EXPECT_EQ(FlagsOf(0), c.flags);
    // Neither the card nor the measurement changes the add row; what differs is the list of buses
    // it offers.
    EXPECT_EQ(FlagsOf(1), "-D------");
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, Flags,
    ::testing::Values(FlagsCase{"frStatic", "FR", 5, 1, false, false, 0x0202, "EDDDDDDE"},
                      FlagsCase{"frStaticMeasuring", "FR", 5, 1, true, false, 0x0202, "E----DDE"},
                      FlagsCase{"frDynamicMeasuring", "FR", 50, 1, true, false, 0x0202, "E---DDDE"},
                      FlagsCase{"frInvalid", "FR", 50, 3, false, false, 0x0202, "EDDDDD--"},
                      FlagsCase{"frInvalidMeasuring", "FR", 50, 3, true, false, 0x0202, "E---DD--"},
                      FlagsCase{"frSwitchedOff", "FR", 5, 1, false, true, 0x0202, "EDD-----"},
                      FlagsCase{"frSwitchedOffMeasuring", "FR", 5, 1, true, true, 0x0202, "E-------"},
                      FlagsCase{"frWithoutFlexRay", "FR", 5, 1, false, false, 0x0200, "ED------"},
                      FlagsCase{"can", "CAN", 5, 0, false, false, 0x0202, "EDDDDDDE"},
                      FlagsCase{"canMeasuring", "CAN", 5, 0, true, false, 0x0202, "EDDDDDDE"},
                      FlagsCase{"canWithoutCan", "CAN", 5, 0, false, false, 0x0002, "ED------"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- choices ----------------------------------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    quint16 counts;
    bool measuring;
    QStringList bus;
};

class BusChoices : public List, public ::testing::WithParamInterface<ChoiceCase> {};

// A FlexRay buffer is configured at the pre-start, so one added later could not send. The
// restriction lies in the choices offered: setData itself still takes FR during a measurement and
// creates a buffer that waits.
TEST_P(BusChoices, OfferFlexRayOnlyWhileNotMeasuring)
{
    list->setControllerCounts(GetParam().counts);
    if (GetParam().measuring)
        StartMeasuring();
    EXPECT_EQ(Data(0, 1, Qt::UserRole).toStringList(), GetParam().bus);
}

INSTANTIATE_TEST_SUITE_P(Cards, BusChoices,
                         ::testing::Values(ChoiceCase{"both", 0x0202, false, {"---", "FR", "CAN"}},
                                           ChoiceCase{"bothMeasuring", 0x0202, true, {"---", "CAN"}},
                                           ChoiceCase{"flexRayOnly", 0x0002, false, {"---", "FR"}},
                                           ChoiceCase{"flexRayOnlyMeasuring", 0x0002, true, {"---"}},
                                           ChoiceCase{"none", 0, false, {"---"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(List, RowsOfferTheirControllersAndTypes)
{
    // 0x0302 means two FlexRay and three CAN controllers, so the controller choices of the two
    // rows differ in length. The add row offers a bus and nothing else.
    list->setControllerCounts(0x0302);
    AddFlexRay(5, 3);
    AddCan();
    EXPECT_EQ(Data(0, 2, Qt::UserRole).toStringList(), QStringList({"CC1", "CC2"}));
    EXPECT_EQ(Data(1, 2, Qt::UserRole).toStringList(), QStringList({"CC1", "CC2", "CC3"}));
    EXPECT_EQ(Data(0, 3, Qt::UserRole).toStringList(), QStringList({"Chan A", "Chan B", "Chan A+B"}));
    EXPECT_EQ(Data(1, 3, Qt::UserRole).toStringList(), QStringList({"Standard", "Extended"}));
    EXPECT_EQ(Data(1, 1, Qt::UserRole).toStringList(), QStringList({"---", "FR", "CAN"}));
    EXPECT_FALSE(Data(1, 4, Qt::UserRole).isValid());
    EXPECT_FALSE(Data(2, 2, Qt::UserRole).isValid());
}

// --- edits -----------------------------------------------------------------------------------------

struct IdCase {
    const char* name;
    const char* bus;
    bool extended;
    // Signed and 64 bits wide, so that -1 and 0x20000000 arrive at the range check as they are and
    // are not wrapped into an allowed id first.
    qint64 id;
    bool taken;
};

class SetId : public List, public ::testing::WithParamInterface<IdCase> {};

TEST_P(SetId, TakesOnlyIdsTheFrameCanCarry)
{
    const IdCase& c = GetParam();
    TransmitBufferBase* buffer =
        QString(c.bus) == "FR" ? static_cast<TransmitBufferBase*>(AddFlexRay(2, 1)) : AddCan(2, c.extended);
    EXPECT_EQ(list->setData(list->index(0, 4), QVariant::fromValue(c.id)), c.taken);
    // A refused id leaves the old one, here 2, in place.
    EXPECT_EQ(buffer->getId(), c.taken ? quint32(c.id) : 2u);
}

INSTANTIATE_TEST_SUITE_P(Ids, SetId,
                         ::testing::Values(IdCase{"frZero", "FR", false, 0, false},
                                           IdCase{"frOne", "FR", false, 1, true},
                                           IdCase{"frLargest", "FR", false, 2047, true},
                                           IdCase{"frTooLarge", "FR", false, 2048, false},
                                           IdCase{"frNegative", "FR", false, -1, false},
                                           IdCase{"canStandardLargest", "CAN", false, 0x7FF, true},
                                           IdCase{"canStandardTooLarge", "CAN", false, 0x800, false},
                                           IdCase{"canExtended", "CAN", true, 0x800, true},
                                           IdCase{"canExtendedLargest", "CAN", true, 0x1FFFFFFF, true},
                                           IdCase{"canExtendedTooLarge", "CAN", true, 0x20000000, false},
                                           IdCase{"canNegative", "CAN", true, -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(List, ANonNumberIsNoId)
{
    AddCan(2);
    // Text that is not a number must be refused and not read as 0, which would be an allowed CAN
    // id.
    EXPECT_FALSE(list->setData(list->index(0, 4), "twelve"));
    EXPECT_EQ(list->buffer(0)->getId(), 2u);
}

// Slot 10 is the last static one on the first controller, so 11 is dynamic and 10 is static again.
// Sync and startup are cleared on the way out, since a dynamic frame cannot carry them.
TEST_F(List, AFlexRayIdMovesTheFrameBetweenTheSegments)
{
    TransmitBufferFR* buffer = AddFlexRay(5, 1);
    buffer->setFlags(0x3);
    EXPECT_TRUE(list->setData(list->index(0, 4), 11));
    EXPECT_FALSE(buffer->isStaticSegment());
    EXPECT_EQ(buffer->getFlags(), 0u);
    EXPECT_EQ(buffer->getLength(), 8); // the dynamic segment does not change it
    EXPECT_TRUE(list->setData(list->index(0, 4), 10));
    EXPECT_TRUE(buffer->isStaticSegment());
}

TEST_F(List, AStaticIdIsRefusedWhileMeasuring)
{
    TransmitBufferFR* buffer = AddFlexRay(50, 1);
    StartMeasuring();
    // Moving a running dynamic buffer to id 4 would put it into the static segment, so the list
    // refuses. Id 60 stays dynamic and leads to a single reconfigure call.
    EXPECT_FALSE(list->setData(list->index(0, 4), 4));
    EXPECT_EQ(buffer->getId(), 50u);
    EXPECT_TRUE(list->setData(list->index(0, 4), 60));
    EXPECT_EQ(fake.callNames(), QStringList({"tvbFRReconfigureMessageBuffer"}));
}

struct CcCase {
    // The text counts controllers from 1 and the buffer from 0, so CC2 becomes 1. CC0, a missing
    // number and a negative one are refused, and CC3 lies beyond the card's two controllers.
    const char* text;
    bool taken;
    int cc;
};

class SetController : public List, public ::testing::WithParamInterface<CcCase> {};

TEST_P(SetController, TakesOnlyControllersOfTheCard)
{
    AddCan();
    EXPECT_EQ(list->setData(list->index(0, 2), QString(GetParam().text)), GetParam().taken);
    EXPECT_EQ(list->buffer(0)->getCC(), GetParam().cc);
}

INSTANTIATE_TEST_SUITE_P(Texts, SetController,
                         ::testing::Values(CcCase{"CC1", true, 0}, CcCase{"CC2", true, 1}, CcCase{"CC3", false, 0},
                                           CcCase{"CC0", false, 0}, CcCase{"CC", false, 0}, CcCase{"x", false, 0},
                                           CcCase{"CC-1", false, 0}));

// Id 15 is dynamic on the first controller, which has 10 static slots, but static on the second.
// The change of controller alone therefore gives the buffer the static length of 16 words.
TEST_F(List, AFlexRayControllerChangeRevalidates)
{
    TransmitBufferFR* buffer = AddFlexRay(15, 1);
    EXPECT_FALSE(buffer->isStaticSegment());
    EXPECT_TRUE(list->setData(list->index(0, 2), "CC2"));
    EXPECT_TRUE(buffer->isStaticSegment());
    EXPECT_EQ(buffer->getLength(), 16);
}

TEST_F(List, ACanTypeMakesTheIdentifierExtendedOrStandard)
{
    TransmitBufferCan* buffer = AddCan();
    EXPECT_TRUE(list->setData(list->index(0, 3), "Extended"));
    EXPECT_TRUE(buffer->isExtended());
    EXPECT_EQ(Data(0, 3).toString(), "Extended");
    // Just the text Extended is recognised; anything else makes the identifier standard and is
    // still reported as taken.
    EXPECT_TRUE(list->setData(list->index(0, 3), "anything"));
    EXPECT_FALSE(buffer->isExtended());
    EXPECT_EQ(Data(0, 3).toString(), "Standard");
}

TEST_F(List, ABusCellReplacesOrRemovesItsBuffer)
{
    AddCan(0x10);
    TransmitBufferBase* kept = AddCan(0x20);
    // Choosing the bus the row already has changes nothing and keeps the buffer with its settings.
    EXPECT_FALSE(list->setData(list->index(0, 1), "CAN"));

    // The new buffer starts from its defaults, with id 1 and not the 0x10 of the one it replaces.
    // The neighbouring row keeps the same object.
    EXPECT_TRUE(list->setData(list->index(0, 1), "FR"));
    EXPECT_EQ(list->buffer(0)->getBusType(), 0);
    EXPECT_EQ(list->buffer(0)->getId(), 1u);
    EXPECT_EQ(list->buffer(1), kept);

    EXPECT_TRUE(list->setData(list->index(0, 1), "---"));
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->buffer(0), kept);
}

// Rows have to be inserted and removed with the model's row signals, as a reset would make views
// lose their selection and open editors. The add row moves up from 3 to 2 with the removal and
// back to 3 when a buffer is inserted in front of it.
TEST_F(List, RowChangesMovePersistentIndexesAndInvalidateThoseOfDeletedRows)
{
    AddCan(1);
    AddCan(2);
    AddCan(3);
    const QPersistentModelIndex second(list->index(1, 5));
    const QPersistentModelIndex third(list->index(2, 5));
    const QPersistentModelIndex add(list->index(3, 1));
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);

    ASSERT_TRUE(list->setData(list->index(1, 1), "---"));
    EXPECT_FALSE(second.isValid());
    EXPECT_EQ(third.row(), 1);
    EXPECT_EQ(list->buffer(third.row())->getId(), 3u);
    EXPECT_EQ(add.row(), 2);

    AddCan(4);
    EXPECT_EQ(add.row(), 3);
    EXPECT_EQ(add.data().toString(), "add");
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(List, CustomRolesReadAndWriteTheBuffer)
{
    TransmitBufferCan* buffer = AddCan();
    const QModelIndex data = list->index(0, 5);
    const QModelIndex timer = list->index(0, 6);
    QSignalSpy changed(list.get(), &QAbstractItemModel::dataChanged);

    EXPECT_TRUE(list->setData(data, 3, TransmitBufferList::LengthRole));
    EXPECT_TRUE(list->setData(data, QByteArray::fromHex("010203040506"), TransmitBufferList::PayloadRole));
    EXPECT_TRUE(list->setData(data, 3u, TransmitBufferList::FlagsRole));
    // Bus type, segment and measurement state can be read but not written, and the timer roles
    // belong to the timer cell, so they fail on the data cell.
    EXPECT_FALSE(list->setData(data, 0, TransmitBufferList::BusTypeRole));
    EXPECT_FALSE(list->setData(data, true, TransmitBufferList::StaticSegmentRole));
    EXPECT_FALSE(list->setData(data, true, TransmitBufferList::MonitoringRole));
    EXPECT_FALSE(list->setData(data, true, TransmitBufferList::TimerEnabledRole));
    EXPECT_FALSE(list->setData(data, 20, TransmitBufferList::TimerValueRole));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(list->setData(timer, true, TransmitBufferList::TimerEnabledRole));
    // The value is cut to its low 16 bits before it is taken: 0x10014 becomes 0x14, which is 20
    // ms.
    EXPECT_TRUE(list->setData(timer, 0x10014, TransmitBufferList::TimerValueRole));
    // Writes of length, payload and flags raise no dataChanged, and the two timer writes raise one
    // together. An editor that changes the data cell cannot rely on the signal.
    EXPECT_EQ(changed.count(), 1);

    EXPECT_EQ(list->data(data, TransmitBufferList::LengthRole), QVariant(3));
    EXPECT_EQ(list->data(data, TransmitBufferList::PayloadRole), QVariant(QByteArray::fromHex("010203")));
    EXPECT_EQ(list->data(data, TransmitBufferList::FlagsRole), QVariant(3u));
    EXPECT_EQ(list->data(data, TransmitBufferList::BusTypeRole), QVariant(1));
    EXPECT_EQ(list->data(data, TransmitBufferList::StaticSegmentRole), QVariant(false));
    EXPECT_EQ(list->data(timer, TransmitBufferList::TimerEnabledRole), QVariant(true));
    EXPECT_FALSE(list->data(data, TransmitBufferList::TimerEnabledRole).isValid());
    EXPECT_EQ(list->data(timer, TransmitBufferList::TimerValueRole), QVariant(20));
    EXPECT_TRUE(buffer->isTimerEnabled());
    // Flags 3 mean remote and extended, so the text shows no bytes, although the payload role
    // still returns the three that were stored.
    EXPECT_EQ(Data(0, 5).toString(), "3: Remote");
}

TEST_F(List, AFlexRayLengthRoleAboveTheCapacityIsTakenAsTheCapacity)
{
    TransmitBufferFR* buffer = AddFlexRay(50, 1);
    EXPECT_TRUE(list->setData(list->index(0, 5), 300, TransmitBufferList::LengthRole)); // low 8 bits: 44
    EXPECT_EQ(buffer->getLength(), 44);
    // 200 fits into eight bits and so passes the first cut, then it is limited to 127 words, which
    // are 254 bytes.
    EXPECT_TRUE(list->setData(list->index(0, 5), 200, TransmitBufferList::LengthRole));
    EXPECT_EQ(buffer->getLength(), 127);
    EXPECT_EQ(list->data(list->index(0, 5), TransmitBufferList::PayloadRole).toByteArray().size(), 254);
}

// --- measurement ----------------------------------------------------------------------------------

TEST_F(List, PreStartResetsEveryFlexRayControllerThenConfiguresTheBuffersInRowOrder)
{
    AddFlexRay(5, 1);
    AddCan();
    AddFlexRay(7, 2, 1);
    AddFlexRay(50, 3); // invalid: not configured
    const tvHandle handle = Open();
    fake.clearCalls();

    list->monitoringPreStart(handle);

    // The resets of all controllers come first, because a reset after the first configure call
    // would throw away a buffer that was just set up. The CAN row and the invalid row take no part
    // in the configuration.
    EXPECT_EQ(fake.callTexts(), QStringList({"tvbFRResetMessageBuffers(h1, 0)", "tvbFRResetMessageBuffers(h1, 1)",
                                             "tvbFRConfigureMessageBuffer(h1, 0, &, {record})",
                                             "tvbFRConfigureMessageBuffer(h1, 1, &, {record})"}));
    EXPECT_EQ(list->getHandle(), handle);
    // The pre-start hands over the handle but does not count as measuring yet; that begins with
    // monitoringStart.
    EXPECT_EQ(Data(0, 0, TransmitBufferList::MonitoringRole), QVariant(false));
}

TEST_F(List, StagesSetTheMeasurementAndLayTheTableOutAgain)
{
    TransmitBufferCan* buffer = AddCan();
    list->setTimerEnabled(0, true);
    QSignalSpy layouts(list.get(), &QAbstractItemModel::layoutChanged);
    const tvHandle handle = Open();

    list->monitoringPreStart(handle);
    // Timers run from the pre-start on, before the table changes its look.
    EXPECT_TRUE(TimerOf(buffer)->isActive());
    EXPECT_EQ(layouts.count(), 0);
    list->monitoringStart(handle);
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_EQ(Data(0, 5, TransmitBufferList::MonitoringRole), QVariant(true));
    EXPECT_EQ(Data(1, 1, TransmitBufferList::MonitoringRole), QVariant(true));
    list->monitoringStop();
    // Stopping ends the timers, drops the handle and clears the measurement state, but the new
    // layout waits for the post-stop. Between the two stages the table may still show the flags of
    // the measurement.
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_FALSE(TimerOf(buffer)->isActive());
    EXPECT_EQ(list->getHandle(), nullptr);
    EXPECT_EQ(Data(0, 5, TransmitBufferList::MonitoringRole), QVariant(false));
    list->monitoringPostStop();
    EXPECT_EQ(layouts.count(), 2);
}

TEST_F(List, ACanBufferAddedWhileMeasuringRunsAtOnceAFlexRayReplacementWaits)
{
    StartMeasuring();
    TransmitBufferBase* can = AddCan(0x55);
    // A CAN buffer needs no configuration on the card and can be started as soon as it is added.
    // The FlexRay buffer that replaces it would need a message buffer, so it stays idle and makes
    // no card call.
    EXPECT_TRUE(can->isRunning());
    list->setTimerEnabled(0, true);
    EXPECT_TRUE(TimerOf(can)->isActive());
    list->transmit(0);
    EXPECT_EQ(fake.callTexts(), QStringList({"tvbCANSetMessageBuffer(h1, 0, 2, {record}, false)"}));

    ASSERT_TRUE(list->setData(list->index(0, 1), "FR"));
    EXPECT_FALSE(list->buffer(0)->isRunning());
    EXPECT_EQ(fake.calls().size(), 1);
}

TEST_F(List, TransmitSendsOnlyABufferRow)
{
    AddCan();
    StartMeasuring();
    // Row 1 is the add row, and -1 and 7 lie outside the table; a send for any of them must end
    // before a buffer is looked up.
    list->transmit(1);
    list->transmit(-1);
    list->transmit(7);
    EXPECT_TRUE(fake.calls().isEmpty());
    list->transmit(0);
    EXPECT_EQ(fake.calls().size(), 1);
}

// The payload editor writes the length back on every commit.
TEST_F(List, ALengthWriteOnAConfiguredStaticBufferIsRefusedButItsPayloadIsTaken)
{
    AddFlexRay(5, 1);
    StartMeasuring();

    // The result says that the role was handled, not that the length changed. The buffer refuses
    // with a log line, and the editor can go on to write the payload.
    EXPECT_TRUE(list->setData(list->index(0, 5), 8, TransmitBufferList::LengthRole));
    EXPECT_TRUE(list->setData(list->index(0, 5), QByteArray::fromHex("3412"), TransmitBufferList::PayloadRole));
    list->transmit(0);

    EXPECT_EQ(logs, QList<LogLine>({{"TxBuffer", "setLength failed. static segment?", 3}}));
    // The frame goes out with the full 8 words although just one was written; the remaining words
    // keep their stored content.
    ASSERT_EQ(fake.callTexts(), QStringList({"tvbFRTransmit(h1, 0, 7, &, 8)"}));
    EXPECT_EQ(fake.calls().first().record.left(2), QByteArray::fromHex("3412"));
}

// Validation writes the static length into each static buffer, and a configured one refuses even
// the same value. Two such buffers give two lines, while the CAN row adds none.
TEST_F(List, EachValidationWhileMeasuringLogsTheRefusalOncePerConfiguredStaticBuffer)
{
    AddFlexRay(5, 1);
    AddFlexRay(6, 2);
    AddCan();
    StartMeasuring();
    list->setStaticSlots(slotCounts);
    EXPECT_EQ(logs.size(), 2);
    EXPECT_EQ(logs.first(), (LogLine{"TxBuffer", "setLength failed. static segment?", 3}));
}

TEST_F(List, AStaticSlotCountChangeRevalidates)
{
    TransmitBufferFR* buffer = AddFlexRay(15, 3);
    EXPECT_FALSE(buffer->isValid());
    QSignalSpy layouts(list.get(), &QAbstractItemModel::layoutChanged);
    // With 20 static slots id 15 moves into the static segment, where both channels are allowed.
    // The buffer turns valid, takes the 8 words and the table is laid out once.
    slotCounts[0] = 20;
    list->setStaticSlots(slotCounts);
    EXPECT_TRUE(buffer->isValid());
    EXPECT_EQ(buffer->getLength(), 8);
    EXPECT_EQ(layouts.count(), 1);
}

// --- configuration ------------------------------------------------------------------------------

TEST_F(List, SavesOneBufferElementPerRowAndLoadsThemBack)
{
    AddFlexRay(5, 1)->setPayload(QByteArray::fromHex("3412"));
    AddCan(0x321, true);
    QDomDocument document;
    QDomElement section = document.createElement("BufferConfiguration");
    list->save(section);

    ASSERT_EQ(section.childNodes().size(), 2);
    EXPECT_EQ(section.firstChildElement().attribute("Bus"), "FlexRay");
    EXPECT_EQ(section.lastChildElement().attribute("Bus"), "CAN");
    // The file holds words, not bytes: 34 12 in memory is written as 1234, followed by zeros up to
    // the static length of 8 words.
    EXPECT_EQ(section.firstChildElement().attribute("Data"), "12340000000000000000000000000000");

    TransmitBufferList other(nullptr);
    other.setControllerCounts(0x0202);
    other.setMaxPayloadLengthSource([](int, quint32) -> quint16 { return 8; });
    // The second list gets the same counts, lengths and slots first, since loading checks and
    // validates against them and the cells could otherwise differ.
    other.setStaticSlots(slotCounts);
    QAbstractItemModelTester otherTester(&other, QAbstractItemModelTester::FailureReportingMode::Fatal);
    other.load(section);
    ASSERT_EQ(other.rowCount(), 3);
    for (int row = 0; row < 2; ++row)
        for (int column = 1; column < 6; ++column)
            EXPECT_EQ(other.data(other.index(row, column)), Data(row, column)) << row << "," << column;
}

TEST_F(List, LoadingAppendsSoTheSameSectionTwiceDoublesTheBuffers)
{
    QDomDocument document;
    // The element with another name, the unknown bus and the buffer without a bus are passed over
    // without stopping the load, so each pass adds two rows. Two passes and the add row make five.
    ASSERT_TRUE(document.setContent(QString(R"(<BufferConfiguration><Buffer Bus="CAN" Id="3"/><Other/>)"
                                            R"(<Buffer Bus="LIN"/><Buffer/><Buffer Bus="FlexRay" Id="4" Channel="1"/>)"
                                            R"(</BufferConfiguration>)")));
    QDomNode section = document.documentElement();
    QSignalSpy layouts(list.get(), &QAbstractItemModel::layoutChanged);
    list->load(section);
    list->load(section);
    ASSERT_EQ(list->rowCount(), 5);
    // One layout change per load, however many rows it adds.
    EXPECT_EQ(layouts.count(), 2);
    QStringList ids;
    for (int row = 0; row < 4; ++row)
        ids << Data(row, 1).toString() + Data(row, 4).toString();
    EXPECT_EQ(ids, QStringList({"CAN3", "FR4", "CAN3", "FR4"}));
    // Both FlexRay buffers use frame 4 on channel A: validated after the load.
    EXPECT_EQ(list->buffer(1)->getErrorFlags(), 1);
    EXPECT_EQ(list->buffer(1)->getLength(), 8);
}

// What a file names and no edit of the table takes: a FlexRay frame id outside 1..2047, a CAN
// controller the card does not have. Such a buffer is refused at the load with a line naming it;
// the buffers around it load. A list that knows no controller of the card at all (the card is
// absent) keeps its CAN buffers for the card.
struct RefusalCase {
    const char* name;
    const char* attributes;
    quint16 counts;      // FlexRay controllers in the low byte, CAN controllers in the next
    const char* refused; // the log line; null when the buffer loads
};

class LoadRefusal : public List, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoadRefusal, RefusesWhatTheTableWouldRefuseAndLoadsTheRest)
{
    const RefusalCase& c = GetParam();
    list->setControllerCounts(c.counts);
    QDomDocument document;
    // The buffer under test stands between two good ones, so the test shows that a refusal neither
    // ends the load nor drops what came before it.
    ASSERT_TRUE(document.setContent(QString(R"(<BufferConfiguration><Buffer Bus="FlexRay" Id="3" Channel="1"/>)")
                                    + "<Buffer " + c.attributes + "/>"
                                    + R"(<Buffer Bus="FlexRay" Id="4" Channel="1"/></BufferConfiguration>)"));
    list->load(document.documentElement());

    QStringList rows;
    // The loop stops one short of the row count to leave out the add row.
    for (int row = 0; row + 1 < list->rowCount(); ++row)
        rows << Data(row, 1).toString() + Data(row, 4).toString();
    if (c.refused != nullptr) {
        EXPECT_EQ(rows, QStringList({"FR3", "FR4"}));
        EXPECT_EQ(logs, QList<LogLine>({{"TxBuffer", c.refused, 3}}));
    } else {
        EXPECT_EQ(rows.size(), 3);
        EXPECT_EQ(logs, QList<LogLine>());
    }
}

// The message counts controllers as the table does, from 1, so CC="7" is reported as CC8 and -1 as
// CC0. A FlexRay id is repeated as written, even x5. Counts of 0x0002 describe a known card
// without CAN and refuse the buffer, while 0x0000 means no card is known and keeps it.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadRefusal,
    ::testing::Values(RefusalCase{"flexRayIdZero", R"(Bus="FlexRay" Id="0")", 0x0202,
                                  "FlexRay buffer with Id 0 refused: frame ids lie within 1..2047"},
                      RefusalCase{"flexRayIdBeyond", R"(Bus="FlexRay" Id="2100" Channel="2")", 0x0202,
                                  "FlexRay buffer with Id 2100 refused: frame ids lie within 1..2047"},
                      RefusalCase{"flexRayIdNotANumber", R"(Bus="FlexRay" Id="x5")", 0x0202,
                                  "FlexRay buffer with Id x5 refused: frame ids lie within 1..2047"},
                      RefusalCase{"flexRayIdLast", R"(Bus="FlexRay" Id="2047" Channel="2")", 0x0202, nullptr},
                      RefusalCase{"flexRayIdDefault", R"(Bus="FlexRay" Channel="2")", 0x0202, nullptr},
                      RefusalCase{"canControllerBeyond", R"(Bus="CAN" CC="7")", 0x0402,
                                  "CAN buffer on CC8 refused: the card has no such CAN controller"},
                      RefusalCase{"canControllerNegative", R"(Bus="CAN" CC="-1")", 0x0202,
                                  "CAN buffer on CC0 refused: the card has no such CAN controller"},
                      RefusalCase{"canOnACardWithoutCan", R"(Bus="CAN")", 0x0002,
                                  "CAN buffer on CC1 refused: the card has no such CAN controller"},
                      RefusalCase{"canControllerLast", R"(Bus="CAN" CC="3")", 0x0402, nullptr},
                      RefusalCase{"canOnAnAbsentCard", R"(Bus="CAN" CC="3")", 0x0000, nullptr}),
    CaseName());

TEST_F(List, BufferLogLinesLeaveThroughTheList)
{
    TransmitBufferFR* buffer = AddFlexRay(5, 1);
    StartMeasuring();
    // The id is set on the buffer itself, past the checks of setData, so the line comes from the
    // buffer and reaches the collected log through the list's own signal.
    buffer->setId(6);
    EXPECT_EQ(logs, QList<LogLine>({{"TxBuffer", "setId failed. static segment?", 3}}));
}

} // namespace
