// The walk that turns the receive ring into a packet list, on rings built from the simulated
// card's record encoder, in both layouts. Lists are read back by their pointers minus the address
// the request gave, so the 32-bit layout is checked in this 64-bit test as a 32-bit caller sees it.

#include "driver/Driver.h"
#include "driver/ReceiveWalk.h"
#include "driver/tests/PacketList.h"

#include "cardapi/cards/PacketDecoder.h"
#include "cardapi/core/Error.h"
#include "protocol/CardWordFormat.h"
#include "sim/card/RecordEncoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tvdtest;
using Words = std::vector<uint32_t>;

// ---- records -------------------------------------------------------------------------------

const std::array<uint8_t, 254> kPayload = [] {
    std::array<uint8_t, 254> p{};
    // The step of 3 wraps modulo 256 (index 69 gives 0xFF, index 70 gives 0x02), and since 3
    // shares no factor with 256, the 254 bytes are all different. Data copied from a wrong offset
    // therefore can't compare equal.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(0x30 + i * 3);
    return p;
}();

// Encodes one record at a time in the layout chosen at construction and hands it back as its own
// vector of 32-bit words, word 0 being the packet kind. Tests may patch the words, cut them short
// or put them in a ring more than once. A test that needs two layouts makes two of these.
class Records {
public:
    explicit Records(bool wide) : encoder_(wide ? sim::RecordLayout::PciV2 : sim::RecordLayout::PciV1) {}
    explicit Records(sim::RecordLayout layout) : encoder_(layout) {}

    template <class R>
    Words operator()(const R& r)
    {
        const auto s = encoder_.encode(r);
        return Words(s.begin(), s.end());
    }
    Words info(uint32_t controller = 0, uint32_t cycle = 7)
    {
        return (*this)(sim::InfoRecord{cycle, 100, 0x123, 0x45, controller});
    }
    Words frame(uint32_t id, uint32_t channel, uint32_t words16 = 3, uint32_t controller = 0)
    {
        sim::FlexRayFrameRecord r;
        // The length field and the payload span both come from words16, so header and data agree;
        // 3 words mean 6 data bytes. kPayload holds 254 bytes, so words16 must not exceed 127.
        r.header = id | cw::FrameHeader::NullFrame | (words16 << cw::FrameHeader::PayloadLengthShift) | (5u << 23);
        r.headerCrc = 0x2AB;
        r.channel = channel;
        r.slotStatus = 1;
        // The time stamp follows the id, so two frames with different ids differ outside the
        // header word too.
        r.timestampUs = 1000 + id;
        r.controller = controller;
        r.payload = std::span(kPayload.data(), 2 * words16);
        return (*this)(r);
    }
    Words ack(uint32_t buffer, uint32_t controller, uint32_t words16 = 2)
    {
        sim::TxAcknowledgeRecord r;
        r.bufferNumber = buffer;
        r.timestampUs = 2000;
        r.cycle = 9;
        r.header = 44 | (words16 << cw::FrameHeader::PayloadLengthShift) | cw::TxAckHeader::ValidFrame;
        r.headerCrc = 0x155;
        r.channel = 1;
        r.controller = controller;
        // Starting 10 bytes into kPayload gives acknowledges other data than frames, and it lowers
        // the limit for words16 to 122.
        r.payload = std::span(kPayload.data() + 10, 2 * words16);
        return (*this)(r);
    }
    Words trigger(uint32_t condition, uint32_t edge = 0)
    {
        sim::TriggerRecord r;
        r.condition = condition;
        r.timestampUs = 3000;
        r.counter = 17;
        r.cardWord = 0xCAFE;
        // The two halves differ, so a swap of the low and high word shows when the older trigger
        // form splits this value.
        r.value = 0x1122334455667788ull;
        r.edge = edge;
        r.line = 3;
        r.cardWords = {0xA1, 0xA2, 0xA3, 0xA4};
        return (*this)(r);
    }
    Words error() { return (*this)(sim::ErrorRecord{5, 10, 11, 0x12, 0x13, 1, 0x14}); }
    Words status() { return (*this)(sim::StatusRecord{2, 20, 21, 3, 0, 4, 5}); }
    Words nm() { return (*this)(sim::NMVectorRecord{30, 31, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 0x99}); }
    Words notification() { return (*this)(sim::NotificationRecord{40, 41, 42}); }
    Words can() { return (*this)(sim::CanFrameRecord{0x123, 50, 8u << 8, 0, 2, {9, 8, 7, 6, 5, 4, 3, 2}}); }
    Words canError() { return (*this)(sim::CanErrorRecord{3, 4, 60, 61, 62, 1, 0, 0}); }

private:
    sim::RecordEncoder encoder_;
};

