#include "cardapi/cards/ReceiveRing.h"
#include "cardapi/cards/tvUSBRxThread.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "testsupport/TestTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace std::chrono_literals;
using tv::MakeError;
using tvb::ReceiveRing;
using tvb::tvUSBRxThread;

namespace {

constexpr const char* kCard = "330001";
constexpr uint32_t kSmallRing = 0x10000;

class UsbRxThreadTest : public tvtest::UsbCardFixture {
protected:
    UsbRxThreadTest() : UsbCardFixture(kCard) { OpenChannels(); }
    ~UsbRxThreadTest() override { thread.stopThread(); }

    // Records of `words` words each, the first word the record's number.
    std::vector<uint8_t> Inject(uint32_t records, uint32_t words)
    {
        std::vector<uint8_t> bytes;
        tvtest::WithCard(kCard, [&](sim::SimCard& card) {
            std::vector<uint32_t> record(words);
            for (uint32_t i = 0; i < records; ++i) {
                for (uint32_t j = 0; j < words; ++j)
                    record[j] = next_ * 0x100 + j;
                ++next_;
                card.injectRawRecord(record);
                const auto* p = reinterpret_cast<const uint8_t*>(record.data());
                bytes.insert(bytes.end(), p, p + 4 * words);
            }
        });
        return bytes;
    }
    // Until the thread finished a whole round after now: everything sent by then is in the ring
    // (or waits while the ring is full).
    void WaitRounds(uint64_t rounds = 2)
    {
        ASSERT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + rounds, 10'000));
    }
    std::vector<uint8_t> RingBytes(uint32_t from, uint32_t length)
    {
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i)
            out[i] = ring.Data()[(from + i) % ring.Size()];
        return out;
    }

    ReceiveRing ring{kSmallRing};
    tvUSBRxThread thread;
    uint32_t next_ = 1;
};

