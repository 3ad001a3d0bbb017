/*
 * Checks, without any device or socket, how relayo frames are built, found, decoded and packed.
 * Helpers put together raw frames from group, code, sequence and payload, and the tests hand those
 * bytes to the library and compare results with literals. Payloads are byte strings with
 * big-endian numbers, so an expected value can be traced back to single bytes. Records are often
 * filled with 0xEE first, which makes a field the decoder wrote, cleared or left alone show in the
 * result. The tests share no state and can run in any order.
 */
#include "relayo/ComStreamReaderThread.h"
#include "relayo/DeviceFrame.h"
#include "relayo/ReplyDecoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frameOf(uint8_t group, uint8_t code, uint8_t sequence, Bytes payload = {})
{
    // Data() points into the local packet, so the bytes are copied into a vector before the packet
    // goes out of scope.
    Packet p;
    EXPECT_TRUE(p.Build(group, code, sequence, payload));
    return Bytes(p.Data(), p.Data() + p.Length());
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DeviceFrame, BuildsTheSmallestFrame)
{
    // The length field counts the whole frame: two marker bytes, two length bytes, group, code,
    // sequence, a zero and two end bytes make 0x000A with no payload.
    EXPECT_EQ(frameOf(3, 1, 7), (Bytes{0xF0, 0x5A, 0x00, 0x0A, 3, 1, 7, 0, 0xA5, 0x0F}));
    Packet tooLong;
    // The length field has 16 bits: 65526 payload bytes plus 10 make 65536, one too many, while
    // 65525 make exactly 65535. The second Build also shows that a refused packet can be built
    // again.
    EXPECT_FALSE(tooLong.Build(0x82, 1, 1, Bytes(65526)));
    EXPECT_TRUE(tooLong.Build(0x82, 1, 1, Bytes(65525)));
    EXPECT_EQ(tooLong.Length(), 65535);
}

struct FindCase {
    const char* name;
    Bytes bytes;
    int expected;
};

TEST(DeviceFrame, FindFrameTable)
{
    // With four payload bytes this frame is 14 bytes long, and the other one is 12, which gives
    // the offsets expected below.
    const Bytes wanted = frameOf(0, 1, 1, {1, 2, 3, 4});
    const Bytes other = frameOf(5, 7, 1, {9, 9});
    Bytes longer = wanted;
    // The field now says 18 while 14 bytes are held, so the frame counts as incomplete and is not
    // returned.
    longer[3] = uint8_t(longer[3] + 4); // claims four bytes more than held
    Bytes noEnd = wanted;
    noEnd[noEnd.size() - 1] = 0;
    Bytes tooShortLength = wanted;
    // Nine is one less than a frame without payload needs, so such a length cannot belong to a
    // frame.
    tooShortLength[3] = 9;
    // Code 0x81 and the wanted code 1 agree in their low six bits: 0x81 & 0x3F is 1.
    Bytes statusReply = frameOf(0, 0x81, 1, {0, 42});

    // The result is the offset of the first matching frame, or -1. A broken frame must not hide a
    // good one behind it, but a complete frame of another command is stepped over whole: in the
    // last case a valid match begins at offset 8 inside such a payload and is still not reported.
    const FindCase cases[] = {
        {"alone", wanted, 0},
        {"another frame first", join({other, wanted}), int(other.size())},
        {"garbage before", join({{0x00, 0xF0, 0x11, 0xF0}, wanted}), 4},
        {"longer than the bytes held", longer, -1},
        {"no end marker", noEnd, -1},
        {"no end marker, then the frame", join({noEnd, wanted}), int(noEnd.size())},
        {"length below the minimum", tooShortLength, -1},
        {"status reply matches by the low six bits", statusReply, 0},
        {"fewer than ten bytes", {0xF0, 0x5A, 0x00, 0x0A, 0, 1, 1, 0, 0xA5}, -1},
        {"a marker at the very end", join({other, {0xF0, 0x5A, 0x00}}), -1},
        {"only another frame", other, -1},
        {"frame inside a skipped frame is not searched", join({frameOf(5, 7, 1, wanted)}), -1},
    };
    for (const FindCase& c : cases)
        EXPECT_EQ(FindFrame(int(c.bytes.size()), c.bytes.data(), 0, 1), c.expected) << c.name;
    // With a size of zero the pointer must not be read, so null is allowed here.
    EXPECT_EQ(FindFrame(0, nullptr, 0, 1), -1);
}

