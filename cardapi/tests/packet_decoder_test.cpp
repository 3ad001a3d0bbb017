/*
 * Tests the decoder that turns the byte stream in a receive ring into a linked list of packets.
 * Builder functions make the card's records, the fixture writes them at a chosen ring index, and
 * Receive runs a decoder whose list is checked as short texts or as flattened bytes. The ring's
 * read and write indices and its overflow flag carry the state from one call to the next, so many
 * tests check where the read index stops as well as the packets. Later tests let a writer fill the
 * ring from a second thread or from inside the allocation hook, and the last ones cover the log
 * lines and the frame id filter alone.
 */
#include "cardapi/cards/PacketDecoder.h"
#include "cardapi/core/Error.h"
#include "cardapi/core/Tracer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tv::cardword;
using tvb::BufferIdTable;
using tvb::FrameIdFilter;
using tvb::PacketDecoder;
using tvb::ReceiveRing;
using tvb::TxBufferIds;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Append and the expected indices wrap at this size, so it has to equal the size of the fixture's
// ring.
constexpr uint32_t kRing = RingBytes;

// ---- record builders (64-bit stream, as a USB card sends it) --------------------------------

using Bytes = std::vector<uint8_t>;

// Copies in the machine's own byte order and without a range check: the vector must already reach
// 4 bytes past the position.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// Header and a body filled with a recognisable pattern, so that copied, zeroed and relabelled
// bytes can be told apart.
Bytes Record(uint32_t kind, uint32_t seed = 0)
{
    // A record is a 4-byte kind followed by its body, which is why body offsets are shifted by 4
    // throughout these builders. The pattern depends on the seed: seed 3 starts at 0x40 + 21 =
    // 0x55.
    const uint32_t body = BodyBytes(kind, Layout::Bits64);
    Bytes b(4 + body);
    Put32(b, 0, kind);
    for (uint32_t i = 0; i < body; ++i)
        b[4 + i] = uint8_t(0x40 + seed * 7 + i);
    return b;
}

// The offset counts from the start of the body. The pattern would otherwise leave a meaningless
// controller number, and the decoder refuses info packets and frames of controller 1.
Bytes WithController(Bytes b, uint32_t offset, uint32_t controller)
{
    Put32(b, 4 + offset, controller);
    return b;
}

Bytes Info(uint32_t seed = 0, uint32_t controller = 0)
{
    return WithController(Record(tvPacketTypeInfo, seed), offsetof(tvInfoPacket, controllerIndex), controller);
}

// Overwrites the header, channel and controller in the pattern and appends the data bytes. The id
// also seeds both patterns, so frames with different ids differ in their contents.
Bytes Frame(uint32_t id, uint32_t channel, uint32_t words = 2, uint32_t controller = 0)
{
    Bytes b = Record(tvPacketTypeFlexRay, id);
    Put32(b, 4 + offsetof(tvFlexRayFrame, header),
          id | (words << FrameHeader::PayloadLengthShift) | FrameHeader::NullFrame);
    Put32(b, 4 + offsetof(tvFlexRayFrame, channel), channel);
    Put32(b, 4 + offsetof(tvFlexRayFrame, controllerIndex), controller);
    // The stream carries padded data, not exactly two bytes per word: 3 words need 6 bytes and
    // take 8.
    const uint32_t data = DataBytes(words, Layout::Bits64);
    for (uint32_t i = 0; i < data; ++i)
        b.push_back(uint8_t(id + i));
    return b;
}

// For an acknowledge the controller field selects the buffer table: 0 is the regular one, 1 the
// self-sync one. The decoder replaces the number with the user id from that table, so Ack(3, 0) is
// reported as 1003 and Ack(1, 1) as 5001.
Bytes Ack(uint32_t number, uint32_t bufferKind, uint32_t words = 1)
{
    Bytes b = Record(tvPacketTypeTxAcknowledge, number);
    Put32(b, 4 + offsetof(tvTxAcknowledgePacket, bufferId), number);
    Put32(b, 4 + offsetof(tvTxAcknowledgePacket, header), 33 | (words << TxAckHeader::PayloadLengthShift));
    Put32(b, 4 + offsetof(tvTxAcknowledgePacket, controllerIndex), bufferKind);
    const uint32_t data = DataBytes(words, Layout::Bits64);
    for (uint32_t i = 0; i < data; ++i)
        b.push_back(uint8_t(0xD0 + i));
    return b;
}

// Uses controller 2, which the decoder must pass through unchanged for CAN.
Bytes Can(uint32_t seed = 0)
{
    return WithController(Record(tvPacketTypeCAN, seed), offsetof(tvCANPacket, controllerIndex), 2);
}

