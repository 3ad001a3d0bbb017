#pragma once

// What the tests of the USB transport share: log capture, and simulated USB cards behind the D2XX
// stand-in library (libtvFtd.so, linked by the test and loaded again by the binding from the
// build tree's lib/tarvic, which gives the same library).

#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/core/Tracer.h"
#include "sim/card/SimCard.h"
#include "sim/usb/FtdFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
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