TEST_F(UsbRxThreadTest, WhatTheCardSendsLandsInTheRingInOrder)
{
    ASSERT_TRUE(ring.Allocate());
    ASSERT_EQ(thread.startThread(data_, &ring), 0u);
    // Less than one transfer: it comes because each round asks for the partial one ('F').
    auto expected = Inject(3, 9);
    WaitRounds();
    EXPECT_EQ(ring.WriteIndex(), expected.size());
    EXPECT_EQ(RingBytes(0, uint32_t(expected.size())), expected);

    // Several transfers and raw bytes behind them.
    auto more = Inject(300, 9);
    const uint8_t raw[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(tvSimUsbInjectStreamBytes(kCard, raw, 4));
    more.insert(more.end(), raw, raw + 4);
    WaitRounds();
    EXPECT_EQ(ring.WriteIndex(), expected.size() + more.size());
    EXPECT_EQ(RingBytes(uint32_t(expected.size()), uint32_t(more.size())), more);
    EXPECT_FALSE(ring.Overflow());
}

TEST_F(UsbRxThreadTest, AnEmptyRingTakesItsWholeSizeAndThenIsFull)
{
    ASSERT_TRUE(ring.Allocate());
    ASSERT_EQ(thread.startThread(data_, &ring), 0u);
    const auto expected = Inject(kSmallRing / 64, 16); // exactly the ring
    WaitRounds();
    EXPECT_EQ(ring.WriteIndex(), 0u);
    EXPECT_TRUE(ring.Overflow());
    EXPECT_TRUE(thread.GetOverflow());
    EXPECT_EQ(RingBytes(0, kSmallRing), expected);

    // Full: the thread waits and leaves the data in the channel and on the card.
    const auto waiting = Inject(10, 16);
    WaitRounds();
    EXPECT_EQ(ring.WriteIndex(), 0u);
    EXPECT_TRUE(ring.Overflow());
    EXPECT_EQ(RingBytes(0, kSmallRing), expected);

    // The decoder consumed a part and cleared the flag: reading goes on.
    ring.ConsumeTo(1024);
    WaitRounds();
    EXPECT_EQ(tvSimUsbHostQueueBytes(kCard, 'B'), 0u);
    EXPECT_EQ(ring.WriteIndex(), waiting.size());
    EXPECT_EQ(RingBytes(0, uint32_t(waiting.size())), waiting);
    EXPECT_FALSE(ring.Overflow());
}

TEST_F(UsbRxThreadTest, ReadsSplitAtTheRingEndAndAFilledEndWrapsTheIndex)
{
    ASSERT_TRUE(ring.Allocate());
    ring.SetReadIndex(kSmallRing - 512);
    ring.SetWriteIndex(kSmallRing - 512);
    ASSERT_EQ(thread.startThread(data_, &ring), 0u);

    const auto toEnd = Inject(8, 16); // 512 bytes: up to the end
    WaitRounds();
    EXPECT_EQ(ring.WriteIndex(), 0u);
    EXPECT_FALSE(ring.Overflow());
    EXPECT_EQ(RingBytes(kSmallRing - 512, 512), toEnd);

    ring.ConsumeTo(0);
    ring.ConsumeTo(kSmallRing - 256); // the decoder is behind: the next read wraps
    const auto across = Inject(4, 16);
    WaitRounds();
    EXPECT_EQ(ring.WriteIndex(), 256u);
    EXPECT_EQ(RingBytes(0, 256), across);
}

TEST_F(UsbRxThreadTest, StartChecksItsArgumentsAndARunningThreadIsLeftAlone)
{
    tvtest::LogCapture log(tvb::GetCommonTracer(), tv::LevelError);
    EXPECT_EQ(thread.startThread(data_, &ring), MakeError(102)); // no bytes yet
    ASSERT_TRUE(ring.Allocate());
    EXPECT_EQ(thread.startThread(nullptr, &ring), MakeError(102));
    EXPECT_EQ(thread.startThread(data_, nullptr), MakeError(102));
    EXPECT_EQ(log->Count("[tvUSBRxThread::startThread] Invalid parameter ("), 3u);

    ASSERT_EQ(thread.startThread(data_, &ring), 0u);
    EXPECT_EQ(thread.startThread(data_, &ring), MakeError(110));
    EXPECT_EQ(log->Count("[tvUSBRxThread::startThread] This thread is already running."), 1u);
    const auto expected = Inject(2, 9);
    WaitRounds();
    EXPECT_EQ(RingBytes(0, uint32_t(expected.size())), expected);
    EXPECT_EQ(thread.stopThread(), 0u);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.stopThread(), 0u);
}

TEST_F(UsbRxThreadTest, UnplugEndsTheThreadWith99AndSignalsTheErrorEvent)
{
    tvtest::LogCapture log(tvb::GetCommonTracer(), tv::LevelError);
    platform::Event error;
    thread.SetErrorEvent(&error);
    thread.SetErrorEvent(nullptr); // keeps the event set before
    ASSERT_TRUE(ring.Allocate());
    ASSERT_EQ(thread.startThread(data_, &ring), 0u);
    WaitRounds(1);
    ASSERT_TRUE(tvSimUsbUnplug(kCard));
    ASSERT_TRUE(error.wait(tvtest::guard()));
    EXPECT_EQ(thread.ExitCode(), MakeError(99));
    EXPECT_TRUE(thread.IsRunning()); // ended, its handle kept until the stop
    EXPECT_EQ(thread.startThread(data_, &ring), MakeError(110));

    EXPECT_EQ(thread.stopThread(), 0u); // the thread has ended: nothing to wait for
    EXPECT_FALSE(thread.IsRunning());
    // The first call that meets the unplugged card ends the thread (a failed flush is only logged).
    EXPECT_GE(log->Count("failed with 0x00000104."), 1u);
    tvSimUsbReplug(kCard);
}

} // namespace
