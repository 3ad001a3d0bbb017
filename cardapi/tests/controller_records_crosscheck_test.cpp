// The library's controller records held against the simulated controllers, which were written apart
// from them: the E-Ray's own header CRC, and D_CAN message objects written through IF1 and read back.

#include "cardapi/controllers/CANRecords.h"
#include "cardapi/controllers/MsgBufCfg.h"
#include "cardapi/tests/TestSupport.h"
#include "protocol/DCanRegisters.h"
#include "sim/card/DCanController.h"
#include "sim/card/ERay.h"
#include "sim/card/Scheduler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace tvb;
using tvtest::SameBytes;

// Identifiers cover the 11-bit range and lengths the 7-bit range. Small values are tried one by
// one, larger ones in steps of 37 and 13 to keep the run short. ASSERT ends the test at the first
// mismatch, which the message identifies by its four inputs.
TEST(HeaderCrcCrosscheck, MatchesTheSimulatedERayOverIdsAndLengths)
{
    for (uint32_t sync : {0u, 1u})
        for (uint32_t startup : {0u, 1u})
            for (uint32_t id = 0; id <= 2047; id += (id < 64 ? 1 : 37))
                for (uint32_t length = 0; length <= 127; length += (length < 16 ? 1 : 13))
                    ASSERT_EQ(CalcHeaderCrc(sync, startup, id, length),
                              sim::flexRayHeaderCrc(sync, startup, id, length))
                        << sync << startup << " id " << id << " length " << length;
    // The steps miss the upper corner: the last identifier tried is 64 + 53 * 37 = 2025 and the
    // last length 16 + 8 * 13 = 120. So the largest values get a check of their own.
    EXPECT_EQ(CalcHeaderCrc(1, 1, 2047, 127), sim::flexRayHeaderCrc(true, true, 2047, 127));
}

// Drives the simulated D_CAN's IF1 as a controller class does: registers first, then the command,
// and waits for the interface to be free before and after every transfer.
class DCanInterface : public ::testing::Test {
protected:
    // Bounds the wait: 1000 polls that each move the scheduler on by 1000 of its units, after
    // which a stuck interface fails the test instead of hanging it.
    static constexpr uint32_t kBusyPolls = 1000;
    static constexpr uint32_t kBusy = 0x8000;

    // Polls the busy bit and moves the simulated time forward between polls, as a transfer needs
    // time to finish. It returns void because FAIL requires that; FAIL leaves only this helper,
    // not its caller.
    void WaitIdle()
    {
        for (uint32_t poll = 0; poll < kBusyPolls; ++poll) {
            if (!(controller.read(BoschDCan::IF1CMD) & kBusy))
                return;
            scheduler.advanceTo(scheduler.now() + 1000);
        }
        FAIL() << "IF1 stays busy";
    }

    void Write(const CANMessageObjectImage& image)
    {
        // A transfer still running uses the same interface registers, so they must not be refilled
        // before it ends.
        WaitIdle();
        controller.write(BoschDCan::IF1MSK, image.Msk);
        controller.write(BoschDCan::IF1ARB, image.Arb);
        controller.write(BoschDCan::IF1MCTL, image.Mctl);
        controller.write(BoschDCan::IF1DATA, image.DataA);
        controller.write(BoschDCan::IF1DATB, image.DataB);
        // Writing the command starts the transfer with whatever the other registers hold at that
        // moment, so it has to come last. Its value also carries the object number.
        controller.write(BoschDCan::IF1CMD, image.Cmd);
        WaitIdle();
    }

    // Reads the whole object without touching its request and new-data bits.
    CANMessageObjectImage Read(uint32_t number)
    {
        using namespace DCanIf;
        WaitIdle();
        // Without the write direction bit the transfer goes from the object into the interface
        // registers.
        controller.write(BoschDCan::IF1CMD, CmdMask | CmdArb | CmdControl | CmdDataA | CmdDataB | number);
        // The registers hold the object's contents only once this transfer is over; read earlier,
        // they could still show the previous ones.
        WaitIdle();
        CANMessageObjectImage image;
        image.Msk = controller.read(BoschDCan::IF1MSK);
        image.Arb = controller.read(BoschDCan::IF1ARB);
        image.Mctl = controller.read(BoschDCan::IF1MCTL);
        image.DataA = controller.read(BoschDCan::IF1DATA);
        image.DataB = controller.read(BoschDCan::IF1DATB);
        return image;
    }

