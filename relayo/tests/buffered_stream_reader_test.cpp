/*
 * Checks the byte window that BufferedStreamReader keeps in front of a stream: how it fills, what
 * a read takes out and what an erase leaves. A fake stream supplies the bytes and counts the
 * calls. A read tops the window up first, even when asked for 0 bytes, so the tests fill the
 * window with empty reads and look into it with reads that do not consume.
 */
#include "relayo/AbstractStream.h"
#include "relayo/BufferedStreamReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// A stream that holds bytes to be read and counts the reads it gets.
class FakeStream : public AbstractStream {
public:
    int Startup() override { return 1; }
    int TearDown() override { return 0; }
    int Read(unsigned char* buffer, int length) override
    {
        ++reads;
        lastAsked = length;
        // Hands over at most what is pending and never waits. The bytes given leave pending, so
        // its size afterwards shows how much the reader did not take.
        const int n = std::min<int>(length, int(pending.size()));
        std::copy_n(pending.begin(), n, buffer);
        pending.erase(pending.begin(), pending.begin() + n);
        return n;
    }
    int Write(const unsigned char*, int length) override { return length; }
    int BytesToWrite() override { return 0; }
    int BytesToRead() override { return int(pending.size()); }
    void Clear() override { ++clears; }
    bool IsValid() const override { return true; }

    std::vector<unsigned char> pending;
    int reads = 0, lastAsked = 0, clears = 0;
};

// Counts up from the given value and wraps after 255; counting(15, 10) is 10 to 24.
std::vector<unsigned char> counting(int n, int from = 0)
{
    std::vector<unsigned char> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<unsigned char>(from));
    return v;
}

class BufferedStreamReaderTest : public ::testing::Test {
protected:
    // Fills the window with 25 bytes 0..24.
    void hold25()
    {
        stream.pending = counting(25);
        unsigned char sink[1];
        reader.Read(sink, 0, false);
        ASSERT_EQ(reader.Held(), 25);
    }
    // Looks at the held bytes without consuming them. The stream must be empty at this point, or
    // the look itself would add bytes to the window.
    std::vector<unsigned char> window()
    {
        std::vector<unsigned char> out(BufferedStreamReader::WindowSize);
        out.resize(size_t(reader.Read(out.data(), int(out.size()), false)));
        return out;
    }

    FakeStream stream;
    BufferedStreamReader reader{&stream};
};

TEST_F(BufferedStreamReaderTest, EraseMovesTheRestDownOrCutsTheWindow)
{
    struct Case {
        // Both ends are inclusive: 5 to 6 takes out two bytes and leaves 23.
        int first, last;
        std::vector<unsigned char> left;
    };
    const Case cases[] = {
        {0, 9, counting(15, 10)}, // the 15 bytes from 10 now at 0-14
        {3, 40, counting(3)},     // past the end: cut to 3
        {3, 24, counting(3)},     // up to the last byte: cut
        {5, 6,
         [] {
             auto v = counting(25);
             v.erase(v.begin() + 5, v.begin() + 7);
             return v;
         }()},
        {30, 40, counting(25)}, // nothing held there
        {7, 6, counting(25)},   // an empty range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Erase(" << c.first << ", " << c.last << ")");
        // Empties the window left by the round before; a last index past the end is allowed.
        reader.Erase(0, BufferedStreamReader::WindowSize);
        hold25();
        reader.Erase(c.first, c.last);
        EXPECT_EQ(window(), c.left);
    }
}

TEST_F(BufferedStreamReaderTest, ReadWithoutConsumeGivesTheSameBytesAgain)
{
    hold25();
    unsigned char a[100], b[100];
    ASSERT_EQ(reader.Read(a, 100, false), 25);
    ASSERT_EQ(reader.Read(b, 100, false), 25);
    EXPECT_EQ(0, std::memcmp(a, b, 25));
}

TEST_F(BufferedStreamReaderTest, ReadWithConsumeLeavesTheRestAtTheFront)
{
    hold25();
    unsigned char a[10];
    ASSERT_EQ(reader.Read(a, 10, true), 10);
    EXPECT_EQ(std::vector<unsigned char>(a, a + 10), counting(10));
    EXPECT_EQ(window(), counting(15, 10));
}

TEST_F(BufferedStreamReaderTest, TopsUpOnlyIntoTheFreeRoom)
{
    stream.pending = counting(200);
    std::vector<unsigned char> big(5000);
    // Fill to 4000 bytes, then offer more than the room left.
    for (int i = 0; i < 20; ++i) {
        stream.pending = std::vector<unsigned char>(200, static_cast<unsigned char>(i));
        reader.Read(big.data(), 0, false);
    }
    ASSERT_EQ(reader.Held(), 4000);
    stream.pending = std::vector<unsigned char>(300, 0xEE);
    reader.Read(big.data(), 0, false);
    // The window holds 4096 bytes and 4000 are taken, so only 96 are asked for; of the 300
    // offered, 204 stay in the stream.
    EXPECT_EQ(stream.lastAsked, 96);
    EXPECT_EQ(reader.Held(), 4096);
    EXPECT_EQ(stream.pending.size(), 204u);

    // A full window does not read at all.
    const int readsBefore = stream.reads;
    // The stream still has 204 bytes pending, so it is the full window and not an empty stream
    // that prevents the read.
    EXPECT_EQ(reader.Read(big.data(), 5000, false), 4096);
    EXPECT_EQ(stream.reads, readsBefore);
}

TEST_F(BufferedStreamReaderTest, ClearEmptiesTheWindowAndClearsTheStream)
{
    hold25();
    reader.Clear();
    EXPECT_EQ(reader.Held(), 0);
    EXPECT_EQ(stream.clears, 1);
}

TEST(BufferedStreamReaderWithoutStream, CopiesWhatItHolds)
{
    // A null stream is accepted: there is nothing to top up from, and the read gives the 0 bytes
    // held.
    BufferedStreamReader reader(nullptr);
    unsigned char out[4];
    EXPECT_EQ(reader.Read(out, 4, true), 0);
}

} // namespace