// ---- the ring ------------------------------------------------------------------------------

struct Ring {
    // Positions are byte offsets, and equal positions mean an empty ring. Nothing here checks for
    // overflow: a test must put in less than size() bytes between reads, or the ring looks empty
    // or holds overwritten records.
    std::vector<uint8_t> bytes;
    uint32_t read = 0, write = 0;

    // Size and start must be multiples of 4, because put copies whole words and wraps only between
    // them. The 0xEE fill makes bytes that were not written stand out from zeros.
    explicit Ring(uint32_t size, uint32_t start = 0) : bytes(size, 0xEE), read(start), write(start) {}
    uint32_t size() const { return uint32_t(bytes.size()); }
    void put(const Words& words)
    {
        for (uint32_t w : words) {
            // Wrapping after each word lets the ring's end split a record at any word boundary.
            std::memcpy(bytes.data() + write, &w, 4);
            write = (write + 4) % size();
        }
    }
    void put(std::initializer_list<Words> records)
    {
        for (const Words& r : records)
            put(r);
    }
};

// The node carries the record's body and data, apart from the data pointer slot.
void expectCopied(const Node& n, const Words& record, bool wide)
{
    // Size in bytes of the header in front of the body, the same for a ring record and for a list
    // node of that layout.
    const uint32_t header = wide ? 24 : 12;
    const uint32_t kind = record[0];
    ASSERT_EQ(n.type, kind);
    std::vector<uint8_t> bytes(record.size() * 4);
    std::memcpy(bytes.data(), record.data(), bytes.size());
    const uint32_t body = cw::BodyBytes(kind, wide ? cw::Layout::Bits64 : cw::Layout::Bits32);
    std::vector<uint8_t> expected(bytes.begin() + header, bytes.begin() + header + body);
    std::vector<uint8_t> got = n.payload;
    if (cw::HasData(kind)) {
        const uint32_t slot = dataSlot(kind, wide);
        // The node's slot holds an address in the output, which the record can't contain, so the
        // slot is blanked on both sides before the bodies are compared. It is 8 bytes wide in the
        // 64-bit layout and 4 in the other.
        std::fill(expected.begin() + slot, expected.begin() + slot + (wide ? 8 : 4), 0);
        std::fill(got.begin() + slot, got.begin() + slot + (wide ? 8 : 4), 0);
        // Everything after the body counts as data, including the bytes that pad it to whole words
        // of the layout.
        EXPECT_EQ(n.data, std::vector<uint8_t>(bytes.begin() + header + body, bytes.end()));
    }
    EXPECT_EQ(got, expected);
}

// ---- the walk ------------------------------------------------------------------------------

class Walk : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter picks the layout for the encoder, the request and the reading of the list
    // together. The zeroed fr entries hold no filter lists, so by default no frame is dropped.
    bool wide = GetParam();
    Records records{wide};
    std::array<TVD_FR_CC, kMaxFrCc> fr{};
    // Indexed by controller, then by buffer number 0 to 127. An entry left at zero is still
    // accepted and gives the id 0.
    TVD_MSGBUF_SHADOW shadow[kMaxFrCc][128]{};
    TVD_MSGBUF_SHADOW selfSync[2]{};
    uint32_t triggerMode = 2;
    bool selfSyncAcks = false;
    // A 64-bit caller's address, or a 32-bit one.
    uint64_t base() const { return wide ? 0x00007F5A12340000ull : 0x00A40000u; }
    uint32_t header() const { return wide ? 24 : 12; }

    // Performs one walk without moving the ring's read position. A caller that wants to go on must
    // add the result's consumed bytes itself, as walkAll does.
    TvdReceiveWalkResult run(const Ring& ring, std::vector<uint8_t>& out)
    {
        const TvdReceiveWalk w{ring.bytes.data(), ring.size(),          ring.read, ring.write,
                               out.data(),        uint32_t(out.size()), base(),    wide ? 2u : 1u,
                               triggerMode,       selfSyncAcks,         fr.data(), shadow,
                               selfSync};
        return tvdWalkReceiveRing(w);
    }
    // Walks with an output of the fill level, as the library sizes it, and reads the list back.
    std::vector<Node> walkAll(Ring& ring, TvdReceiveWalkResult* result = nullptr, uint32_t outSize = 0)
    {
        uint32_t fill = 0;
        tvdRingFill(ring.size(), ring.read, ring.write, fill);
        // An outSize of 0 stands for the fill level, so a test can't ask for an output of no
        // bytes. The minimum of 1 keeps the vector from being empty when the ring is, and 0xAB
        // marks bytes the walk did not write.
        std::vector<uint8_t> out(outSize ? outSize : std::max<uint32_t>(fill, 1), 0xAB);
        const TvdReceiveWalkResult r = run(ring, out);
        if (result)
            *result = r;
        EXPECT_LE(r.bytes, out.size());
        // Consumed counts ring bytes, dropped records included, and can differ from the bytes put
        // out. The remainder takes the position past the ring's end: 1000 plus 48 in a ring of
        // 1024 gives 24.
        ring.read = (ring.read + r.consumed) % ring.size();
        return readList(out, r.bytes, base(), wide);
    }
};