    // Turns a record into register values, writes them to the object, reads the object back and
    // rebuilds a record. The record that was set goes along because the registers cannot supply
    // all of it: WriteData, for example, steers the transfer and is not stored in the object. A
    // record that yields no image fails the test and returns an empty record, since ASSERT cannot
    // be used in a function with a return value.
    tvCANMsgBufCfg RoundTrip(uint32_t number, const tvCANMsgBufCfg& cfg)
    {
        const auto image = MakeMessageObjectImage(number, cfg);
        EXPECT_TRUE(image);
        if (!image)
            return {};
        Write(*image);
        const CANMessageObjectImage back = Read(number);
        return ReadBackMessageObject(cfg, back.Msk, back.Arb, back.Mctl, back.DataA, back.DataB);
    }

    // Must stay declared before the controller, which is constructed with a reference to it.
    sim::Scheduler scheduler;
    sim::DCanController controller{scheduler};
};

// Eight different bytes, so that a swap within or between the two data registers shows up.
constexpr std::array<uint8_t, 8> kData = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

tvCANMsgBufCfg Record(uint32_t type)
{
    return tvCANMsgBufCfg{type, {}};
}
// The offset counts from the start of the record, not from its parameters, and eight bytes are
// copied whatever the Dlc says.
void SetData(tvCANMsgBufCfg& cfg, uint32_t offset)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&cfg) + offset, kData.data(), 8);
}

TEST_F(DCanInterface, EveryTypeReadsBackAsItWasSet)
{
    // Generic objects with standard and extended identifiers and every flag the controller holds.
    for (bool extended : {false, true}) {
        tvCANMsgBufCfg generic = Record(tvCANMsgBufGeneric);
        SetCANField(generic, CANGeneric::Id, extended ? 0x1ABCDEF0 : 0x5A5);
        SetCANField(generic, CANGeneric::MaskId, extended ? 0x1FFFFF00 : 0x7F0);
        SetCANField(generic, CANGeneric::Extended, extended);
        // The Dlc is 6, yet SetData fills eight bytes and the whole record is compared, so the
        // bytes beyond the Dlc must survive as well.
        SetCANField(generic, CANGeneric::Dlc, 6);
        SetCANField(generic, CANGeneric::Direction, 1);
        SetCANField(generic, CANGeneric::MaskDirection, 1);
        SetCANField(generic, CANGeneric::UseMask, 1);
        SetCANField(generic, CANGeneric::RemoteEnable, 1);
        SetCANField(generic, CANGeneric::TxInterruptEnable, 1);
        SetCANField(generic, CANGeneric::WriteData, 1);
        SetData(generic, CANGeneric::DataOffset);
        EXPECT_TRUE(SameBytes(RoundTrip(1, generic), generic)) << extended;
    }

    tvCANMsgBufCfg rxAll = Record(tvCANMsgBufRxAll);
    SetCANField(rxAll, CANRxAll::IdFilter, 2);
    SetCANField(rxAll, CANRxAll::DirectionFilter, 3);
    EXPECT_TRUE(SameBytes(RoundTrip(2, rxAll), rxAll));

    for (bool extended : {false, true}) {
        tvCANMsgBufCfg rx = Record(tvCANMsgBufRx);
        // The largest 11-bit and 29-bit identifiers, each with a mask of only the top bit (bit 10
        // or bit 28), so a wrong shift for either format would lose it.
        SetCANField(rx, CANRx::Id, extended ? 0x1FFFFFFF : 0x7FF);
        SetCANField(rx, CANRx::MaskId, extended ? 0x10000000 : 0x400);
        SetCANField(rx, CANRx::Extended, extended);
        SetCANField(rx, CANRx::UseMask, 1);
        EXPECT_TRUE(SameBytes(RoundTrip(3, rx), rx)) << extended;
    }

    tvCANMsgBufCfg tx = Record(tvCANMsgBufTx);
    SetCANField(tx, CANTx::Id, 0x123);
    SetCANField(tx, CANTx::Dlc, 8);
    SetCANField(tx, CANTx::TxInterruptEnable, 1);
    SetCANField(tx, CANTx::TransmitRequest, 1);
    SetCANField(tx, CANTx::WriteData, 1);
    SetData(tx, CANTx::DataOffset);
    EXPECT_TRUE(SameBytes(RoundTrip(4, tx), tx));

    tvCANMsgBufCfg remote = Record(tvCANMsgBufRemoteRequest);
    SetCANField(remote, CANRemoteRequest::Id, 0x1000000);
    SetCANField(remote, CANRemoteRequest::Extended, 1);
    SetCANField(remote, CANRemoteRequest::Dlc, 2);
    SetCANField(remote, CANRemoteRequest::TransmitRequest, 1);
    EXPECT_TRUE(SameBytes(RoundTrip(5, remote), remote));

    tvCANMsgBufCfg answer = Record(tvCANMsgBufTxRemoteAnswer);
    SetCANField(answer, CANTxRemoteAnswer::Id, 0x7FE);
    SetCANField(answer, CANTxRemoteAnswer::Dlc, 3);
    SetCANField(answer, CANTxRemoteAnswer::RemoteEnable, 1);
    SetCANField(answer, CANTxRemoteAnswer::WriteData, 1);
    SetData(answer, CANTxRemoteAnswer::DataOffset);
    EXPECT_TRUE(SameBytes(RoundTrip(128, answer), answer));

    // The objects hold what the images say beyond the record's fields.
    EXPECT_TRUE(controller.object(4).mctl & DCanIf::McTxRqst);
    EXPECT_TRUE(controller.object(5).mctl & DCanIf::McTxRqst) << "through the command's TxRqst/NewDat bit";
    // The low four bits of the control word are the data length. The receive-all record sets no
    // length; its image supplies 8.
    EXPECT_EQ(controller.object(2).mctl & 0xF, 8u);
}

