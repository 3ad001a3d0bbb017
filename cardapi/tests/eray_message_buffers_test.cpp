// The message buffer side both card families share: header and FIFO translations, the message RAM
// layout, the key-slot bits, and the buffers a CHI text describes, held against the simulated
// E-Ray's message RAM.

#include "cardapi/controllers/CCFlexRay_BoschERay.h"
#include "cardapi/controllers/ERayMsgBufHeader.h"
#include "cardapi/core/ChiParser.h"
#include "cardapi/tests/SimERayFixture.h"
#include "cardapi/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tvtest;
using namespace tvb;
using BoschERay::HeaderToMsgBufCfg;
using BoschERay::MsgBufCfgToHeader;

// Follows message buffer settings from record to header words and on into the simulated message
// RAM, and back again. Small builders make receive, transmit and FIFO records for the pure
// translation tests. The fixture tests instead put register writes into a Chi::ActionImpl, let
// ExtractMsgCfg turn them into entries of controller 0's buffer manager, and inspect those entries
// or write them to the chip. The manager outlives a single extraction, so tests reset it before
// they extract. The controller must be configured first, since frame ids count as static or
// dynamic by its number of static slots.
tvMsgBufCfg Rx(uint32_t frameId, uint32_t channel, uint32_t cycle, uint32_t payload, bool ack)
{
    tvMsgBufCfg cfg = MakeRxMsgBufCfg();
    cfg.ChannelFilter = channel;
    cfg.CycleCounterFilter = cycle;
    SetMsgBufField(cfg, MsgBufRx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufRx::PayloadLengthConfigured, payload);
    SetMsgBufField(cfg, MsgBufRx::RxAcknowledgeEnable, ack);
    return cfg;
}

// Sync, startup, show-payload and the maximum payload length stay as MakeTxMsgBufCfg leaves them;
// tests that need them set them afterwards.
tvMsgBufCfg Tx(uint32_t frameId, uint32_t channel, uint32_t cycle, uint32_t payload, uint32_t mode, bool ack,
               bool preamble)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = channel;
    cfg.CycleCounterFilter = cycle;
    SetMsgBufField(cfg, MsgBufTx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, payload);
    SetMsgBufField(cfg, MsgBufTx::TransmissionMode, mode);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeEnable, ack);
    SetMsgBufField(cfg, MsgBufTx::PayloadPreambleIndicator, preamble);
    return cfg;
}

MessageBufferManagerItem Item(const tvMsgBufCfg& cfg, uint32_t dataPointer = 0x200)
{
    // Fields not named here, the index among them, stay zero. The translations under test need
    // just the record and the data pointer.
    MessageBufferManagerItem item{};
    item.BufferId = 1;
    item.DataPointer = dataPointer;
    item.BufferCount = 1;
    item.Config = cfg;
    return item;
}

TEST(ERayHeader, TheTwoHeadersOfTheEdgeCases)
{
    // Frame id 5 in the low bits, cycle filter 1 from bit 16, channel A at bit 24, and bit 26
    // marking a transmit buffer. The payload length of 8 sits at bit 16 of the second word.
    const uint32_t word1 = 5 | (1u << 16) | (1u << 24) | (1u << 26);
    const tvMsgBufCfg cfg = HeaderToMsgBufCfg(word1, 8u << 16);
    EXPECT_TRUE(SameBytes(cfg, Tx(5, tvChannelA, 1, 8, tvMsgBufTxContinous, false, false)));
    // Clearing bit 24 leaves no channel selected, which must still decode as a transmit record,
    // and bit 28 turns continuous transmission into single shot.
    const tvMsgBufCfg single = HeaderToMsgBufCfg((word1 & ~(1u << 24)) | (1u << 28), 8u << 16);
    EXPECT_TRUE(SameBytes(single, Tx(5, tvChannelNone, 1, 8, tvMsgBufTxSingleShot, false, false)));
}