INSTANTIATE_TEST_SUITE_P(Layouts, Walk, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InterfaceVersion2" : "InterfaceVersion1"; });

// Trigger mode is 2 here, so the trigger too comes out unchanged. The acknowledge is the one
// record whose body is altered on the way.
TEST_P(Walk, EveryKindInRingOrder)
{
    Ring ring(4096);
    shadow[1][5].ulUserBufferId = 0x5005;
    const std::vector<Words> all{records.info(1),   records.frame(12, 1), records.error(),        records.status(),
                                 records.ack(5, 1), records.nm(),         records.notification(), records.trigger(8),
                                 records.can(),     records.canError()};
    for (const Words& r : all)
        ring.put(r);
    TvdReceiveWalkResult result{};
    const std::vector<Node> nodes = walkAll(ring, &result);
    ASSERT_EQ(result.status, tvk::Status::Success);
    ASSERT_EQ(nodes.size(), all.size());
    EXPECT_EQ(result.packets, all.size());
    EXPECT_EQ(ring.read, ring.write) << "everything consumed";
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        if (all[i][0] == tvPacketTypeTxAcknowledge) {
            EXPECT_EQ(nodes[i].word(0), 0x5005u) << "the caller's buffer id replaces the buffer number";
            Words relabelled = all[i];
            // The buffer number is the first body word, at word 3 after the 12-byte header or word
            // 6 after the 24-byte one.
            relabelled[header() / 4] = 0x5005;
            expectCopied(nodes[i], relabelled, wide);
        } else {
            expectCopied(nodes[i], all[i], wide);
        }
    }
}

TEST_P(Walk, EmptyRingAndPositionsOutsideTheRing)
{
    // Read and write both stand at 512, so emptiness has to come from their being equal and not
    // from their being zero.
    Ring ring(1024, 512);
    TvdReceiveWalkResult r{};
    EXPECT_TRUE(walkAll(ring, &r).empty());
    EXPECT_EQ(r.status, tvk::Status::Success);
    EXPECT_EQ(r.bytes, 0u);
    std::vector<uint8_t> out(256);
    // The first two pairs lie at or past the size of 1024, the last two are not multiples of 4.
    // Either position alone is enough to refuse the walk, and nothing is consumed.
    for (auto [read, write] : {std::pair{1024u, 0u}, {0u, 1028u}, {2u, 0u}, {0u, 6u}}) {
        ring.read = read;
        ring.write = write;
        const TvdReceiveWalkResult bad = run(ring, out);
        EXPECT_EQ(bad.status, tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID)) << read << " " << write;
        EXPECT_EQ(bad.consumed, 0u);
        EXPECT_EQ(bad.bytes, 0u);
    }
}

