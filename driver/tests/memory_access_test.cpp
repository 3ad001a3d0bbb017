#include "driver/tests/CommandFixture.h"

namespace tvdtest {
namespace {

constexpr uint64_t kMs = 1'000'000;

Status msg(tvd::MessageId id)
{
    return tvdStatus(id);
}

tvd::MemoryAccessHeader header(uint32_t width, uint32_t direction, uint32_t area, uint32_t offset, uint32_t length,
                               uint32_t stride = 1, bool readBack = false, uint32_t delay = 0)
{
    return tvd::MemoryAccessHeader{width, direction, area, delay, offset, stride, uint8_t(readBack), {}, length};
}

class MemoryAccess : public CommandTest {
protected:
    struct Reply {
        Status status;
        std::vector<uint8_t> bytes; // as many as the reply holds
    };
    // The request as the library sends it: header, the data of a write (or `inputExtra` bytes
    // whatever the direction), an output of `outLength` bytes.
    Reply access(const tvd::MemoryAccessHeader& h, std::vector<uint8_t> data, size_t outLength,
                 const tvk::Handle* on = nullptr)
    {
        std::vector<uint8_t> in(sizeof h + data.size());
        std::memcpy(in.data(), &h, sizeof h);
        if (!data.empty())
            std::memcpy(in.data() + sizeof h, data.data(), data.size());
        std::vector<uint8_t> out(std::max<size_t>(outLength, 1));
        const tvk::IoResult r = io.deviceControl(on ? *on : holder, tvd::IOCTL_TVD_MEMORY_ACCESS, in.data(), in.size(),
                                                 outLength ? out.data() : nullptr, outLength);
        out.resize(std::min<size_t>(r.bytesReturned, outLength));
        return {r.status, out};
    }
    static uint32_t word(const std::vector<uint8_t>& bytes, size_t at)
    {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + at, 4);
        return w;
    }
    uint8_t* ring() { return static_cast<uint8_t*>(e->pCommonBuffer); }
};

// Every bound is judged in 64 bits when the request arrives; a failure is STATUS_INVALID_PARAMETER.
TEST_F(MemoryAccess, RequestsAreJudgedWhenTheyArrive)
{
    struct Case {
        const char* what;
        tvd::MemoryAccessHeader h;
        size_t dataBytes, outLength;
        bool accepted;
    };
    plugAndOpen();
    const uint32_t bufferSize = e->ulCommonBufferSize;
    const Case cases[] = {
        {"last word of area 0", header(4, 1, 0, 4092, 4), 0, 4, true},
        {"one byte past area 0", header(4, 1, 0, 4093, 4), 0, 4, false},
        {"last word of area 1", header(4, 1, 1, 0xFFFC, 4), 0, 4, true},
        {"last word of area 2", header(4, 1, 2, 0xFFFFC, 4), 0, 4, true},
        {"past area 2", header(4, 1, 2, 0xFFFFD, 4), 0, 4, false},
        {"the whole common buffer", header(0, 1, 5, 0, 64), 0, 64, true},
        {"past the common buffer", header(0, 1, 5, bufferSize - 60, 64), 0, 64, false},
        {"area 3", header(4, 1, 3, 0, 4), 0, 4, false},
        {"area 4", header(4, 1, 4, 0, 4), 0, 4, false},
        {"stride 0", header(4, 1, 0, 0, 4, 0), 0, 4, false},
        {"output shorter than the length", header(4, 1, 0, 0, 8), 0, 4, false},
        {"read-back into an output of the length", header(4, 1, 0, 0, 8, 1, true), 0, 8, false},
        {"read-back into twice the length", header(4, 1, 0, 0, 8, 1, true), 0, 16, true},
        {"write without its data", header(4, 2, 5, 0, 16), 8, 0, false},
        {"write with more than its data", header(4, 2, 5, 0, 16), 20, 0, false},
        {"write length wrapping the input length", header(4, 2, 5, 0, 0xFFFFFFF0), 16, 0, false},
        {"offset and length wrapping", header(1, 1, 0, 0xFFFFFFFF, 2), 0, 2, false},
        {"length times stride wrapping", header(1, 1, 2, 0, 0x10000, 0x10000), 0, 0x10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = access(c.h, std::vector<uint8_t>(c.dataBytes, 0x5A), c.outLength);
        if (c.accepted) {
            EXPECT_EQ(r.status, Status::Success);
        } else {
            EXPECT_EQ(r.status, Status::InvalidParameter);
        }
    }
    EXPECT_EQ(access(header(4, 1, 0, 0, 4), {}, 4).status, Status::Success) << "the card still answers";
}

// Without a holder there is no common buffer: area 5 has no limit.
TEST_F(MemoryAccess, TheCommonBufferBeforeTheFirstOpenIsNoArea)
{
    slot = plug();
    e = ext(slot);
    tvd::MemoryAccessHeader h = header(0, 1, 5, 0, 64);
    std::vector<uint8_t> buffer(64);
    std::memcpy(buffer.data(), &h, sizeof h);
    tvk::Irp irp;
    irp.systemBuffer = buffer.data();
    irp.inputLength = sizeof h;
    irp.outputLength = 64;
    EXPECT_EQ(tvdValidateMemoryAccess(e, irp), Status::InvalidParameter);
    h.area = 0;
    std::memcpy(buffer.data(), &h, sizeof h);
    EXPECT_EQ(tvdValidateMemoryAccess(e, irp), Status::Success);
}

TEST_F(MemoryAccess, WidthsAndStrides)
{
    plugAndOpen();
    // Words: the stride counts words; from 0x10 with stride 2 come 0x10 and 0x18.
    Reply r = access(header(4, 1, 0, 0x10, 8, 2), {}, 8);
    ASSERT_EQ(r.status, Status::Success);
    ASSERT_EQ(r.bytes.size(), 8u);
    EXPECT_EQ(word(r.bytes, 0), reg(slot, 0x10));
    EXPECT_EQ(word(r.bytes, 4), reg(slot, 0x18));
    EXPECT_EQ(access(header(4, 1, 0, 0x12, 4), {}, 4).status, msg(tvd::TVD_MSG_INVALID_PARAMETER));
    EXPECT_EQ(access(header(4, 1, 0, 0x10, 6), {}, 6).status, msg(tvd::TVD_MSG_INVALID_PARAMETER));

    // Bytes and half-words: the stride counts bytes.
    r = access(header(1, 1, 0, REG_FIRMWARE_VERSION, 2, 2), {}, 2);
    ASSERT_EQ(r.status, Status::Success);
    const uint32_t firmware = reg(slot, REG_FIRMWARE_VERSION);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{uint8_t(firmware), uint8_t(firmware >> 16)}));
    r = access(header(2, 1, 0, REG_FIRMWARE_VERSION, 4, 2), {}, 4);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(word(r.bytes, 0), firmware);