Bytes Stream(std::initializer_list<Bytes> records)
{
    Bytes all;
    for (const Bytes& r : records)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

// Stands for a record of which only the first bytes have arrived. The length should not exceed the
// record, since resize would then append zeros.
Bytes Truncated(Bytes b, size_t bytes)
{
    b.resize(bytes);
    return b;
}

// ---- allocation hooks ----------------------------------------------------------------------

int g_allocations = 0;

// Counts the blocks and takes them from the allocator that belongs to tv::FreeBlock, so the
// fixture can release them in the normal way.
char* CountingAllocate(std::size_t bytes)
{
    ++g_allocations;
    return tv::AllocateBlock(bytes);
}

char* FailingAllocate(std::size_t)
{
    return nullptr;
}

// ---- fixture -------------------------------------------------------------------------------

struct ShadowRecord {
    // The id that replaces an acknowledge's buffer number. The remaining words stay zero and only
    // bring the record to its 32 bytes.
    uint32_t userId;
    uint32_t other[7];
};
static_assert(sizeof(ShadowRecord) == 32);

class PacketDecoderTest : public testing::Test {
protected:
    // Gives each buffer an id that names its table and position. EXPECT is used because the ASSERT
    // macros contain a return that a constructor does not allow.
    PacketDecoderTest()
    {
        EXPECT_TRUE(ring.Allocate());
        // Fills the ring with a nonzero byte so that reading beyond the delivered data gives
        // visible garbage rather than harmless zeros.
        std::memset(ring.Data(), 0xEE, ring.Size());
        for (uint32_t i = 0; i < RegularBufferCount; ++i)
            regular[i].userId = 1000 + i;
        selfSync[0].userId = 5000;
        selfSync[1].userId = 5001;
        // The counter is global and outlives a test, so it has to start again here.
        g_allocations = 0;
    }

    // All nodes of a list lie in one block, so freeing the head releases the packets and their
    // data.
    ~PacketDecoderTest() override
    {
        for (tvPacket* list : lists)
            tv::FreeBlock(list);
    }

    // Places the bytes at the read index (wrapping) and moves the write index behind them.
    void Fill(uint32_t start, const Bytes& bytes)
    {
        // Equal indices mean an empty ring, so whatever lay there before is dropped.
        ring.SetReadIndex(start);
        ring.SetWriteIndex(start);
        Append(bytes);
    }

    // Stores the bytes first and moves the write index last. It never sets the overflow flag:
    // input that exactly fills an empty ring ends on the read index and looks empty until the
    // caller sets the flag.
    void Append(const Bytes& bytes)
    {
        uint32_t w = ring.WriteIndex();
        for (uint8_t byte : bytes) {
            ring.Data()[w] = byte;
            w = (w + 1) % kRing;
        }
        ring.SetWriteIndex(w);
    }

    // Builds a new decoder for each call, so a record left over from one call can only be found
    // again through the ring. The list is registered even when an error is returned, because
    // packets decoded before the bad record are still delivered.
    tvErrorValue Receive(tvPacket** out, PacketDecoder::Allocator allocate = &CountingAllocate)
    {
        PacketDecoder decoder(ring, filter, TxBufferIds{BufferIdTable(regular), BufferIdTable(selfSync)}, allocate);
        const tvErrorValue error = decoder.Receive(out);
        if (*out != nullptr)
            lists.push_back(*out);
        return error;
    }

    // Packets as short texts ("FR5/A", "ACK1003", "INFO", ...), checking the list's shape on the way.
    std::vector<std::string> Describe(tvPacket* list)
    {
        std::vector<std::string> texts;
        for (tvPacket* p = list; p != nullptr; p = p->next) {
            EXPECT_EQ(p->padding, 0u);
            // The payload must start directly behind its node, which shows that both share one
            // block.
            EXPECT_EQ(p->payload, reinterpret_cast<uint8_t*>(p) + sizeof(tvPacket));
            switch (p->type) {
            case tvPacketTypeFlexRay: {
                auto* f = static_cast<tvFlexRayFrame*>(p->payload);
                // Looks only at the bit for channel A, so a frame without it is shown as B.
                texts.push_back("FR" + std::to_string(f->header & FrameHeader::FrameId)
                                + ((f->channel & Channel::A) ? "/A" : "/B"));
                break;
            }
            case tvPacketTypeTxAcknowledge:
                texts.push_back("ACK" + std::to_string(static_cast<tvTxAcknowledgePacket*>(p->payload)->bufferId));
                break;
            case tvPacketTypeInfo:
                texts.push_back("INFO");
                break;
            case tvPacketTypeCAN:
                texts.push_back("CAN");
                break;
            default:
                texts.push_back("T" + std::to_string(p->type));
                break;
            }
        }
        return texts;
    }

    // A list reduced to what a caller sees: per node the type, the payload record with its data
    // pointer replaced by the bytes it points to.
    Bytes Flatten(tvPacket* list)
    {
        Bytes out;
        for (tvPacket* p = list; p != nullptr; p = p->next) {
            const uint32_t body = BodyBytes(p->type, Layout::Bits64);
            const auto* record = static_cast<const uint8_t*>(p->payload);
            out.push_back(uint8_t(p->type));
            Bytes copy(record, record + body);
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            if (p->type == tvPacketTypeFlexRay) {
                auto* f = static_cast<const tvFlexRayFrame*>(p->payload);
                data = f->data;
                length = DataBytes(PayloadLengthWords(f->header), Layout::Bits64);
                // The pointer's value differs between two lists with equal contents, so it is
                // cleared in the copy and the bytes behind it are compared instead.
                std::memset(copy.data() + offsetof(tvFlexRayFrame, data), 0, 8);
            } else if (p->type == tvPacketTypeTxAcknowledge) {
                auto* a = static_cast<const tvTxAcknowledgePacket*>(p->payload);
                data = a->data;
                length = DataBytes(PayloadLengthWords(a->header), Layout::Bits64);
                std::memset(copy.data() + offsetof(tvTxAcknowledgePacket, data), 0, 8);
            }
            out.insert(out.end(), copy.begin(), copy.end());
            // Data has to follow its record without a gap; a packet without data must carry a null
            // pointer and not the address of the next node.
            if (length != 0) {
                EXPECT_EQ(data, record + body);
                out.insert(out.end(), data, data + length);
            } else {
                EXPECT_EQ(data, nullptr);
            }
        }
        return out;
    }

    // The filter keeps only a raw pointer and a count, so the ids are moved into the fixture,
    // where they stay valid. Index 0 is channel A and index 1 is channel B. The ids must be in
    // ascending order for the search to work.
    void SetFilter(unsigned channel, std::vector<uint32_t> ids)
    {
        filterLists[channel] = std::move(ids);
        filter.list[channel] = filterLists[channel].data();
        filter.count[channel] = uint32_t(filterLists[channel].size());
    }

    ReceiveRing ring;
    FrameIdFilter filter;
    std::vector<uint32_t> filterLists[2];
    ShadowRecord regular[RegularBufferCount] = {};
    ShadowRecord selfSync[SelfSyncBufferCount] = {};
    // Heads of the lists handed out so far, which the destructor frees. A list added here must not
    // be freed by the test itself.
    std::vector<tvPacket*> lists;
};

// ---- the table -----------------------------------------------------------------------------

struct Case {
    const char* name;
    uint32_t start;              // read index
    Bytes stream;                // bytes the card has delivered
    std::vector<uint32_t> listA; // software filter of channel A (empty: none)
    uint32_t code;               // expected error code, 0 for success
    std::vector<std::string> packets;
    // With code 0, a value of 0 stands for the whole stream, so the rows need not add up sizes.
    // With an error code, 0 really means that nothing was consumed.
    uint32_t consumed; // bytes the read index moves on
};

// Each row is one Receive call on a fresh fixture. Complete records before an incomplete or
// invalid one are delivered, and the read index stops at the start of the record that could not be
// decoded.
std::vector<Case> Cases()
{
    const uint32_t frame8 = uint32_t(Frame(1, 1, 4).size()); // 4 + 32 + 8
    const uint32_t info = uint32_t(Info().size());
    const uint32_t notification = uint32_t(Record(tvPacketTypeNotification).size());
    const uint32_t ack = uint32_t(Ack(3, 0).size());
    // The start index picks the split: at kRing - 40 a frame puts its 4-byte kind, 32-byte body
    // and 4 of its 16 data bytes before the end of the ring. In the filter row, ids 7 and 13 are
    // dropped on channel A, while id 7 on channel B passes because B has no list. Dropped frames
    // are still consumed.
    return {
        {"empty", 0, {}, {}, 0, {}, 0},
        {"one info", 0, Info(), {}, 0, {"INFO"}, info},
        {"every kind",
         0,
         Stream({Info(), Frame(7, 1), Record(tvPacketTypeError), Record(tvPacketTypeStatus), Ack(3, 0),
                 Record(tvPacketTypeNMVector), Record(tvPacketTypeNotification), Record(tvPacketTypeTrigger), Can(),
                 Record(tvPacketTypeCANError)}),
         {},
         0,
         {"INFO", "FR7/A", "T3", "T4", "ACK1003", "T7", "T8", "T9", "CAN", "T11"},
         0 /* all */},
        {"header in the last word", kRing - 4, Stream({Frame(9, 2), Info()}), {}, 0, {"FR9/B", "INFO"}, 0},
        {"body wraps", kRing - 16, Stream({Frame(9, 2), Info()}), {}, 0, {"FR9/B", "INFO"}, 0},
        {"data wraps", kRing - 40, Stream({Frame(9, 1, 8), Info()}), {}, 0, {"FR9/A", "INFO"}, 0},
        {"19 bytes left over",
         0,
         Stream({Info(), Truncated(Record(tvPacketTypeNotification), 19)}),
         {},
         0,
         {"INFO"},
         info},
        {"body not yet complete", 0, Stream({Info(), Truncated(Can(), 30)}), {}, 0, {"INFO"}, info},
        {"frame data not yet complete",
         kRing - 8,
         Stream({Info(), Truncated(Frame(3, 1, 4), frame8 - 4)}),
         {},
         0,
         {"INFO"},
         info},
        {"filter",
         0,
         Stream({Frame(5, 1), Frame(7, 1), Frame(9, 1), Frame(12, 1), Frame(13, 1), Frame(7, 2)}),
         {5, 9, 12},
         0,
         {"FR5/A", "FR9/A", "FR12/A", "FR7/B"},
         0},
        {"filter restarts for a smaller id",
         0,
         Stream({Frame(12, 1), Frame(5, 1)}),
         {5, 9, 12},
         0,
         {"FR12/A", "FR5/A"},
         0},
        {"filter restarts at an info packet",
         0,
         Stream({Frame(12, 1), Info(), Frame(12, 1)}),
         {5, 12},
         0,
         {"FR12/A", "INFO", "FR12/A"},
         0},
        {"all filtered", 0, Stream({Frame(6, 1), Frame(8, 1)}), {5, 9}, 0, {}, 0},
        {"filtered frame before an incomplete one",
         0,
         Stream({Frame(6, 1), Truncated(Frame(9, 1), 20)}),
         {5, 9},
         0,
         {},
         uint32_t(Frame(6, 1).size())},
        {"self-sync acknowledge", 0, Ack(1, 1), {}, 0, {"ACK5001"}, 0},
        {"regular buffer 127", 0, Ack(127, 0, 0), {}, 0, {"ACK1127"}, 0},
        {"self-sync buffer 2", 0, Stream({Info(), Ack(2, 1)}), {}, 99, {"INFO"}, info},
        {"regular buffer 128", 0, Stream({Info(), Ack(128, 0)}), {}, 99, {"INFO"}, info},
        {"acknowledge buffer kind 2", 0, Stream({Ack(4, 2), Info()}), {}, 99, {}, 0},
        {"info of controller 1", 0, Stream({Ack(3, 0), Info(0, 1), Info()}), {}, 99, {"ACK1003"}, ack},
        {"frame of controller 1", 0, Stream({Frame(5, 1, 2, 1)}), {5}, 99, {}, 0},
        {"kind 0", 0, Stream({Info(), Record(0), Info()}), {}, 99, {"INFO"}, info},
        {"kind 5", 0, Stream({Info(), Record(5), Info()}), {}, 99, {"INFO"}, info},
        {"kind 12",
         kRing - 4,
         Stream({Record(tvPacketTypeNotification), Record(12), Info()}),
         {},
         99,
         {"T8"},
         notification},
        {"kind 0xFFFFFFFF", 0, Stream({Record(0xFFFFFFFF), Info()}), {}, 99, {}, 0},
    };
}

class DecoderTable : public PacketDecoderTest, public testing::WithParamInterface<Case> {};

// Compares the error, the packets, both indices and the number of allocations for each row.
TEST_P(DecoderTable, DecodesAndConsumes)
{
    // An empty list in the row leaves the filter unset, which accepts every frame. That differs
    // from a list with no entries, which drops all frames.
    const Case& c = GetParam();
    if (!c.listA.empty())
        SetFilter(0, c.listA);
    Fill(c.start, c.stream);
    tvPacket* list = nullptr;
    const tvErrorValue error = Receive(&list);

    EXPECT_EQ(tv::ErrorCode(error), c.code);
    if (c.code != 0) {
        EXPECT_EQ(error, tv::MakeError(int32_t(c.code)));
    }
    EXPECT_THAT(Describe(list), ElementsAreArray(c.packets));
    // Turns the 0 of a successful row into the stream's full length. For "one info" the row gives
    // 28 itself, while "every kind" relies on this line.
    const uint32_t consumed = c.consumed != 0 || c.code != 0 ? c.consumed : uint32_t(c.stream.size());
    EXPECT_EQ(ring.ReadIndex(), (c.start + consumed) % kRing);
    EXPECT_EQ(ring.WriteIndex(), (c.start + c.stream.size()) % kRing);
    // One call takes a single block however many packets it finds, even if the filter drops them
    // all; an empty ring must not allocate.
    EXPECT_EQ(g_allocations, c.stream.empty() ? 0 : 1);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "kind 0" becomes
// "kind_0". Row names must still differ after the replacement, because duplicates are refused.
INSTANTIATE_TEST_SUITE_P(Records, DecoderTable, testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// ---- wrap anywhere -------------------------------------------------------------------------

TEST_F(PacketDecoderTest, ARecordWrappingAtAnyWordDecodesLikeAnUnwrappedOne)
{
    // Mixes the largest data length, short data and no data with records of fixed size, so that
    // each part of a record meets the end of the ring at some start index.
    const Bytes stream = Stream({Frame(3, 1, 127), Ack(5, 0, 3), Info(), Frame(4, 2, 1), Can(),
                                 Record(tvPacketTypeTrigger), Frame(5, 1, 0), Record(tvPacketTypeNotification)});
    // Decodes the stream once from index 0, without a wrap, as the reference for the loop.
    Fill(0, stream);
    tvPacket* reference = nullptr;
    ASSERT_EQ(Receive(&reference), 0u);
    const Bytes expected = Flatten(reference);
    ASSERT_EQ(Describe(reference).size(), 8u);

    // The start lies this many bytes before the end of the ring, so each step moves the wrap one
    // word further into the stream. At the stream's length it ends exactly at the ring's end and
    // the write index wraps to 0; 4 bytes more leaves no wrap at all.
    for (uint32_t back = 4; back <= stream.size() + 4; back += 4) {
        SCOPED_TRACE(back);
        ring.Reset();
        Fill(kRing - back, stream);
        tvPacket* list = nullptr;
        ASSERT_EQ(Receive(&list), 0u);
        EXPECT_EQ(Flatten(list), expected);
        EXPECT_EQ(ring.ReadIndex(), ring.WriteIndex());
    }
}

// ---- payload contents ----------------------------------------------------------------------

TEST_F(PacketDecoderTest, CopiesBodiesZeroesPaddingAndPointsAtTheData)
{
    const Bytes info = Info(3);
    const Bytes can = Can(4);
    const Bytes frame = Frame(0x155, 1, 3);
    // The last frame has no data, to show that its pointer is null and that the list ends there.
    Fill(0, Stream({info, can, frame, Frame(6, 2, 0)}));
    tvPacket* list = nullptr;
    ASSERT_EQ(Receive(&list), 0u);
    ASSERT_THAT(Describe(list), ElementsAre("INFO", "CAN", "FR341/A", "FR6/B"));

    auto* i = static_cast<tvInfoPacket*>(list->payload);
    // The comparison skips the record's 4-byte kind and stops before the padding. The stream has
    // nonzero pattern bytes in the padding, so the zero expected next must come from the decoder.
    EXPECT_EQ(0, std::memcmp(i, info.data() + 4, offsetof(tvInfoPacket, padding)));
    EXPECT_EQ(i->padding, 0u);

    auto* c = static_cast<tvCANPacket*>(list->next->payload);
    EXPECT_EQ(0, std::memcmp(c, can.data() + 4, offsetof(tvCANPacket, padding)));
    EXPECT_EQ(c->controllerIndex, 2u);
    EXPECT_EQ(c->padding, 0u);

    tvPacket* node = list->next->next;
    auto* f = static_cast<tvFlexRayFrame*>(node->payload);
    EXPECT_EQ(f->header & FrameHeader::FrameId, 0x155u);
    EXPECT_EQ(PayloadLengthWords(f->header), 3u);
    // 56 is the 24-byte node plus the 32-byte frame record.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(f->data), reinterpret_cast<uint8_t*>(node) + 56);
    EXPECT_EQ(0, std::memcmp(f->data, frame.data() + 4 + 32, 8)); // 3 words take 8 bytes
    // The next node begins right after the padded data: 24 + 32 + 8 = 64 bytes further on.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(node->next), reinterpret_cast<uint8_t*>(node) + 24 + 32 + 8);

    auto* empty = static_cast<tvFlexRayFrame*>(node->next->payload);
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(node->next->next, nullptr);
}

TEST_F(PacketDecoderTest, AcknowledgeDataFollowsItsRecord)
{
    // Uses the longest and the shortest acknowledge, one from each buffer table.
    Fill(0, Stream({Ack(2, 0, 127), Ack(0, 1, 0)}));
    tvPacket* list = nullptr;
    ASSERT_EQ(Receive(&list), 0u);
    ASSERT_THAT(Describe(list), ElementsAre("ACK1002", "ACK5000"));
    auto* a = static_cast<tvTxAcknowledgePacket*>(list->payload);
    // An acknowledge record takes 40 bytes, so its data starts at 24 + 40 = 64. The 127 words are
    // 254 bytes and occupy 256 before the next node.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(a->data), reinterpret_cast<uint8_t*>(list) + 64);
    EXPECT_EQ(a->padding, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list->next), reinterpret_cast<uint8_t*>(list) + 24 + 40 + 256);
    EXPECT_EQ(static_cast<tvTxAcknowledgePacket*>(list->next->payload)->data, nullptr);
}

// ---- calls that follow each other -----------------------------------------------------------

TEST_F(PacketDecoderTest, AnIncompleteRecordIsDecodedOnceTheRestArrives)
{
    const Bytes frame = Frame(8, 1, 6);
    // The info packet starts 12 bytes before the end and wraps, so the frame begins at index 16.
    // Its 30 bytes are the kind and 26 of the 32 body bytes, too few even to hold the complete
    // header record.
    Fill(kRing - 12, Stream({Info(), Truncated(frame, 30)}));
    tvPacket* list = nullptr;
    ASSERT_EQ(Receive(&list), 0u);
    EXPECT_THAT(Describe(list), ElementsAre("INFO"));

    // The first call must have left the read index at the frame's start; otherwise these remaining
    // bytes would be taken for a new record.
    Append(Bytes(frame.begin() + 30, frame.end()));
    list = nullptr;
    ASSERT_EQ(Receive(&list), 0u);
    EXPECT_THAT(Describe(list), ElementsAre("FR8/A"));
    EXPECT_EQ(ring.ReadIndex(), ring.WriteIndex());
}

// The decoder does not skip a record it cannot interpret. The first call delivers the info packet
// before it, and later calls return the same error with an empty list, so the info packet behind
// it is not reached.
TEST_F(PacketDecoderTest, AnInvalidRecordStaysAndIsMetAgain)
{
    Fill(0, Stream({Info(), Record(5), Info()}));
    tvPacket* list = nullptr;
    EXPECT_EQ(Receive(&list), tv::MakeError(99));
    EXPECT_THAT(Describe(list), ElementsAre("INFO"));
    list = nullptr;
    EXPECT_EQ(Receive(&list), tv::MakeError(99));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ring.ReadIndex(), Info().size());
}

TEST_F(PacketDecoderTest, NoMemoryLeavesTheRingAlone)
{
    Fill(100 * 4, Info());
    // Starts with a non-null pointer to prove that Receive itself sets the result to null when it
    // fails. If it did not, the fixture would register this address as a block to free.
    tvPacket* list = reinterpret_cast<tvPacket*>(this);
    EXPECT_EQ(Receive(&list, &FailingAllocate), tv::MakeError(103));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ring.ReadIndex(), 400u);
}