TEST(DeviceFrame, ReplyStatusRule)
{
    // Bit 0x80 of the code makes a reply a status reply, and its first two payload bytes are the
    // status, high byte first: 0x00, 0x2A gives 42. Fewer than two bytes give 0, further bytes are
    // ignored, and without the bit the same payload gives no status.
    struct Case {
        Bytes frame;
        uint16_t status;
        bool statusReply;
    } const cases[] = {
        {frameOf(0, 0x81, 1, {0x00, 0x2A}), 42, true},
        {frameOf(0, 0x81, 1), 0, true},
        {frameOf(0, 0x81, 1, {0x07}), 0, true},
        {frameOf(0, 0x01, 1, {0x00, 0x2A}), 0, false},
        {frameOf(0, 0xC1, 1, {0x12, 0x34, 9}), 0x1234, true},
    };
    for (const Case& c : cases) {
        const Packet reply(c.frame.data(), int(c.frame.size()));
        EXPECT_EQ(GetReplyStatus(reply), c.status);
        EXPECT_EQ(IsStatusReply(reply), c.statusReply);
    }
    // Nine bytes are less than any frame, and the status is then 0. The temporary vector lives
    // until the end of this statement, long enough for the packet to be read.
    EXPECT_EQ(GetReplyStatus(Packet(Bytes{0xF0, 0x5A, 0, 9, 0, 0x81, 1, 0, 0xA5}.data(), 9)), 0);
}

