/*
 * Checks the encoder against bytes written out by hand, then feeds encoded frames, whole, split or
 * mixed with garbage, to a FrameReader. The reader tests build their input with encodeFrame, so an
 * encoder error can show up in them as well. Bytes go in through append, and next hands out one
 * frame per call until it has none.
 */
#include "sim/pocklet/FrameCodec.h"

#include <gtest/gtest.h>

namespace sim::pocklet {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FrameCodec, EncodesTheSmallestFrame)
{
    // The length field counts the whole frame: 8 bytes of header and 2 of end marker make 0x0A,
    // and three payload bytes make 0x0D.
    EXPECT_EQ(encodeFrame(3, 1, 7, {}), (Bytes{0xF0, 0x5A, 0x00, 0x0A, 3, 1, 7, 0, 0xA5, 0x0F}));
    const Bytes payload{1, 2, 3};
    EXPECT_EQ(encodeFrame(0x81, 0x83, 0, payload),
              (Bytes{0xF0, 0x5A, 0x00, 0x0D, 0x81, 0x83, 0, 0, 1, 2, 3, 0xA5, 0x0F}));
}

TEST(FrameReader, FindsFramesAfterAnyGarbage)
{
    const Bytes good = encodeFrame(1, 6, 5, Bytes{9, 8});
    const Bytes other = encodeFrame(0, 1, 6, {});
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<uint8_t> sequences; // of the frames found, in order
        uint64_t skipped;
    };
    // The good frame is 12 bytes long. In the last case the false start claims 32 bytes, but no
    // end marker stands there, so its 4 bytes are skipped, the inner frame is found and the 30
    // zeros are skipped too: 34.
    const Case cases[] = {
        {"one frame", good, {5}, 0},
        {"two frames back to back", cat({good, other}), {5, 6}, 0},
        {"garbage before", cat({Bytes{1, 2, 0xF0, 3}, good}), {5}, 4},
        {"length below 10", cat({Bytes{0xF0, 0x5A, 0x00, 0x09}, good}), {5}, 4},
        {"length above 4096", cat({Bytes{0xF0, 0x5A, 0x10, 0x01}, good}), {5}, 4},
        {"end marker missing", cat({Bytes{0xF0, 0x5A, 0x00, 0x0A, 1, 1, 1, 0, 0xA5, 0x0E}, good}), {5}, 10},
        {"a start marker claiming more than comes", cat({Bytes{0xF0, 0x5A, 0x0F, 0xFF, 0}, good}), {5}, 5},
        {"a frame inside a frame's claimed length", cat({Bytes{0xF0, 0x5A, 0x00, 0x20}, good, Bytes(30, 0)}), {5}, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader reader;
        reader.append(c.stream);
        std::vector<uint8_t> found;
        while (auto f = reader.next())
            found.push_back(f->sequence);
        EXPECT_EQ(found, c.sequences);
        EXPECT_EQ(reader.skippedBytes(), c.skipped);
    }
}

TEST(FrameReader, WaitsForTheRestOfAFrameArrivingByteByByte)
{
    const Bytes frame = encodeFrame(0x83, 6, 42, Bytes(16, 'v'));
    FrameReader reader;
    // Stops one byte short of the end, so each incomplete prefix must yield no frame.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        reader.append(Bytes{frame[i]});
        ASSERT_FALSE(reader.next()) << i;
    }
    reader.append(Bytes{frame.back()});
    const auto f = reader.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->group, 0x83);
    EXPECT_EQ(f->command(), 6);
    EXPECT_EQ(f->sequence, 42);
    EXPECT_EQ(f->payload, Bytes(16, 'v'));
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(FrameReader, KeepsBit6AndTheStatusBitOfTheCodeByte)
{
    FrameReader reader;
    reader.append(encodeFrame(0, 0xC1, 1, {}));
    const auto f = reader.next();
    ASSERT_TRUE(f);
    // 0xC1 is 0x80, 0x40 and 1 together: the code keeps both high bits, while command() leaves
    // them out.
    EXPECT_EQ(f->code, 0xC1);
    EXPECT_EQ(f->command(), 1);
}

} // namespace
} // namespace sim::pocklet