// A record split at the ring's end, in its header, in its body or in its data, comes out as if
// it had not been split; the read position wraps.
TEST_P(Walk, RecordsThatWrap)
{
    // 20 words of 16 bits make 40 data bytes, so the last split, 12 bytes into the data, leaves
    // data on both sides of the ring's end.
    const Words frame = records.frame(33, 2, 20);
    const Words notification = records.notification();
    const uint32_t size = 1024;
    const uint32_t body = cw::BodyBytes(tvPacketTypeFlexRay, wide ? cw::Layout::Bits64 : cw::Layout::Bits32);
    // Where the ring's end cuts the frame: in its header, at its body, in its data pointer slot,
    // in its body's last words, in its data.
    for (uint32_t split : {4u, header(), header() + 8, header() + 20, header() + body + 12}) {
        SCOPED_TRACE(split);
        // The notification in front ends exactly split bytes before the ring's end, so the frame's
        // first split bytes lie there and the rest starts at offset 0. With a split of 4, just the
        // kind word comes before the wrap.
        Ring ring(size, size - split - uint32_t(notification.size() * 4));
        ring.put({notification, frame, records.can()});
        EXPECT_LT(ring.write, ring.read) << "W below R";
        TvdReceiveWalkResult r{};
        const std::vector<Node> nodes = walkAll(ring, &r);
        ASSERT_EQ(nodes.size(), 3u);
        expectCopied(nodes[0], notification, wide);
        expectCopied(nodes[1], frame, wide);
        // The record behind the split one shows that the walk goes on from the right place after
        // wrapping.
        expectCopied(nodes[2], records.can(), wide);
        EXPECT_EQ(ring.read, ring.write);
    }
}

TEST_P(Walk, ExactFitOutputLeavesTheThirdRecordForTheNextWalk)
{
    Ring ring(2048);
    const Words a = records.can(), b = records.frame(4, 1, 1), c = records.info();
    ring.put({a, b, c});
    // A record takes as many bytes in the list as in the ring, so the sum of the two ring sizes
    // fills the output to the last byte.
    const uint32_t twoRecords = uint32_t((a.size() + b.size()) * 4);
    TvdReceiveWalkResult r{};
    std::vector<Node> nodes = walkAll(ring, &r, twoRecords);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(r.bytes, twoRecords) << "node and header are the same size";
    EXPECT_EQ(r.consumed, twoRecords);
    // The first walk moved the read position past a and b, so this one, sized by the remaining
    // fill, finds c alone.
    nodes = walkAll(ring, &r);
    ASSERT_EQ(nodes.size(), 1u);
    expectCopied(nodes[0], c, wide);
}

TEST_P(Walk, IncompleteRecordsStayInTheRing)
{
    Ring ring(2048);
    const Words frame = records.frame(8, 1, 30);
    ring.put(records.can());
    const uint32_t before = ring.write;
    ring.put(frame);
    // The cuts leave the kind word alone, the header with one body word, and everything but the
    // last word. An unfinished record is not an error: the walk stops in front of it and reports
    // success.
    for (uint32_t cut : {4u, header() + 4, uint32_t(frame.size() * 4 - 4)}) {
        ring.write = before + cut;
        // walkAll moved the read position past the CAN record in the round before, so it goes back
        // to 0 for each cut.
        ring.read = 0;
        TvdReceiveWalkResult r{};
        const std::vector<Node> nodes = walkAll(ring, &r);
        ASSERT_EQ(nodes.size(), 1u) << cut;
        EXPECT_EQ(r.consumed, before);
        EXPECT_EQ(r.status, tvk::Status::Success);
    }
    // The read position is not reset this time. It still stands at the start of the frame, which
    // is now complete and comes out whole.
    ring.write = before + uint32_t(frame.size() * 4);
    const std::vector<Node> rest = walkAll(ring);
    ASSERT_EQ(rest.size(), 1u);
    expectCopied(rest[0], frame, wide);
}

TEST_P(Walk, DataOfNoneAndOneWord)
{
    Ring ring(2048);
    // Without data the pointer is null instead of pointing at the next node. One 16-bit word is 2
    // bytes, padded to 8 in the 64-bit layout and to 4 in the 32-bit one.
    ring.put({records.frame(1, 1, 0), records.frame(2, 1, 1), records.ack(3, 0, 0), records.ack(3, 0, 1)});
    const std::vector<Node> nodes = walkAll(ring);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].dataPointer, 0u);
    EXPECT_TRUE(nodes[0].data.empty());
    EXPECT_EQ(nodes[1].data.size(), wide ? 8u : 4u);
    EXPECT_EQ(std::vector<uint8_t>(nodes[1].data.begin(), nodes[1].data.begin() + 2),
              std::vector<uint8_t>(kPayload.begin(), kPayload.begin() + 2));
    EXPECT_EQ(nodes[2].dataPointer, 0u);
    EXPECT_EQ(nodes[3].data.size(), wide ? 8u : 4u);
}