TEST(ReplyDecoding, ShortPayloadsWriteNothing)
{
    using namespace relayo::reply;
    COM_HwConfig hw;
    std::memset(&hw, 0xEE, sizeof hw);
    const COM_HwConfig before = hw;
    EXPECT_FALSE(HwConfig(Bytes(61), &hw));
    EXPECT_EQ(std::memcmp(&hw, &before, sizeof hw), 0);

    // Counts are bounded by what the payload holds.
    auto fpga = std::make_unique<COM_FpgaConfig>();
    // The count byte says two entries, which need 4 + 2 * 16 = 36 bytes, but the payload has 20.
    EXPECT_FALSE(FpgaConfig(
        Bytes{2, 0, 0, 0, /* one entry only */ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, fpga.get()));
    // Length checks come before the output is used and hold for a null output too: three values
    // are claimed and two are there, while the next line claims two and succeeds.
    EXPECT_FALSE(DeviceStatus(Bytes{1, 3, 7, 8}, nullptr));
    EXPECT_TRUE(DeviceStatus(Bytes{1, 2, 7, 8}, nullptr));
    // One entry needs 4 + 6 = 10 bytes and there are nine.
    EXPECT_FALSE(RbsStatus(Bytes{0, 1, 0, 0, 1, 2, 3, 4, 5}, nullptr));
    EXPECT_FALSE(Version(Bytes(3), nullptr));
    EXPECT_FALSE(ManipulationActive(Bytes{}, nullptr));

    // The largest counts fill the records to their last entry and no further.
    Bytes full(4 + 16 * 255, 0xAB);
    // A count byte can say no more than 255, so entry 254 is the last one a payload can reach.
    full[0] = 255;
    EXPECT_TRUE(FpgaConfig(full, fpga.get()));
    EXPECT_EQ(fpga->count, 255);
    EXPECT_EQ(fpga->entries[254].size, 0xABABABABu);
    auto rbs = std::make_unique<COM_RbsStatus>();
    Bytes rbsFull(4 + 6 * 255, 0x85);
    rbsFull[1] = 255;
    EXPECT_TRUE(RbsStatus(rbsFull, rbs.get()));
    // The byte 0x85 carries two fields: its top bit sets active and the rest gives type 5.
    EXPECT_EQ(rbs->entries[254].type, 5u);
    EXPECT_TRUE(rbs->entries[254].active);
    EXPECT_EQ(rbs->entries[254].value2, 0x8585);
}

TEST(ReplyDecoding, FieldsOfEveryRecord)
{
    using namespace relayo::reply;
    uint8_t kind = 0, id[4] = {};
    int count = 0;
    bool flag = false;
    // The id comes out in reverse byte order, and bytes 2 and 3 reach no output.
    ASSERT_TRUE(ConnectedHw(Bytes{7, 4, 0xEE, 0xEE, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 1, 0}, &kind, &count, id, &flag));
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Bytes(id, id + 4), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_TRUE(flag);

    uint64_t value = 0;
    // The low 32-bit word comes first, each word with its high byte first, so the leading
    // 0x20304050 ends up in the lower half.
    ASSERT_TRUE(Value64(Bytes{0x20, 0x30, 0x40, 0x50, 0x00, 0x00, 0x00, 0x01}, &value));
    EXPECT_EQ(value, 0x00000001'20304050ull);

    COM_SwConfig sw;
    std::memset(&sw, 0xEE, sizeof sw);
    // The first byte spreads over the flags, lowest bit first: 0x45 has bits 0, 2 and 6 set. The
    // seven bytes after it are skipped, and value1 starts at byte 8.
    ASSERT_TRUE(SwConfig(Bytes{0x45, 9, 9, 9, 9, 9, 9, 9, 0, 2, 0, 1, 0, 0, 0, 0x10}, &sw));
    EXPECT_EQ(Bytes(sw.flags, sw.flags + 7), (Bytes{1, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(sw.unused, 0xEE);
    EXPECT_EQ(sw.value1, 0x00020001u);
    EXPECT_EQ(sw.value2, 0x10u);

    COM_DeviceStatus status{};
    ASSERT_TRUE(DeviceStatus(Bytes{3, 2, 0xFE, 5}, &status));
    EXPECT_EQ(status.state, 3u);
    EXPECT_EQ(status.count, 2);
    EXPECT_EQ(status.values[0], 0xFEu);
    EXPECT_EQ(status.values[1], 5u);
}

TEST(RequestPacking, RbsManipulationIsNinetyFourBytesInRecordOrder)
{
    COM_RbsManipulationData d;
    std::memset(&d, 0xEE, sizeof d); // alignment gaps must not reach the wire
    // Every group gets its own leading bytes and first value, so a group packed in the wrong place
    // would show.
    for (int g = 0; g < 4; ++g)
        d.groups[g] = {uint8_t(0x10 * g + 1), uint8_t(0x10 * g + 2), 0x01020304u + g, 0x05060708u, 0x090A0B0Cu};
    d.word64 = 0x4041;
    for (int i = 0; i < 4; ++i)
        d.bytes66[i] = uint8_t(0x66 + i);
    d.word70 = 0x7071;
    d.bytes72[0] = 0x72;
    d.bytes72[1] = 0x73;
    d.value76 = 0x76777879;
    d.word80 = 0x8081;
    for (int i = 0; i < 5; ++i)
        d.values84[i] = 0x84000000u + i;
    d.bytes104[0] = 0xA4;
    d.bytes104[1] = 0xA5;

    uint8_t out[relayo::request::RbsManipulationSize + 1];
    // One byte past the packed size serves as a guard: it must still be 0x5C after packing.
    out[94] = 0x5C;
    relayo::request::PackRbsManipulation(d, out);
    EXPECT_EQ(out[94], 0x5C);
    const Bytes group0{0x01, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(Bytes(out, out + 14), group0);
    // A group takes 2 + 3 * 4 = 14 bytes, so group 1 starts at 14, group 3 at 42 and the fields
    // after the groups at 56.
    EXPECT_EQ(out[14], 0x11);
    EXPECT_EQ(out[42 + 5], 0x07); // group 3's first value ends in 04 + 3
    EXPECT_EQ(Bytes(out + 56, out + 72),
              (Bytes{0x40, 0x41, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73, 0x76, 0x77, 0x78, 0x79, 0x80, 0x81}));
    EXPECT_EQ(Bytes(out + 72, out + 76), (Bytes{0x84, 0, 0, 0}));
    EXPECT_EQ(Bytes(out + 88, out + 94), (Bytes{0x84, 0, 0, 4, 0xA4, 0xA5}));
}

// A stream frame: channel, type byte, six header bytes, time stamp halves, data.
Bytes streamFrame(uint8_t channel, uint8_t typeByte, Bytes header, uint64_t time, Bytes data)
{
    Bytes payload{channel, typeByte};
    payload.insert(payload.end(), header.begin(), header.end());
    // The low half of the time goes first: 0x0000000200000010 is sent as 0, 0, 0, 0x10, 0, 0, 0,
    // 2.
    for (uint32_t half : {uint32_t(time), uint32_t(time >> 32)})
        payload.insert(payload.end(), {uint8_t(half >> 24), uint8_t(half >> 16), uint8_t(half >> 8), uint8_t(half)});
    payload.insert(payload.end(), data.begin(), data.end());
    return frameOf(0x81, 3, 1, payload);
}

TEST(StreamDecoding, FlexRayCanAndOtherRecords)
{
    COM_StreamRecord r;
    const Bytes flexRay =
        streamFrame(2, 0x41, {0xFF, 0xFF, 0x84, 0xC5, 0x12, 0x34}, 0x00000002'00000010ull, {1, 2, 3, 4, 5, 6, 7, 8});
    // Surplus high bits in the header must be masked off: 0xFFFF gives frame id 0x7FF, 0x84 gives
    // length 4 and 0xC5 gives cycle 5. The length counts two-byte words, hence eight data bytes.
    // Type byte 0x41 is type 1 with the 0x40 flag.
    relayo::DecodeStreamFrame(flexRay.data(), int(flexRay.size()), r);
    EXPECT_EQ(r.timeStamp, 0x00000002'00000010ull);
    EXPECT_EQ(r.recordType, 1u);
    EXPECT_EQ(r.channel, 2);
    EXPECT_EQ(r.recordFlag, 1u);
    EXPECT_EQ(r.frameId, 0x7FF);
    EXPECT_EQ(r.payloadLength, 4);
    EXPECT_EQ(r.cycle, 5);
    EXPECT_EQ(r.headerWord, 0x1234);
    EXPECT_EQ(Bytes(r.payload, r.payload + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    const Bytes can = streamFrame(1, 0x02, {0xFF, 0xAB, 0xCD, 0xEF, 0xF8, 0xA0}, 7, {10, 11, 12, 13, 14, 15, 16, 17});
    // The id keeps 29 bits, 0xF8 leaves a length of 8, and 0xA0 has just bits 5 and 7 set.
    relayo::DecodeStreamFrame(can.data(), int(can.size()), r);
    EXPECT_EQ(r.recordType, 2u);
    EXPECT_EQ(r.recordFlag, 0u);
    EXPECT_EQ(r.canId, 0x1FABCDEFu);
    EXPECT_EQ(r.dataLength, 8);
    EXPECT_EQ(r.canFlag5, 1);
    EXPECT_EQ(r.canFlag7, 1);
    EXPECT_EQ(Bytes(r.data, r.data + 8), (Bytes{10, 11, 12, 13, 14, 15, 16, 17}));

    const Bytes other = streamFrame(3, 0x03, {1, 2, 3, 4, 5, 6}, 9, {1, 2});
    relayo::DecodeStreamFrame(other.data(), int(other.size()), r);
    EXPECT_EQ(r.recordType, 3u);
    EXPECT_EQ(r.channel, 3);
    EXPECT_EQ(r.timeStamp, 9u);
}

TEST(StreamDecoding, ShortFramesGiveOnlyTheBytesThere)
{
    COM_StreamRecord r;
    // Claims 127 words but carries two bytes: the end marker is no data.
    const Bytes flexRay = streamFrame(0, 0x01, {0, 1, 127, 0, 0, 0}, 1, {0xAA, 0xBB});
    std::memset(&r, 0xEE, sizeof r);
    relayo::DecodeStreamFrame(flexRay.data(), int(flexRay.size()), r);
    // The length stays as the frame claimed it, so a reader of the record can't take it as the
    // number of bytes received; the rest of the payload is zero.
    EXPECT_EQ(r.payloadLength, 127);
    EXPECT_EQ(r.payload[0], 0xAA);
    EXPECT_EQ(r.payload[1], 0xBB);
    EXPECT_EQ(r.payload[2], 0);

    // A CAN frame claiming 15 bytes with 3 there.
    const Bytes can = streamFrame(0, 0x02, {0, 0, 1, 0, 0x0F, 0}, 1, {1, 2, 3});
    relayo::DecodeStreamFrame(can.data(), int(can.size()), r);
    EXPECT_EQ(r.dataLength, 15);
    EXPECT_EQ(Bytes(r.data, r.data + 4), (Bytes{1, 2, 3, 0}));

    // A frame without its fixed part.
    const Bytes tiny = frameOf(0x81, 3, 1, {4, 0x02});
    // The record still holds id 0x100 and time 1 from the frame before, so the zeros prove that
    // decoding clears old values.
    relayo::DecodeStreamFrame(tiny.data(), int(tiny.size()), r);
    EXPECT_EQ(r.channel, 4);
    EXPECT_EQ(r.recordType, 2u);
    EXPECT_EQ(r.canId, 0u);
    EXPECT_EQ(r.timeStamp, 0u);

    // The largest FlexRay record ends exactly at the record's end.
    const Bytes largest = streamFrame(0, 0x01, {0, 1, 127, 0, 0, 0}, 1, Bytes(254, 0x77));
    relayo::DecodeStreamFrame(largest.data(), int(largest.size()), r);
    EXPECT_EQ(r.payload[253], 0x77);
}

} // namespace
