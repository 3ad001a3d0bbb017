#pragma once

// What the tests of the USB transport share: log capture, and simulated USB cards behind the D2XX
// stand-in library (libtvFtd.so, linked by the test and loaded again by the binding from the
// build tree's lib/tarvic, which gives the same library).

#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/core/Tracer.h"
#include "sim/card/SimCard.h"
#include "sim/usb/FtdFaults.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

class CaptureOutput : public tv::TracerOutput {
public:
    void Write(const char* line) override
    {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    bool Open(const char*) override { return true; }
    const char* GetKindName() const override { return "Debug"; }
    std::string GetFileName() const override { return {}; }

    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    size_t Count(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(lines_.begin(), lines_.end(),
                                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Captures what a tracer writes at the level and above while it lives.
class LogCapture {
public:
    explicit LogCapture(tv::Tracer* tracer, int32_t level = tv::LevelDebug)
        : tracer_(tracer), output_(std::make_shared<CaptureOutput>())
    {
        tv::Tracer::AddOutput(tracer_, output_);
        tv::Tracer::SetLevel(tracer_, level);
    }
    ~LogCapture()
    {
        tv::Tracer::SetLevel(tracer_, tv::LevelOff);
        tv::Tracer::RemoveOutput(tracer_, output_.get());
    }
    const CaptureOutput& operator*() const { return *output_; }
    const CaptureOutput* operator->() const { return output_.get(); }

private:
    tv::Tracer* tracer_;
    std::shared_ptr<CaptureOutput> output_;
};

// Runs fn on the named card's model under the stand-in's lock.
template <typename Fn>
bool WithCard(const char* card, Fn fn)
{
    return tvSimUsbWithCard(
        card, [](sim::SimCard& model, void* context) { (*static_cast<Fn*>(context))(model); }, &fn);
}

// Holds the reads of a card's configuration channel where they start (the stand-in's read hook),
// each until the test lets it go: the test decides in which order two threads' transfers meet the
// card, as a slow host or a loaded machine might order them. A thread has at most one read held.
// Besides the reads, a note told from any thread (something else the test waits for) ends a wait.
// The gate must outlive the reads of the card's threads: close the card first.
class ReadGate {
public:
    static inline const std::chrono::milliseconds kDeadline = guard();

    explicit ReadGate(const char* card) : card_(card) { EXPECT_TRUE(tvSimUsbSetReadHook(card, &Arrive, this)); }
    ~ReadGate()
    {
        Open();
        tvSimUsbSetReadHook(card_, nullptr, nullptr);
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    // Waits until a read of this thread is held; false when the deadline passed first.
    bool WaitHeld(std::thread::id thread)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return held_.count(thread) != 0; });
    }
    // Waits until a read of a thread other than this one is held, or (orNote) a note came: that
    // thread when its read is held, else none (see Noted; or the deadline passed).
    std::optional<std::thread::id> WaitHeldOtherThan(std::thread::id thread, bool orNote = false)
    {
        std::unique_lock lock(mutex_);
        std::optional<std::thread::id> other;
        changed_.wait_for(lock, kDeadline, [&] {
            for (const std::thread::id held : held_)
                if (held != thread)
                    other = held;
            return other.has_value() || (orNote && noted_);
        });
        return other;
    }
    // Something else the test waits for, told from any thread.
    void Note()
    {
        {
            std::lock_guard lock(mutex_);
            noted_ = true;
        }
        changed_.notify_all();
    }
    bool Noted()
    {
        std::lock_guard lock(mutex_);
        return noted_;
    }
    // Lets the held read of this thread go on; its next read is held again.
    void Pass(std::thread::id thread)
    {
        {
            std::lock_guard lock(mutex_);
            if (held_.erase(thread) != 0)
                passed_.insert(thread);
        }
        changed_.notify_all();
    }
    // Every read goes on, those held and those to come.
    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    static void Arrive(void* context)
    {
        auto& gate = *static_cast<ReadGate*>(context);
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock lock(gate.mutex_);
        if (gate.open_)
            return;
        gate.held_.insert(self);
        gate.changed_.notify_all();
        // Past its deadline the read goes on, and the test fails: it lost track of a thread.
        if (!gate.changed_.wait_for(lock, 3 * kDeadline, [&] { return gate.open_ || gate.passed_.count(self) != 0; }))
            ADD_FAILURE() << "a read of the configuration channel was held past the deadline";
        gate.passed_.erase(self);
        gate.held_.erase(self);
    }

    const char* card_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::thread::id> held_, passed_;
    bool open_ = false;
    bool noted_ = false;
};

// One simulated USB card on the stand-in's virtual clock, both channels opened through the
// binding the way the card's Open sets them up. `serial` must be unique to the test program: the
// channel locks are shared by every program of the user.
class UsbCardFixture : public ::testing::Test {
protected:
    explicit UsbCardFixture(std::string serial, std::string extraCardJson = {}) : serial_(std::move(serial))
    {
        const std::string json = R"({"cards":[{"family":"usb","serial":")" + serial_ + R"("})" + extraCardJson + "]}";
        EXPECT_TRUE(tvSimUsbSetHardware(json.c_str(), 0));
        EXPECT_TRUE(tvSimUsbUseVirtualClock(1'000'000'000));
    }
    ~UsbCardFixture() override { Close(); }

    tvb::FTDI_ApiWrap& Ftdi() { return tvb::FTDI_ApiWrap::Instance(); }
    std::string Channel(char letter) const { return std::string(14 - serial_.size(), '0') + serial_ + letter; }

    void OpenChannels()
    {
        using tv::ftd::Entry;
        ASSERT_EQ(Ftdi().LoadResult(), 0u);
        const std::string a = Channel('A'), b = Channel('B');
        ASSERT_EQ(Ftdi().Call<Entry::FT_OpenEx>(a.c_str(), tv::ftd::OpenBySerialNumber, &config_), 0u);
        ASSERT_EQ(Ftdi().Call<Entry::FT_OpenEx>(b.c_str(), tv::ftd::OpenBySerialNumber, &data_), 0u);
        ASSERT_EQ(Ftdi().Call<Entry::FT_SetTimeouts>(config_, 100u, 25u), 0u);
        ASSERT_EQ(Ftdi().Call<Entry::FT_SetFlowControl>(config_, tv::ftd::FlowRtsCts, uint8_t(0), uint8_t(0)), 0u);
        ASSERT_EQ(Ftdi().Call<Entry::FT_SetFlowControl>(data_, tv::ftd::FlowRtsCts, uint8_t(0), uint8_t(0)), 0u);
        ASSERT_EQ(Ftdi().Call<Entry::FT_SetUSBParameters>(data_, 4096u, 0u), 0u);
    }
    void Close()
    {
        using tv::ftd::Entry;
        if (config_)
            Ftdi().Call<Entry::FT_Close>(config_);
        if (data_)
            Ftdi().Call<Entry::FT_Close>(data_);
        config_ = data_ = nullptr;
    }

    std::string serial_;
    tv::ftd::Handle config_ = nullptr;
    tv::ftd::Handle data_ = nullptr;
};

} // namespace tvtest