TEST_P(Walk, FrameIdFilter)
{
    // A null list pointer lets every frame of that channel through, while a list that is present
    // with a count of 0 rejects them all. The pointer, not the count, decides whether there is a
    // filter.
    uint32_t listA[] = {5, 9, 17};
    fr[0].pFilterA = listA;
    fr[0].ulFilterCountA = 3;
    uint32_t empty = 0; // an empty list on controller 1's channel B: it rejects every frame
    fr[1].pFilterB = &empty;
    fr[1].ulFilterCountB = 0;
    Ring ring(8192);
    // By position: 5 passes, 7 on channel A is dropped, 9 on both channels is looked up in list A,
    // 7 on B passes, 17 passes, 20 is dropped, 5 passes again. Of controller 1's frames, 3 on B is
    // dropped and 3 on A passes.
    ring.put({records.frame(5, 1), records.frame(7, 1), records.frame(9, 3), records.frame(7, 2), records.frame(17, 1),
              records.frame(20, 1), records.frame(5, 1), records.frame(3, 2, 3, 1), records.frame(3, 1, 3, 1)});
    TvdReceiveWalkResult r{};
    std::vector<Node> nodes = walkAll(ring, &r);
    std::vector<uint32_t> ids;
    for (const Node& n : nodes)
        ids.push_back(n.word(0) & cw::FrameHeader::FrameId);
    // Channel bit 0 picks list A (also for "both"); B of controller 0 has no list; after 20 the
    // search restarts for 5; controller 1 filters its channel B only.
    EXPECT_EQ(ids, (std::vector<uint32_t>{5, 9, 7, 17, 5, 3}));
    EXPECT_EQ(ring.read, ring.write) << "dropped frames are consumed";
    EXPECT_EQ(fr[0].ulLastIdA, 5u);
    EXPECT_EQ(fr[0].ulCursorA, 0u);

    // An info record of the controller starts the search again at the list's start.
    fr[0].ulCursorB = 2;
    // Cursor B was set by hand because controller 0 has no list B that would move it. The info
    // record clears both cursors but leaves the last id at 9.
    ring.put({records.frame(9, 1), records.info(0)});
    walkAll(ring);
    EXPECT_EQ(fr[0].ulCursorA, 0u);
    EXPECT_EQ(fr[0].ulCursorB, 0u);
    EXPECT_EQ(fr[0].ulLastIdA, 9u);

    // Every frame dropped: success, no list, the ring emptied.
    ring.put({records.frame(6, 1), records.frame(8, 1)});
    // Neither 6 nor 8 is in list A. The caller can't take an empty list for an empty ring, since
    // consumed still moves the read position.
    nodes = walkAll(ring, &r);
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(r.status, tvk::Status::Success);
    EXPECT_EQ(ring.read, ring.write);
}

TEST_P(Walk, AcknowledgesCarryTheCallersBufferIds)
{
    shadow[0][5].ulUserBufferId = 0x500;
    // 127 is the last buffer number the table has room for; 128 is refused further down.
    shadow[1][127].ulUserBufferId = 0x1127;
    shadow[1][1].ulUserBufferId = 0x1001;
    selfSync[1].ulUserBufferId = 0x5501;
    Ring ring(4096);
    ring.put({records.ack(5, 0), records.ack(127, 1), records.ack(1, 1)});
    std::vector<Node> nodes = walkAll(ring);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].word(0), 0x500u);
    EXPECT_EQ(nodes[1].word(0), 0x1127u);
    EXPECT_EQ(nodes[2].word(0), 0x1001u) << "without self-synchronisation, controller word 1 is controller 1";

    // With the flag set, controller word 1 selects the selfSync table, so buffer 1 now gives
    // 0x5501 and not the 0x1001 from shadow[1][1].
    selfSyncAcks = true;
    ring.put({records.ack(1, 1)});
    nodes = walkAll(ring);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].word(0), 0x5501u);

    TvdReceiveWalkResult r{};
    // Each number is one past its table: selfSync has entries 0 and 1, a controller's shadow has 0
    // to 127. The record is refused before its number is used as an index, and it stays in the
    // ring.
    for (const Words& bad : {records.ack(2, 1), records.ack(128, 0)}) {
        Ring one(1024);
        one.put(bad);
        EXPECT_TRUE(walkAll(one, &r).empty());
        EXPECT_EQ(r.status, tvdStatus(TVD_MSG_UNKNOWN_PACKET));
        EXPECT_EQ(one.read, 0u);
    }
    selfSyncAcks = false;
    Ring one(1024);
    // Buffer 3 would be in range, so the controller number alone causes the refusal.
    one.put(records.ack(3, 4));
    walkAll(one, &r);
    EXPECT_EQ(r.status, tvdStatus(TVD_MSG_UNKNOWN_PACKET)) << "controller 4";
}