TEST_F(DCanInterface, DataWrittenOnlyWithWriteData)
{
    // Without WriteData the object keeps the data it had (none here), so the record comes back with
    // the controller's data, not its own.
    tvCANMsgBufCfg tx = Record(tvCANMsgBufTx);
    SetCANField(tx, CANTx::Id, 0x10);
    SetCANField(tx, CANTx::Dlc, 8);
    SetData(tx, CANTx::DataOffset);
    // Everything but the data must come back as set, the Dlc of 8 included, so only these eight
    // bytes are cleared in the copy.
    tvCANMsgBufCfg expected = tx;
    std::memset(reinterpret_cast<unsigned char*>(&expected) + CANTx::DataOffset, 0, 8);
    EXPECT_TRUE(SameBytes(RoundTrip(9, tx), expected));

    SetCANField(tx, CANTx::WriteData, 1);
    EXPECT_TRUE(SameBytes(RoundTrip(9, tx), tx));
    // The object still holds the bytes of the previous round trip, which equal those in the
    // record, so the comparison holds although no data is written this time.
    SetCANField(tx, CANTx::WriteData, 0);
    EXPECT_TRUE(SameBytes(RoundTrip(9, tx), tx)) << "the data written before stays";
}

TEST_F(DCanInterface, TypeNoneInvalidatesTheObject)
{
    tvCANMsgBufCfg rx = Record(tvCANMsgBufRx);
    SetCANField(rx, CANRx::Id, 0x100);
    // Only makes object 7 valid; the record it returns is not needed.
    RoundTrip(7, rx);
    EXPECT_TRUE(controller.object(7).arb & DCanIf::ArbMsgVal);
    // Saved before the object is invalidated, to show afterwards that mask and control were not
    // part of that transfer.
    const uint32_t mask = controller.object(7).msk;
    const uint32_t control = controller.object(7).mctl;

    const tvCANMsgBufCfg none = Record(tvCANMsgBufNone);
    EXPECT_TRUE(SameBytes(RoundTrip(7, none), none));
    EXPECT_EQ(controller.object(7).arb, 0u);
    EXPECT_EQ(controller.object(7).msk, mask) << "only the arbitration is written";
    EXPECT_EQ(controller.object(7).mctl, control);
    // Each test gets a new controller and this one has made only object 7 valid, so no valid bit
    // may be left.
    EXPECT_EQ(controller.read(BoschDCan::MSGVAL1), 0u);
}

} // namespace