TEST_F(PacketDecoderTest, OverflowDecodesTheWholeRingAndClearsTheFlag)
{
    // A full ring: records of 40 bytes end to end, the write index back on the read index.
    const Bytes record = Record(tvPacketTypeCANError);
    Bytes all;
    while (all.size() + record.size() <= kRing)
        all.insert(all.end(), record.begin(), record.end());
    // Only whole records count: each takes 36 bytes in the ring, and the rest of the ring is
    // filled with zeros.
    const uint32_t count = uint32_t(all.size() / record.size());
    all.resize(kRing, 0); // a trailing partial record
    // Starts in the middle so that the full ring also wraps.
    Fill(kRing / 2, all);
    // Equal indices alone mean empty, and Fill does not mark a full ring, so the flag has to be
    // set by hand.
    ring.SetOverflow(true);
    ASSERT_EQ(ring.ReadIndex(), ring.WriteIndex());

    tvPacket* list = nullptr;
    ASSERT_EQ(Receive(&list), 0u);
    EXPECT_EQ(Describe(list).size(), count);
    EXPECT_FALSE(ring.Overflow());
    // The decoder stops before the partial record. Those last bytes stay available, and with the
    // flag cleared the distance between the indices is correct again.
    EXPECT_EQ(ring.ReadIndex(), (kRing / 2 + count * 36) % kRing);
    EXPECT_EQ(ring.Available(), kRing - count * 36);
}