TEST_P(Walk, TriggerForms)
{
    Ring ring(4096);
    // Mode 2 hands the record on as it is, with its own packet type.
    triggerMode = 2;
    const Words newForm = records.trigger(4);
    ring.put(newForm);
    std::vector<Node> nodes = walkAll(ring);
    ASSERT_EQ(nodes.size(), 1u);
    expectCopied(nodes[0], newForm, wide);

    // Mode 1 rewrites each trigger into the legacy packet type, whose first two words, a and b
    // here, are derived from the record's condition and edge.
    triggerMode = 1;
    struct Case {
        uint32_t condition, edge, a, b;
    };
    // For condition 2 the edge decides the second word: edge 1 gives 1 and 2, edge 0 gives 1 and
    // 1. Conditions 8 and 16 give 2 and 4, and 2 and 7.
    for (const Case c : {Case{2, 1, 1, 2}, Case{2, 0, 1, 1}, Case{8, 0, 2, 4}, Case{16, 0, 2, 7}}) {
        SCOPED_TRACE(c.condition);
        ring.put(records.trigger(c.condition, c.edge));
        // Calls run instead of walkAll because the padding check below needs the raw output bytes,
        // which walkAll does not return.
        std::vector<uint8_t> out(256, 0xAB);
        const TvdReceiveWalkResult r = run(ring, out);
        ring.read = (ring.read + r.consumed) % ring.size();
        nodes = readList(out, r.bytes, base(), wide);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].type, uint32_t(tvPacketTypeTriggerLegacy));
        // After the two derived words come the time stamp, the counter, the value with its low
        // half first, and a zero. The card words and the line of the record have no place in this
        // form.
        const uint32_t expected[7] = {c.a, c.b, 3000, 17, 0x55667788, 0x11223344, 0};
        for (uint32_t i = 0; i < 7; ++i)
            EXPECT_EQ(nodes[0].word(4 * i), expected[i]) << "word " << i;
        if (wide) { // the padding of the 64-bit record is left as it was
            // Offset 52 is the first byte after the 24-byte node header and the seven words; 0xAB
            // is what the output was filled with.
            EXPECT_EQ(out[24 + 28], 0xAB);
        }
    }
    // Another condition gives nothing and ends the walk; what follows waits for the next one.
    ring.put({records.trigger(4), records.can()});
    TvdReceiveWalkResult r{};
    EXPECT_TRUE(walkAll(ring, &r).empty());
    EXPECT_EQ(r.status, tvk::Status::Success);
    // The trigger is consumed although it yields no node, so it can't block the ring; the CAN
    // record behind it is not touched by this walk.
    EXPECT_EQ(r.consumed, uint32_t(newForm.size() * 4));
    ASSERT_EQ(walkAll(ring).size(), 1u);
}

TEST_P(Walk, TheOlderTriggerFormNeedsRoomForAWideRecord)
{
    // Mode 0 gives the legacy form as well.
    triggerMode = 0;
    Ring ring(1024);
    ring.put(records.trigger(8));
    TvdReceiveWalkResult r{};
    // Room is asked for 32 body bytes in both layouts, though the 32-bit record fills just 28.
    // With a 12-byte header, 43 bytes of output are refused and 44 accepted, of which 40 are used.
    EXPECT_TRUE(walkAll(ring, &r, header() + 31).empty());
    EXPECT_EQ(r.consumed, 0u);
    ASSERT_EQ(walkAll(ring, &r, header() + 32).size(), 1u);
    EXPECT_EQ(r.bytes, header() + (wide ? 32u : 28u));
}