TEST(ERayHeader, ReceiveAndTransmitRecordsRoundTrip)
{
    // The values reach the ends of the header fields: 2047 fills the 11 bits of the frame id, 127
    // the 7 bits of the payload length and 0x7F the 7 bits of the cycle filter. A mask one bit too
    // narrow would change a record on the way.
    const std::vector<tvMsgBufCfg> records{Rx(1, tvChannelA, 0, 0, false),
                                           Rx(2047, tvChannelBoth, 0x7F, 127, true),
                                           Rx(60, tvChannelB, 0x43, 8, false),
                                           Rx(7, tvChannelNone, 2, 1, true),
                                           Tx(1, tvChannelBoth, 1, 8, tvMsgBufTxSingleShot, true, true),
                                           Tx(2047, tvChannelB, 0x7F, 127, tvMsgBufTxContinous, false, false),
                                           Tx(61, tvChannelA, 0x20, 3, tvMsgBufTxContinous, true, false)};
    for (const tvMsgBufCfg& cfg : records) {
        const BoschERay::MsgBufHeader header = MsgBufCfgToHeader(Item(cfg, 0x7FF));
        EXPECT_TRUE(SameBytes(HeaderToMsgBufCfg(header.words[0], header.words[1]), cfg)) << MsgBufCfgToText(cfg);
        // The data pointer is no part of the record, so the round trip cannot cover it and it is
        // compared on its own.
        EXPECT_EQ(header.words[2], 0x7FFu);
    }
}