// Receiving before a ring exists, or after its release, counts as success with no packets, and no
// block is taken.
TEST_F(PacketDecoderTest, AnUnallocatedRingHasNothing)
{
    ring.Release();
    tvPacket* list = nullptr;
    EXPECT_EQ(Receive(&list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(g_allocations, 0);
}

// ---- beside a writing thread ---------------------------------------------------------------

// A writer that fills the ring the way the USB receive thread does, in chunks that split records,
// against the decoder in this thread: every packet arrives once, in order, through many wraps and
// overflows of a small ring.
TEST(PacketDecoderConcurrency, EveryPacketArrivesOnceAndInOrder)
{
    constexpr uint32_t kSmallRing = 4096;
    constexpr uint32_t kPackets = 20000;
    Bytes stream;
    // Every third packet is CAN and the others are frames with 0 to 127 words, so record sizes
    // keep changing. The sequence number goes into the time stamp, the one field the reader
    // checks.
    for (uint32_t seq = 0; seq < kPackets; ++seq) {
        Bytes r = seq % 3 == 0 ? Can(seq) : Frame(1 + seq % 2000, 1, seq % 128);
        Put32(r, 4 + (seq % 3 == 0 ? offsetof(tvCANPacket, timeStamp) : offsetof(tvFlexRayFrame, timeStamp)), seq);
        stream.insert(stream.end(), r.begin(), r.end());
    }

    ReceiveRing ring(kSmallRing);
    ASSERT_TRUE(ring.Allocate());
    FrameIdFilter filter;
    ShadowRecord regular[RegularBufferCount] = {};
    // The stream holds no acknowledges, so the self-sync table can stay empty. The decoder's
    // default allocator is used here, and the loop below frees each list itself.
    PacketDecoder decoder(ring, filter, TxBufferIds{BufferIdTable(regular), BufferIdTable()});

    std::thread writer([&] {
        size_t sent = 0;
        uint32_t chunk = 1;
        while (sent < stream.size()) {
            // While the flag is set the ring is full although the indices are equal. The free
            // space computed below would come out as the whole ring and unread records would be
            // overwritten.
            if (ring.Overflow()) {
                std::this_thread::yield();
                continue;
            }
            const uint32_t r = ring.ReadIndex();
            const uint32_t w = ring.WriteIndex();
            // Without the flag, equal indices mean empty and give the full size. With the write
            // index at 4000 and the read index at 100, 96 + 100 = 196 bytes are free.
            const uint32_t free = r > w ? r - w : kSmallRing - w + r;
            // Runs through 1, 8, 57, 400, 759 and so on, within 1 to 1021, so that chunks end at
            // arbitrary bytes inside records.
            chunk = chunk * 7 % 1021 + 1;
            const uint32_t m = uint32_t(std::min<size_t>({stream.size() - sent, free, chunk}));
            for (uint32_t i = 0; i < m; ++i)
                ring.Data()[(w + i) % kSmallRing] = stream[sent + i];
            sent += m;
            // Publishes only after the bytes are in place, so the decoder cannot read them too
            // early. It passes the read index taken before the copy, which lets the ring notice
            // that the decoder has moved on since then.
            ring.PublishWrite((w + m) % kSmallRing, r, m);
        }
    });

    uint32_t expected = 0;
    bool ordered = true;
    // Runs until the last packet has arrived and ends early if a stamp is out of order, since the
    // count would then mean nothing.
    while (expected < kPackets && ordered) {
        tvPacket* list = nullptr;
        ASSERT_EQ(decoder.Receive(&list), 0u);
        for (tvPacket* p = list; p != nullptr; p = p->next) {
            const uint32_t stamp = p->type == tvPacketTypeCAN ? static_cast<tvCANPacket*>(p->payload)->timeStamp
                                                              : static_cast<tvFlexRayFrame*>(p->payload)->timeStamp;
            ordered = ordered && stamp == expected;
            ++expected;
        }
        tv::FreeBlock(list);
        // An empty list means that no complete record was there, so the writer gets a chance to
        // run.
        if (list == nullptr)
            std::this_thread::yield();
    }
    // After the join nothing writes to the ring any more, so the final check for an empty ring is
    // reliable.
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(expected, kPackets);
    EXPECT_EQ(ring.Available(), 0u);
}

// ---- the overflow handoff ------------------------------------------------------------------

TEST(ReceiveRingOverflow, ARoundMarksTheRingFullOnlyWhenItMetAnUnmovedReadIndex)
{
    struct Case {
        // The read index in the ring at the moment of publishing, the one the writer took before
        // its round, the new write index and the number of bytes written.
        uint32_t readNow, readTaken, write, bytes;
        bool full;
    };
    const Case cases[] = {
        {100, 100, 100, 64, true},  // came round to the read index
        {100, 100, 96, 60, false},  // stopped short of it
        {100, 100, 100, 0, false},  // read nothing
        {140, 100, 100, 64, false}, // the decoder moved on meanwhile
        {100, 40, 100, 64, false},  // the read index it met is not the one it took
    };
    for (const Case& c : cases) {
        ReceiveRing ring(256);
        ASSERT_TRUE(ring.Allocate());
        ring.SetReadIndex(c.readNow);
        // The ring counts as full only if bytes were written, the write index has reached the read
        // index that was taken, and that index has not moved since. In each row the new write
        // index is stored whether or not the flag is set.
        ring.PublishWrite(c.write, c.readTaken, c.bytes);
        EXPECT_EQ(ring.Overflow(), c.full) << c.readNow << " " << c.readTaken << " " << c.write << " " << c.bytes;
        EXPECT_EQ(ring.WriteIndex(), c.write);
    }
}

// The receive thread fills the ring up to the read index while a decode is between taking the
// indices and moving on: the decoder's move ends the overflow, and no consumed record comes again.
ReceiveRing* g_fillingRing = nullptr;
// The bytes that FillWhileDecoding stores; the test sizes them so that they end exactly on the
// read index.
Bytes g_fill;

// Serves as the decoder's allocator, which is called after the indices were taken and before the
// read index moves. This plays the receive thread at exactly that moment without needing a second
// thread.
char* FillWhileDecoding(std::size_t bytes)
{
    ReceiveRing& ring = *g_fillingRing;
    const uint32_t r = ring.ReadIndex();
    uint32_t w = ring.WriteIndex();
    for (uint8_t byte : g_fill) {
        ring.Data()[w] = byte;
        w = (w + 1) % ring.Size();
    }
    // The write index has come round to the read index, which has not moved yet, so this call
    // marks the ring as full.
    ring.PublishWrite(w, r, uint32_t(g_fill.size()));
    return tv::AllocateBlock(bytes);
}

TEST_F(PacketDecoderTest, ARingFilledDuringADecodeGivesEachRecordOnce)
{
    ReceiveRing small(256);
    ASSERT_TRUE(small.Allocate());
    const Bytes first = Stream({Can(1), Can(2)});                          // 72 bytes
    const Bytes later = Stream({Info(7), Can(3), Can(4), Can(5), Can(6)}); // 28 + 4 * 36 = 172
    g_fill = later;
    // 256 - 72 leaves 184 bytes, of which the five later records use 172. The remaining 12 are
    // zero and must stay undecoded.
    g_fill.resize(256 - first.size(), 0); // up to the read index; 12 bytes too few for a record
    for (size_t i = 0; i < first.size(); ++i)
        small.Data()[i] = first[i];
    small.SetWriteIndex(uint32_t(first.size()));
    g_fillingRing = &small;

    PacketDecoder decoder(small, filter, TxBufferIds{BufferIdTable(regular), BufferIdTable(selfSync)},
                          &FillWhileDecoding);
    tvPacket* list = nullptr;
    ASSERT_EQ(decoder.Receive(&list), 0u);
    lists.push_back(list);
    // Only the two records that were there when the indices were taken appear, although five more
    // have arrived since.
    EXPECT_THAT(Describe(list), ElementsAre("CAN", "CAN"));
    EXPECT_FALSE(small.Overflow());
    // With the read index at 72 and the write index back at 0, the 184 new bytes remain. A flag
    // still set would make the ring count as full, and the two consumed records would be read
    // again.
    EXPECT_EQ(small.Available(), 256 - first.size());

    // Uses the default allocator, so that the hook does not fill the ring a second time.
    PacketDecoder plain(small, filter, TxBufferIds{BufferIdTable(regular), BufferIdTable(selfSync)});
    list = nullptr;
    ASSERT_EQ(plain.Receive(&list), 0u);
    if (list != nullptr)
        lists.push_back(list);
    EXPECT_THAT(Describe(list), ElementsAre("INFO", "CAN", "CAN", "CAN", "CAN"));
    // The pointer refers to a local ring that is about to be destroyed, so it must not stay set.
    g_fillingRing = nullptr;
}

// ---- log lines -----------------------------------------------------------------------------

class CaptureOutput : public tv::TracerOutput {
public:
    // Keeps a copy of each line, because the passed text need not outlive the call.
    void Write(const char* line) override { lines.emplace_back(line); }
    bool Open(const char*) override { return true; }
    const char* GetKindName() const override { return "Debug"; }
    std::string GetFileName() const override { return {}; }
    std::vector<std::string> lines;
};

TEST_F(PacketDecoderTest, AnUnknownKindIsLoggedWithItsIndexAndHeader)
{
    tv::Tracer* tracer = tvb::GetCardTracer();
    auto out = std::make_shared<CaptureOutput>();
    tv::Tracer::AddOutput(tracer, out);
    tv::Tracer::SetLevel(tracer, tv::LevelError);

    // The bad record begins at 8 + 28 = 36, or 0x24. The index expected in the log is 0x28, the
    // position behind its 4-byte kind.
    Fill(8, Stream({Info(), Record(0x17), Info()}));
    tvPacket* list = nullptr;
    EXPECT_EQ(Receive(&list), tv::MakeError(99));

    // Switches the tracer off and detaches the output before the checks, because a failing ASSERT
    // leaves the test at once and would otherwise skip this.
    tv::Tracer::SetLevel(tracer, tv::LevelOff);
    tv::Tracer::RemoveOutput(tracer, out.get());
    ASSERT_EQ(out->lines.size(), 2u);
    EXPECT_THAT(out->lines[0], HasSubstr("ERROR tvBase.TARVIC - [CardBaseUSB::Receive] Bug: invalid Packet."));
    EXPECT_THAT(out->lines[1], HasSubstr("[CardBaseUSB::Receive] idx:0x28 - dwTvPacketHeader:0x17."));
}

// ---- the software filter on its own ----------------------------------------------------------

TEST(FrameIdFilter, ResumesWhereTheLastLookupStopped)
{
    // The search moves forward from its last position. Id 9 stops on entry 1, id 10 passes it and
    // stops at 12 in entry 2, and id 13 runs off the end at position 3.
    uint32_t ids[] = {5, 9, 12};
    FrameIdFilter filter;
    filter.list[0] = ids;
    filter.count[0] = 3;
    EXPECT_TRUE(filter.Accept(Channel::A, 9));
    EXPECT_EQ(filter.searchPosition[0], 1u);
    EXPECT_FALSE(filter.Accept(Channel::A, 10));
    EXPECT_EQ(filter.searchPosition[0], 2u);
    EXPECT_FALSE(filter.Accept(Channel::A, 13));
    EXPECT_EQ(filter.searchPosition[0], 3u);
    // Without a restart a larger id cannot find an earlier entry; a smaller id restarts.
    EXPECT_TRUE(filter.Accept(Channel::A, 5));
    // Id 5 is smaller than the last id, 13, so the search began again at the first entry and found
    // it.
    EXPECT_EQ(filter.lastFrameId[0], 5u);
    EXPECT_TRUE(filter.Accept(Channel::B, 7)); // no list on B
    EXPECT_EQ(filter.searchPosition[1], 0u);

    // The frame carries both channels and B has no list, yet the empty list on A is enough to drop
    // it.
    filter.count[0] = 0; // a list without entries drops everything
    EXPECT_FALSE(filter.Accept(Channel::A | Channel::B, 5));
}

} // namespace