// A bad record after good ones: those come back with success, the bad one stays at the head of
// the ring, and from then on every walk answers unknown packet without bytes.
TEST_P(Walk, BadRecordsAfterGoodOnesAndFirst)
{
    // The zero-filled words are longer than a header, so this record is refused for its kind and
    // not left waiting as incomplete.
    const std::vector<Words> bad{Words(header() / 4 + 8, 0) /* kind 0 */,
                                 [&] {
                                     // A well-formed CAN record with another kind word: kinds 5
                                     // and 12 are refused on that word alone. The last two records
                                     // have valid kinds but name controller 4.
                                     Words w = records.can();
                                     w[0] = 5;
                                     return w;
                                 }(),
                                 [&] {
                                     Words w = records.can();
                                     w[0] = 12;
                                     return w;
                                 }(),
                                 records.info(4), records.frame(3, 1, 2, 4)};
    for (const Words& b : bad) {
        SCOPED_TRACE(b[0]);
        Ring ring(4096);
        ring.put({records.can(), records.notification(), b, records.can()});
        // The ring starts at 0, so the bad record's offset is the sum of the two records before
        // it. The good record behind it is never reached.
        const uint32_t badAt = uint32_t((records.can().size() + records.notification().size()) * 4);
        TvdReceiveWalkResult r{};
        std::vector<Node> nodes = walkAll(ring, &r);
        EXPECT_EQ(r.status, tvk::Status::Success);
        EXPECT_TRUE(r.badRecord);
        EXPECT_EQ(nodes.size(), 2u);
        EXPECT_EQ(ring.read, badAt);
        // Two rounds show that the refusal leaves the position as it was and does not skip the bad
        // record on a later try.
        for (int again = 0; again < 2; ++again) {
            nodes = walkAll(ring, &r);
            EXPECT_TRUE(nodes.empty());
            EXPECT_EQ(r.status, tvdStatus(TVD_MSG_UNKNOWN_PACKET));
            EXPECT_EQ(r.bytes, 0u);
            EXPECT_EQ(ring.read, badAt);
        }
    }
}

// When not even the first record fits, nothing is consumed, so the notification is still there for
// a walk with a larger output.
TEST_P(Walk, OutputTooSmallForAnyRecord)
{
    Ring ring(1024);
    ring.put(records.notification());
    TvdReceiveWalkResult r{};
    EXPECT_TRUE(walkAll(ring, &r, header() + 4).empty());
    EXPECT_EQ(r.consumed, 0u);
}

// ---- the library decodes the same records into the same list -------------------------------

struct DecodedNode {
    uint32_t type;
    std::vector<uint8_t> payload; // data pointer slot zeroed
    std::vector<uint8_t> data;
    bool operator==(const DecodedNode&) const = default;
};

// Blanks the data pointers, because the driver's list and the library's lie at different
// addresses. It handles 64-bit nodes only: slot offset and width are fixed to that layout.
std::vector<DecodedNode> normalise(const std::vector<Node>& nodes)
{
    std::vector<DecodedNode> out;
    for (const Node& n : nodes) {
        DecodedNode d{n.type, n.payload, n.data};
        if (cw::HasData(n.type))
            std::fill_n(d.payload.begin() + dataSlot(n.type, true), 8, 0);
        out.push_back(std::move(d));
    }
    return out;
}