TEST(ERayHeader, TransmitHeaderCarriesCrcAndAcknowledgeBytes)
{
    tvMsgBufCfg cfg = Tx(1, tvChannelBoth, 1, 8, tvMsgBufTxContinous, true, false);
    SetMsgBufField(cfg, MsgBufTx::SyncFrameIndicator, 1);
    SetMsgBufField(cfg, MsgBufTx::StartupFrameIndicator, 1);
    SetMsgBufField(cfg, MsgBufTx::TxAcknowledgeShowPayload, 1);
    // The header has no place for the maximum length: the second word below carries the configured
    // 8 and nothing of the 20.
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, 20);
    const BoschERay::MsgBufHeader header = MsgBufCfgToHeader(Item(cfg, 0x123));
    EXPECT_EQ(header.words[0], 1u | (1u << 16) | (3u << 24) | (1u << 26) | (1u << 29));
    // Sync and startup have no bit of their own in the header words and act only through the CRC.
    // A frame whose CRC was computed without them would not match the bits it is sent with.
    EXPECT_EQ(header.words[1], (8u << 16) | sim::flexRayHeaderCrc(true, true, 1, 8));
    EXPECT_EQ(header.words[2], 0x123u);
    EXPECT_EQ(header.acknowledge, (std::array<uint8_t, 3>{1, 0, 1}));
    // A receive header has no CRC and no acknowledge bytes.
    const BoschERay::MsgBufHeader rx = MsgBufCfgToHeader(Item(Rx(9, tvChannelA, 1, 4, true)));
    // Same frame id, cycle and channel positions as for transmit, but bit 26 is clear; bit 29
    // carries the acknowledge request for both kinds.
    EXPECT_EQ(rx.words[0], 9u | (1u << 16) | (1u << 24) | (1u << 29));
    EXPECT_EQ(rx.words[1], 4u << 16);
    EXPECT_EQ(rx.acknowledge, (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(ERayHeader, FifoRecordsGiveOnlyLengthAndDataPointerAndTheirFilterRoundTrips)
{
    tvMsgBufCfg fifo = MakeFifoMsgBufCfg(true);
    for (const uint32_t channel : {tvChannelNone, tvChannelA, tvChannelB, tvChannelBoth}) {
        fifo.ChannelFilter = channel;
        fifo.CycleCounterFilter = 0x41;
        SetMsgBufField(fifo, MsgBufFifo::FrameIdFilter, 0x2A5);
        SetMsgBufField(fifo, MsgBufFifo::RejectionMask, 0x5A3);
        SetMsgBufField(fifo, MsgBufFifo::RejectInStaticSegment, 1);
        // The two filter registers carry no payload length, so the record must hold 0 here for the
        // byte comparison to succeed.
        SetMsgBufField(fifo, MsgBufFifo::PayloadLengthConfigured, 0);
        uint32_t frf = 0, frfm = 0;
        BoschERay::MsgBufCfgToFifoRegisters(fifo, frf, frfm);
        // The register names the channels to reject, the record those to accept, so the two bits
        // are inverted: channel A (1) becomes 2, both channels (3) become 0.
        EXPECT_EQ(frf & 3, 3 - channel);
        EXPECT_TRUE(SameBytes(BoschERay::FifoRegistersToMsgBufCfg(frf, frfm), fifo)) << channel;
    }
    SetMsgBufField(fifo, MsgBufFifo::PayloadLengthConfigured, 127);
    const BoschERay::MsgBufHeader header = MsgBufCfgToHeader(Item(fifo, 0x40));
    // Channel, cycle and frame id filters are still set in the record but must not leak into the
    // header; for a FIFO buffer they belong in the filter registers.
    EXPECT_EQ(header.words, (std::array<uint32_t, 3>{0, 127u << 16, 0x40}));
}

TEST(ERayHeader, SelfSyncReceiveBuffersNeverAcknowledge)
{
    const BoschERay::MsgBufHeader rx = BoschERay::MsgBufCfgToSelfSyncHeader(Item(Rx(9, tvChannelA, 1, 4, true)));
    // The same record gave bit 29 in the ordinary header; here it is missing although the
    // acknowledge flag is set.
    EXPECT_EQ(rx.words[0], 9u | (1u << 16) | (1u << 24));
    const tvMsgBufCfg tx = Tx(3, tvChannelBoth, 1, 8, tvMsgBufTxContinous, true, false);
    const BoschERay::MsgBufHeader selfSync = BoschERay::MsgBufCfgToSelfSyncHeader(Item(tx));
    // Transmit buffers keep their acknowledge bit, so their words are the same in both
    // translations.
    EXPECT_EQ(selfSync.words, MsgBufCfgToHeader(Item(tx)).words);
    EXPECT_EQ(BoschERay::MsgBufCfgToSelfSyncHeader(Item(MakeEmptyMsgBufCfg(), 0x30)).words,
              (std::array<uint32_t, 3>{0, 0, 0x30}));
}

class ERayMessageBuffers : public SimERayFixture {
protected:
    // Gives controller 0 its 60 static slots before any extraction. A fatal failure here keeps
    // GoogleTest from running the test body.
    void SetUp() override { ASSERT_EQ(controller.SetCcConfiguration(0, StandardClusterConfiguration()), 0u); }

    // A header transfer of the input buffer as a CHI text writes it.
    static void Transfer(Chi::ActionImpl& chi, uint32_t buffer, uint32_t word1, uint32_t word2, uint32_t ibcm = 1)
    {
        // The order matters: the two header words and the data pointer first, then the command
        // mask, whose bit 0 asks for the header section, and last the buffer number, which
        // requests the transfer.
        chi.OnWrite32(word1, 0x500);
        chi.OnWrite32(word2, 0x504);
        chi.OnWrite32(0x200, 0x508);
        chi.OnWrite32(ibcm, 0x510);
        chi.OnWrite32(buffer, 0x514);
    }
    // A receive buffer on channel A whose frame id names the buffer: id n + 1, static below 60.
    static void ReceiveTransfer(Chi::ActionImpl& chi, uint32_t buffer)
    {
        Transfer(chi, buffer, (buffer + 1) | (1u << 16) | (1u << 24), 8u << 16);
    }

    // The buffers of the manager by what they are: frame id - 1 of every receive and transmit entry.
    std::set<uint32_t> ExtractedBuffers()
    {
        // Turning the frame id back into a buffer number works only for transfers that use id =
        // number + 1. FIFO entries are left out because they have a filter and no frame id of
        // their own.
        std::set<uint32_t> buffers;
        for (const MessageBufferManagerItem& item : controller.GetMessageBufferManager(0)->GetItems())
            if (IsMsgBufRxOrTx(item.Config))
                buffers.insert(GetMsgBufFrameId(item.Config) - 1);
        return buffers;
    }
    bool HasFifoWithFilter(uint32_t frameIdFilter)
    {
        // Looks for the given filter and not just for any FIFO entry, so that an entry which does
        // not come from the CHI text does not count.
        for (const MessageBufferManagerItem& item : controller.GetMessageBufferManager(0)->GetItems())
            if (IsMsgBufFifo(item.Config) && GetMsgBufField(item.Config, MsgBufFifo::FrameIdFilter) == frameIdFilter)
                return true;
        return false;
    }

    // Writes a buffer's header into the controller's message RAM through the input buffer.
    void WriteHeader(uint32_t buffer, const BoschERay::MsgBufHeader& header)
    {
        eray.write(0x500, header.words[0]);
        eray.write(0x504, header.words[1]);
        eray.write(0x508, header.words[2]);
        // Mask 1 moves the header section only and leaves the data section of the message RAM
        // alone.
        eray.write(0x510, 1);
        eray.write(0x514, buffer);
        // The request merely starts the transfer; the simulation needs time to finish it before
        // the input buffer is used again.
        Settle();
    }
    // Reads a buffer's header back through the output buffer.
    std::pair<uint32_t, uint32_t> ReadHeader(uint32_t buffer)
    {
        eray.write(0x710, 1);
        // Bit 9 requests the transfer from message RAM into the shadow half of the output buffer.
        // Bit 8, written after the transfer is done, swaps the halves so that the header can be
        // read at 0x700 and 0x704.
        eray.write(0x714, (1u << 9) | buffer);
        Settle();
        eray.write(0x714, 1u << 8);
        return {eray.read(0x700), eray.read(0x704)};
    }
};

TEST_F(ERayMessageBuffers, ExtractionFollowsTheLayoutOfMrc)
{
    struct Case {
        const char* what;
        bool withMrc;
        uint32_t mrc;
        std::vector<uint32_t> transfers;
        std::set<uint32_t> added;
        bool fifo;
    };
    // From the lowest byte up, MRC holds the first dynamic buffer, the first FIFO buffer and the
    // last configured buffer. For 10, 20 and 29, buffers 0 to 9 are static, 10 to 19 dynamic and
    // 20 to 29 FIFO, so the transfers to 20 and 29 add no entries of their own. A first FIFO
    // buffer of 128 means that there is no FIFO.
    const std::vector<Case> cases{
        {"no buffer configured", true, 0x00FF0000, {0, 1, 2}, {}, false},
        {"static, dynamic and FIFO", true, 10 | (20u << 8) | (29u << 16), {0, 9, 10, 19, 20, 29}, {0, 9, 10, 19}, true},
        {"dynamic only", true, 0 | (128u << 8) | (15u << 16), {0, 15, 16}, {0, 15}, false},
        // FDB behind the last buffer without a FIFO: the dynamic segment is empty, not negative.
        {"dynamic start past the end", true, 40 | (128u << 8) | (15u << 16), {0, 15, 16, 39, 59, 127}, {0, 15}, false},
        {"FIFO only", true, 128 | (0u << 8) | (29u << 16), {0, 1}, {}, true},
        {"without MRC", false, 0, {0, 1}, {}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The cases share one manager, and entries of the case before would otherwise be counted
        // again.
        controller.GetMessageBufferManager(0)->ResetToDefault();
        Chi::ActionImpl chi;
        if (k.withMrc) {
            chi.OnWrite32(0xFFFFFFFF, 0x300); // only the last write counts
            chi.OnWrite32(k.mrc, 0x300);
        }
        // The two bits below the filter are the rejected channels; left at 0, the FIFO takes
        // frames from both.
        chi.OnWrite32(0x33u << 2, 0x304); // FRF: frame id filter 0x33
        for (const uint32_t buffer : k.transfers)
            ReceiveTransfer(chi, buffer);
        // Capturing from INFO upwards keeps debug lines out, so that the message about the default
        // can be expected as the first line.
        TraceCapture trace(controller.GetTracer(), tv::LevelInfo);
        EXPECT_EQ(controller.ExtractMsgCfg(0, chi), 0u);
        EXPECT_EQ(ExtractedBuffers(), k.added);
        EXPECT_EQ(HasFifoWithFilter(0x33), k.fifo);
        if (!k.withMrc) {
            EXPECT_EQ(trace.Lines().front(),
                      (TraceLine{"INFO", "[CCFlexRayPCI_BoschERay::ExtractMsgCfg] Message RAM configuration register "
                                         "was not found. Using default value (128)"}));
        }
    }
}

TEST_F(ERayMessageBuffers, OnlyArmedTransfersCountAndEachOnce)
{
    Chi::ActionImpl chi;
    // Buffers 0 to 31 without a FIFO, so a buffer number missing from the result was dropped
    // because of its transfer and not because of the layout.
    chi.OnWrite32(0 | (128u << 8) | (31u << 16), 0x300);
    ReceiveTransfer(chi, 1);                               // added
    Transfer(chi, 2, 3 | (1u << 24), 8u << 16, 0);         // LHSH 0: not added
    Transfer(chi, 4, 5 | (1u << 24), 8u << 16, 1 | 2 | 4); // LHSH with data and request: added
    chi.OnWrite32(6, 0x514);                               // IBCR again without IBCM: not added
    // Header registers written after IBCM do not change the transfer armed before them.
    chi.OnWrite32(8 | (1u << 24), 0x500);
    chi.OnWrite32(8u << 16, 0x504);
    chi.OnWrite32(1, 0x510);
    // If the header were taken at the request and not at the command mask, the result would show
    // 19 (id 20) in place of 7.
    chi.OnWrite32(20 | (1u << 24), 0x500);
    chi.OnWrite16(21 | (1u << 24), 0x500); // 16-bit writes are not looked at
    chi.OnWrite32(7, 0x514);
    controller.GetMessageBufferManager(0)->ResetToDefault();
    EXPECT_EQ(controller.ExtractMsgCfg(0, chi), 0u);
    // Numbers 2 and 6 are missing because no armed header transfer stood behind their requests:
    // one had mask 0, and the mask of the other had been used up by buffer 4.
    EXPECT_EQ(ExtractedBuffers(), (std::set<uint32_t>{1, 4, 7}));
}

// Buffer 0 is the key slot; with SPLM buffer 1 is its second half, the key slot's frame on the
// other channel. Only these transmit buffers take SUCC1's sync and startup bits.
TEST_F(ERayMessageBuffers, KeySlotTransmitBuffersTakeTheSucc1Bits)
{
    const uint32_t tx = (1u << 16) | (1u << 26);
    const uint32_t a = 1u << 24, b = 2u << 24;
    for (const bool splm : {false, true}) {
        SCOPED_TRACE(splm);
        Chi::ActionImpl chi;
        chi.OnWrite32((1u << 8) | (1u << 9), 0x80);
        // Buffers 0 to 3 without a FIFO, with SPLM at bit 26. Buffer 3 gets no transfer, and so
        // just three entries are expected below.
        chi.OnWrite32(0 | (128u << 8) | (3u << 16) | (splm ? 1u << 26 : 0), 0x300);
        Transfer(chi, 0, 1 | tx | a, 8u << 16);
        // With SPLM both buffers send frame 1, one on each channel. Without it buffer 1 is an
        // ordinary transmit buffer for frame 2 and must not pick up the key-slot bits.
        Transfer(chi, 1, splm ? (1 | tx | b) : (2 | tx | b), 8u << 16);
        Transfer(chi, 2, 3 | (1u << 16) | a, 8u << 16);
        controller.GetMessageBufferManager(0)->ResetToDefault();
        controller.SetMsgBufCfgMode(MsgBufCfgModeBits::SyncChannelsFree);
        EXPECT_EQ(controller.ExtractMsgCfg(0, chi), 0u);
        // The frame id alone would not do as a key: with SPLM, two entries share id 1 and one
        // would overwrite the other.
        std::map<std::pair<uint32_t, uint32_t>, tvMsgBufCfg> bySlot; // (frame id, channel)
        for (const MessageBufferManagerItem& item : controller.GetMessageBufferManager(0)->GetItems())
            if (IsMsgBufRxOrTx(item.Config))
                bySlot[{GetMsgBufFrameId(item.Config), item.Config.ChannelFilter}] = item.Config;
        ASSERT_EQ(bySlot.size(), 3u);
        const tvMsgBufCfg& key = bySlot[{1, tvChannelA}];
        EXPECT_EQ(GetMsgBufField(key, MsgBufTx::SyncFrameIndicator), 1u);
        EXPECT_EQ(GetMsgBufField(key, MsgBufTx::StartupFrameIndicator), 1u);
        // A header gives just the configured length, so extraction uses that length as the maximum
        // too.
        EXPECT_EQ(GetMsgBufField(key, MsgBufTx::PayloadLengthMax), 8u);
        const tvMsgBufCfg& second = bySlot[{splm ? 1u : 2u, tvChannelB}];
        EXPECT_EQ(second.Type, tvMsgBufTx);
        EXPECT_EQ(GetMsgBufField(second, MsgBufTx::SyncFrameIndicator), splm ? 1u : 0u);
        EXPECT_EQ(GetMsgBufField(second, MsgBufTx::StartupFrameIndicator), splm ? 1u : 0u);
        const tvMsgBufCfg& rx = bySlot[{3, tvChannelA}];
        EXPECT_EQ(rx.Type, tvMsgBufRx);
        EXPECT_EQ(GetMsgBufField(rx, MsgBufRx::PayloadLengthMax), 8u);
    }
}

TEST_F(ERayMessageBuffers, LayoutRegisterFromTheCounts)
{
    struct Case {
        uint32_t fifo, staticCount, dynamicCount, syncFrames, mrc;
    };
    // For 5 FIFO, 3 static and 2 dynamic buffers, the FIFO starts behind the other 3 + 2 = 5, and
    // the last buffer is 10 - 1 = 9. A second sync frame adds the SPLM bit 26. A part that is
    // absent gets 128 as its start, and with no buffers at all the last-buffer byte is 128 as
    // well.
    for (const Case& k :
         {Case{0, 0, 0, 0, 0x00808080}, Case{5, 3, 2, 1, 0 | (5u << 8) | (9u << 16)},
          Case{5, 3, 2, 2, 0 | (5u << 8) | (9u << 16) | (1u << 26)}, Case{30, 0, 0, 0, 128 | (0u << 8) | (29u << 16)},
          Case{0, 3, 2, 0, 0 | (128u << 8) | (4u << 16)}})
        EXPECT_EQ(BoschERay::MessageRamConfiguration(k.fifo, k.staticCount, k.dynamicCount, k.syncFrames), k.mrc);

    ASSERT_EQ(controller.WriteMsgBufLayout(0, 0, 0, 0), 0u);
    EXPECT_EQ(eray.peek(0x300), 0x00808080u);
    ASSERT_EQ(controller.WriteMsgBufLayout(0, 5, 3, 2), 0u);
    // The FIFO count comes first in the call: 5 FIFO, 3 static and 2 dynamic buffers give 9 for
    // the last buffer and 5 for the FIFO start.
    EXPECT_EQ(eray.peek(0x300), 0x00090500u);

    // The text for a failed MRC write can be set on the controller, while the prefix with class
    // and method stays the same.
    for (const char* text : {"Couldn't set the register MRC", "Couldn't set MRC register."}) {
        controller.SetMrcWriteFailureText(text);
        TraceCapture trace(controller.GetTracer());
        controller.FailWrite(1);
        EXPECT_EQ(controller.WriteMsgBufLayout(0, 1, 1, 1), ERayTestController::kAccessFailed);
        EXPECT_EQ(trace.Messages(),
                  std::vector<std::string>{std::string("[CCFlexRayPCI_BoschERay::WriteMsgBufLayout] ") + text});
        // A failed write must leave the layout of the last successful call in place.
        EXPECT_EQ(eray.peek(0x300), 0x00090500u);
    }
}

TEST_F(ERayMessageBuffers, KeySlotBitsOfSucc1AreCleared)
{
    const uint32_t succ1 = eray.peek(0x80);
    eray.write(0x80, succ1 | (1u << 8) | (1u << 9));
    ASSERT_EQ(controller.ResetMsgBufSyncStartup(0), 0u);
    // Only bits 8 and 9 may change; SUCC1 also holds cluster settings, so it is read, masked and
    // written back.
    EXPECT_EQ(eray.peek(0x80), succ1 & ~0x300u);

    TraceCapture trace(controller.GetTracer());
    // The read and the write back fail in turn, and each failure logs its own message, so a log
    // tells which half of the step went wrong.
    controller.FailRead(1);
    EXPECT_EQ(controller.ResetMsgBufSyncStartup(0), ERayTestController::kAccessFailed);
    controller.FailWrite(1);
    EXPECT_EQ(controller.ResetMsgBufSyncStartup(0), ERayTestController::kAccessFailed);
    EXPECT_EQ(trace.Messages(),
              (std::vector<std::string>{"[CCFlexRayPCI_BoschERay::ResetMsgBufSyncStartup] Couldn't read SUCC1 "
                                        "(KeySlotUsedForSync/KeySlotUsedForStartup)",
                                        "[CCFlexRayPCI_BoschERay::ResetMsgBufSyncStartup] Couldn't set SUCC1 "
                                        "(KeySlotUsedForSync/KeySlotUsedForStartup)"}));
}

// A CHI text's buffers, laid out by the manager and written header by header into the simulated
// message RAM: the controller takes every header and data section without a complaint, and the
// headers read back give the manager's records.
TEST_F(ERayMessageBuffers, ExtractedLayoutIsOneTheControllerTakes)
{
    Chi::ActionImpl chi;
    // The FIFO starts at 64 and ends at 127, which leaves the numbers 0 to 63 for the twelve
    // transfers below.
    chi.OnWrite32(0 | (64u << 8) | (127u << 16), 0x300);
    for (uint32_t buffer = 0; buffer < 8; ++buffer)
        ReceiveTransfer(chi, buffer);
    for (uint32_t buffer = 8; buffer < 12; ++buffer) // dynamic, one channel each
        Transfer(chi, buffer, (100 + buffer) | (1u << 16) | (1u << 24), 20u << 16);
    tvb::MessageBufferManager& manager = *controller.GetMessageBufferManager(0);
    manager.ResetToDefault();
    ASSERT_EQ(controller.ExtractMsgCfg(0, chi), 0u);

    uint32_t fifo = 0, staticCount = 0, dynamicCount = 0;
    manager.GetUsage(fifo, staticCount, dynamicCount);
    EXPECT_EQ(staticCount, 8u);
    EXPECT_EQ(dynamicCount, 4u);
    // The order is key-slot bits, then layout, then headers: the headers are written for the
    // buffer numbers that the new layout defines.
    ASSERT_EQ(controller.ResetMsgBufSyncStartup(0), 0u);
    ASSERT_EQ(controller.WriteMsgBufLayout(0, fifo, staticCount, dynamicCount), 0u);
    for (const MessageBufferManagerItem& item : manager.GetItems())
        WriteHeader(item.Index, MsgBufCfgToHeader(item));
    // A loop of its own, run after the last header is written, so that a write which damaged an
    // earlier buffer is noticed.
    for (const MessageBufferManagerItem& item : manager.GetItems()) {
        if (!IsMsgBufRxOrTx(item.Config))
            continue;
        const auto [word1, word2] = ReadHeader(item.Index);
        tvMsgBufCfg back = HeaderToMsgBufCfg(word1, word2);
        // The maximum length is not stored in the header, so it is copied from the entry before
        // the records are compared. The receive field fits because the text above describes
        // receive buffers only.
        SetMsgBufField(back, MsgBufRx::PayloadLengthMax, GetMsgBufPayloadLengthMax(item.Config));
        EXPECT_TRUE(SameBytes(back, item.Config)) << item.Index;
    }
}

} // namespace