    // Writes: bytes are refused, blocks and words go through.
    EXPECT_EQ(access(header(1, 2, 5, 0, 4), {1, 2, 3, 4}, 0).status, msg(tvd::TVD_MSG_INVALID_PARAMETER));
    EXPECT_EQ(access(header(2, 2, 5, 0, 4), {1, 2, 3, 4}, 0).status, msg(tvd::TVD_MSG_INVALID_PARAMETER));
    std::vector<uint8_t> block(64);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i + 1);
    ASSERT_EQ(access(header(0, 2, 5, 256, 64), block, 0).status, Status::Success);
    EXPECT_EQ(std::vector<uint8_t>(ring() + 256, ring() + 320), block);
    r = access(header(0, 1, 5, 256, 64), {}, 64);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytes, block);

    ASSERT_EQ(access(header(4, 2, 0, REG_USER_CARD_ID, 4), {0x78, 0x56, 0x34, 0x12}, 0).status, Status::Success);
    EXPECT_EQ(reg(slot, REG_USER_CARD_ID), 0x12345678u);
}

TEST_F(MemoryAccess, ReadBackComesBeforeTheWrite)
{
    plugAndOpen();
    std::memset(ring() + 512, 0xAB, 8);
    const Reply r = access(header(4, 2, 5, 512, 8, 1, true), {1, 2, 3, 4, 5, 6, 7, 8}, 16);
    ASSERT_EQ(r.status, Status::Success);
    ASSERT_EQ(r.bytes.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 8, r.bytes.end()), std::vector<uint8_t>(8, 0xAB));
    EXPECT_EQ(std::vector<uint8_t>(ring() + 512, ring() + 520), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Writes can aim the card's DMA anywhere: only the holder's handles may write; anyone may read.
TEST_F(MemoryAccess, OnlyTheHolderWrites)
{
    plugAndOpen();
    const uint32_t other = pid + 1;
    tvk::Handle foreign;
    ASSERT_EQ(open(0, other, foreign, other), Status::Success);
    const uint32_t address = reg(slot, REG_DMA_ADDRESS_LOW);
    EXPECT_EQ(access(header(4, 2, 0, REG_DMA_ADDRESS_LOW, 4), {0, 0, 0, 0x40}, 0, &foreign).status,
              msg(tvd::TVD_MSG_ACCESS_DENIED));
    EXPECT_EQ(reg(slot, REG_DMA_ADDRESS_LOW), address) << "nothing written";
    std::memset(ring(), 0x11, 4);
    EXPECT_EQ(access(header(0, 2, 5, 0, 4), {9, 9, 9, 9}, 0, &foreign).status, msg(tvd::TVD_MSG_ACCESS_DENIED));
    EXPECT_EQ(ring()[0], 0x11);
    const Reply r = access(header(4, 1, 0, REG_DMA_ADDRESS_LOW, 4), {}, 4, &foreign);
    EXPECT_EQ(r.status, Status::Success);
    EXPECT_EQ(word(r.bytes, 0), address);
    io.close(foreign);
}

// An older card maps a smaller first window (1 KiB) than the 4 KiB the request is judged against
// when it arrives; the range is judged again against the window as it is then.
TEST_F(MemoryAccess, AnOlderCardsSmallerWindowEndsTheRange)
{
    plugAndOpen(sim::pci::oldFirmwareProfile());
    ASSERT_EQ(e->Bar[0].ullSize, 1024u);
    model().enableAccessLog(true);
    struct Case {
        const char* what;
        tvd::MemoryAccessHeader h;
        bool accepted;
    };
    const Case cases[] = {
        {"block read of the window's last 64 bytes", header(0, 1, 0, 1024 - 64, 64), true},
        {"block read past the window", header(0, 1, 0, 1024, 64), false},
        {"block read across the window's end", header(0, 1, 0, 1024 - 32, 64), false},
        {"block write past the window", header(0, 2, 0, 2048, 64), false},
        {"word read with a stride past the window", header(4, 1, 0, 1020, 8, 2), false},
        {"word write past the window", header(4, 2, 0, 1024, 4), false},
        {"byte read past the window", header(1, 1, 0, 1023, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model().clearAccessLog();
        const Reply r = access(c.h, std::vector<uint8_t>(c.h.direction == 2 ? c.h.length : 0, 0x5A),
                               c.h.direction == 1 ? c.h.length : 0);
        if (c.accepted) {
            EXPECT_EQ(r.status, Status::Success);
            continue;
        }
        EXPECT_EQ(r.status, Status::InvalidParameter);
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_TRUE(model().accessLog().empty()) << "the card was not touched";
    }
}

class LongDelay : public MemoryAccess, public ::testing::WithParamInterface<CommandEnd> {};

// A delay of up to 429 s between elements ends at once on a stop, a surprise removal or a cancel
// of the request, and the card sees no access after it.
TEST_P(LongDelay, EndsAtOnce)
{
    plugAndOpen();
    // In pump mode the stop runs inside the command's own wait, so its drain cannot see the
    // command end: it does not wait for it here.
    tvdSetStopDrainLimit(0);
    model().enableAccessLog(true);
    endRunningCommandAfter(10 * kMs, GetParam());
    const uint64_t t0 = clock.nowNs();
    const Reply r = access(header(4, 1, 0, 0x10, 12, 1, false, 0xFFFFFFFF), {}, 12);
    EXPECT_EQ(r.status, Status::Cancelled);
    EXPECT_LT(clock.nowNs() - t0, 11 * kMs);
    size_t laterElements = 0;
    for (const sim::RegisterAccess& a : model().accessLog())
        laterElements += a.space == sim::Space::Card && (a.offset == 0x14 || a.offset == 0x18);
    EXPECT_EQ(laterElements, 0u) << "the elements after the delay were not read";
    tvdSetStopDrainLimit(kTvdStopDrainLimitNs);
}

INSTANTIATE_TEST_SUITE_P(Ends, LongDelay,
                         ::testing::Values(CommandEnd::Stop, CommandEnd::SurpriseRemoval, CommandEnd::Cancel));

} // namespace
} // namespace tvdtest