TEST(WalkAndLibraryDecoder, TheSameRecordsGiveTheSameList)
{
    TVD_MSGBUF_SHADOW shadow[kMaxFrCc][128]{};
    TVD_MSGBUF_SHADOW selfSync[2]{};
    std::array<TVD_FR_CC, kMaxFrCc> fr{};
    // Both decoders take their buffer ids from these arrays and their frame ids from the same
    // list, so a difference in the results can't come from the setup.
    shadow[0][7].ulUserBufferId = 0x707;
    selfSync[1].ulUserBufferId = 0x5151;
    uint32_t ids[] = {3, 4, 12};
    fr[0].pFilterA = ids;
    fr[0].ulFilterCountA = 3;

    Records usb(sim::RecordLayout::Usb), pci(sim::RecordLayout::PciV2);
    // Runs one recipe on both encoders, so the two layouts of a record can't drift apart in their
    // values.
    auto both = [&](auto make) { return std::pair{make(usb), make(pci)}; };
    // Frame 5 on channel A is not in the list 3, 4, 12 and is dropped; frame 5 on channel B passes
    // because that channel has no list. The acknowledge for buffer 1 on controller 1 goes through
    // selfSync in both decoders.
    const std::vector<std::pair<Words, Words>> all{
        both([](Records& r) { return r.info(0); }),         both([](Records& r) { return r.frame(3, 1, 5); }),
        both([](Records& r) { return r.frame(5, 1, 5); }),  both([](Records& r) { return r.frame(5, 2, 0); }),
        both([](Records& r) { return r.frame(12, 3, 1); }), both([](Records& r) { return r.error(); }),
        both([](Records& r) { return r.status(); }),        both([](Records& r) { return r.ack(7, 0, 3); }),
        both([](Records& r) { return r.ack(1, 1, 0); }),    both([](Records& r) { return r.nm(); }),
        both([](Records& r) { return r.notification(); }),  both([](Records& r) { return r.trigger(16); }),
        both([](Records& r) { return r.can(); }),           both([](Records& r) { return r.canError(); }),
    };

    tvb::ReceiveRing usbRing(cw::RingBytes);
    ASSERT_TRUE(usbRing.Allocate());
    uint32_t w = 0;
    // The records are laid end to end from offset 0 without wrapping, so together they must stay
    // shorter than the ring. The write index is set in bytes once all of them are in place.
    for (const auto& [u, p] : all)
        for (uint32_t word : u) {
            std::memcpy(usbRing.Data() + w, &word, 4);
            w += 4;
        }
    usbRing.SetWriteIndex(w);
    tvb::FrameIdFilter filter;
    filter.list[0] = ids;
    filter.count[0] = 3;
    tvb::TxBufferIds bufferIds{tvb::BufferIdTable(shadow[0]), tvb::BufferIdTable(selfSync)};
    tvb::PacketDecoder decoder(usbRing, filter, bufferIds);
    tvPacket* list = nullptr;
    ASSERT_EQ(decoder.Decode(&list).status, tvb::DecodeStatus::Ok);
    std::vector<DecodedNode> library;
    for (tvPacket* p = list; p; p = p->next) {
        const uint32_t size = cw::BodyBytes(p->type, cw::Layout::Bits64);
        DecodedNode d{p->type,
                      std::vector<uint8_t>(static_cast<uint8_t*>(p->payload), static_cast<uint8_t*>(p->payload) + size),
                      {}};
        if (cw::HasData(p->type)) {
            const uint8_t* data = nullptr;
            // The address has to be read out before the slot is zeroed further down.
            std::memcpy(&data, d.payload.data() + dataSlot(p->type, true), 8);
            uint32_t lengthWord;
            std::memcpy(&lengthWord, d.payload.data() + cw::LengthWordOffset(p->type), 4);
            // The list gives no data size, so it is worked out from the length word in the body,
            // rounded up as the 64-bit layout pads it. Without data the pointer is null and d.data
            // stays empty.
            const uint32_t bytes = cw::DataBytes(cw::PayloadLengthWords(lengthWord), cw::Layout::Bits64);
            if (data)
                d.data.assign(data, data + bytes);
            std::fill_n(d.payload.begin() + dataSlot(p->type, true), 8, 0);
        }
        library.push_back(std::move(d));
    }
    // Bodies and data were copied into the vectors above, so the comparison no longer needs the
    // list's memory.
    tv::FreeBlock(list);

    Ring ring(cw::RingBytes);
    for (const auto& [u, p] : all)
        ring.put(p);
    // The read position is 0, so the write position equals the fill level, and that is room enough
    // for every record in mode 2.
    std::vector<uint8_t> out(ring.write);
    const uint64_t base = reinterpret_cast<uintptr_t>(out.data());
    // The base is the output's real address here, so the pointers in the list are valid in this
    // process. The flag for self-synchronisation acknowledges is on, to match the table the
    // library was given.
    const TvdReceiveWalk walk{
        ring.bytes.data(), ring.size(), 0,       ring.write, out.data(), uint32_t(out.size()), base, 2, 2, true,
        fr.data(),         shadow,      selfSync};
    const TvdReceiveWalkResult r = tvdWalkReceiveRing(walk);
    ASSERT_EQ(r.status, tvk::Status::Success);
    const std::vector<DecodedNode> driver = normalise(readList(out, r.bytes, base, true));
    EXPECT_EQ(driver.size(), all.size() - 1) << "frame 5 on channel A is filtered by both";
    EXPECT_TRUE(driver == library);
}

} // namespace
