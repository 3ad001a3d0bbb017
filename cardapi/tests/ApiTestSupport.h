#pragma once

// What the tests of the card API operations share: a card table of their own whose cards are fake
// cards with a fake FlexRay controller, and the common tracer's lines captured.

#include "cardapi/api/Common.h"
#include "cardapi/tests/FakeCard.h"
#include "cardapi/tests/FakeFlexRay.h"
#include "cardapi/tests/TestSupport.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace tvb::test {

// A fake card with a fake FlexRay controller (when it counts one) that keeps its FlexRay
// controller index as the PCI-family cards do.
class FlexRayFakeCard : public FakeCard {
public:
    explicit FlexRayFakeCard(const CardDescriptor& descriptor) : FakeCard(descriptor)
    {
        if (descriptor.numFlexRay != 0) {
            auto flexRay = std::make_unique<FakeFlexRay>(uint64_t(1));
            flexRay->UseManagers(descriptor.numFlexRay);
            FlexRay = std::move(flexRay);
        }
    }
    FakeFlexRay& flexRay() { return static_cast<FakeFlexRay&>(*FlexRay); }
    tvErrorValue SetCcIndex(int32_t index) override
    {
        CcIndex = index;
        return 0;
    }
    tvErrorValue GetFRCcIndex(int32_t* index) override
    {
        *index = CcIndex;
        return IndexResult;
    }

    int32_t CcIndex = 0;
    tvErrorValue IndexResult = 0;
};

inline CardDescriptor ApiDescriptor(uint8_t flexRay, uint8_t selfSync = 0)
{
    CardDescriptor descriptor{};
    descriptor.firmwareVersion = 0x06030001;
    descriptor.cardType = kCardTypePMC2;
    descriptor.numFlexRay = flexRay;
    descriptor.numCan = 2;
    descriptor.selfSync = selfSync;
    return descriptor;
}

// A handle no open ever returned.
inline const tvHandle kInvalidHandle = reinterpret_cast<tvHandle>(uintptr_t(0x1234));

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeCard::AnswerSuccess();
        common.SetCardFactory([this](const CardDescriptor& descriptor) {
            auto card = std::make_unique<FlexRayFakeCard>(descriptor);
            card_ = card.get();
            return card;
        });
    }
    void TearDown() override { FakeCard::InitResult = 0; }

    // Opens a new fake card; its open's calls and log lines are forgotten.
    tvHandle Open(const CardDescriptor& descriptor)
    {
        CommonHelper entry;
        entry.DevicePath = "/dev/fake";
        entry.Descriptor = descriptor;
        {
            tvThreading::ScopedLock global(common.GlobalLock());
            EXPECT_TRUE(common.AddCandidate(++lastId_, entry));
        }
        tvHandle handle = nullptr;
        EXPECT_EQ(common.Open(&handle, lastId_), 0u);
        if (descriptor.numFlexRay != 0)
            card_->flexRay().Calls.clear();
        log.Clear();
        return handle;
    }

    FlexRayFakeCard& card() { return *card_; }
    FakeFlexRay& flexRay() { return card_->flexRay(); }
    std::vector<std::string> Log() const { return log.Messages(); }

    Common common{nullptr};
    tvtest::TraceCapture log{GetCommonTracer(), tv::LevelDebug};

private:
    FlexRayFakeCard* card_ = nullptr;
    uint32_t lastId_ = 0;
};

} // namespace tvb::test

// ---------------------------------------------------------------------------------------------

// What the tests of the card table's operations share: a card of the simulated hardware opened
// through the table as a program opens it, the PCI card through the driver in this process and the
// USB card behind the D2XX stand-in, and packets read from it until the one a test waits for.

#include "cardapi/api/Common.h"
#include "cardapi/cards/CardBaseUSB.h"
#include "cardapi/cards/CardUSB.h"
#include "cardapi/core/Error.h"
#include "cardapi/tests/PciTestSupport.h"
#include "cardapi/tests/TestSupport.h"
#include "cardapi/tests/UsbTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvtest {

// Adds the entry to the card table as enumeration would and opens it; null when the open failed.
inline tvHandle AddAndOpen(tvb::Common& common, uint32_t cardId, const tvb::CommonHelper& entry)
{
    {
        tvThreading::ScopedLock global(common.GlobalLock());
        EXPECT_TRUE(common.AddCandidate(cardId, entry));
    }
    tvHandle handle = nullptr;
    EXPECT_EQ(common.Open(&handle, cardId), 0u);
    return handle;
}

// A method of the card table called on one controller of the card behind the handle.
struct ControllerMethod {
    const char* name;
    std::function<tvErrorValue(tvb::Common&, tvHandle, uint32_t)> call;
};

// Every method answers 126 with the firmware text and its own line on a card whose Init did not
// complete, and 129 with the controller check's line for each (handle, index) past the card's
// controllers of the kind.
inline void ExpectFirmwareThenControllerCheck(tvb::Common& common, const std::vector<ControllerMethod>& methods,
                                              tvHandle uninitialised,
                                              const std::vector<std::pair<tvHandle, uint32_t>>& beyond,
                                              const std::string& checkLine)
{
    for (const ControllerMethod& m : methods) {
        {
            TraceCapture trace(tvb::GetCommonTracer(), tv::LevelError);
            const tvErrorValue result = m.call(common, uninitialised, 0);
            EXPECT_EQ(tv::ErrorCode(result), 126u) << m.name;
            EXPECT_EQ(DetailText(result), tvb::kFirmwareText) << m.name;
            EXPECT_EQ(trace.Messages(),
                      std::vector<std::string>{std::string("[Common::") + m.name + "] Firmware update required."});
        }
        for (const auto& [handle, cc] : beyond) {
            TraceCapture trace(tvb::GetCommonTracer(), tv::LevelError);
            EXPECT_EQ(m.call(common, handle, cc), tv::MakeError(129)) << m.name;
            EXPECT_EQ(trace.Messages(), std::vector<std::string>{checkLine}) << m.name;
        }
    }
}

#ifdef TV_TEST_DATA_DIR
// The built-in simulated hardware (a PMC II card in slot 0 with traffic on every bus: a running
// FlexRay cluster and CAN nodes that acknowledge), with the driver settings and the state folder
// of this process, set before the first device is opened.
class BuiltInPciCards : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::unsetenv("TARVIC_SIM_HARDWARE");
        ::setenv("TVK310_SETTINGS", tvtest::TestData("tvk310_settings.json").c_str(), 1);
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/api_cards_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
};
#endif

// A card opened through its own card table.
class OpenedCard {
public:
    virtual ~OpenedCard()
    {
        if (handle != nullptr)
            common.Close(handle, 0);
    }

    // Reads the card's packets until `wanted` accepts one or the guard time has passed.
    void ReceiveUntil(const std::function<bool(const tvPacket&)>& wanted)
    {
        bool found = false;
        // A passing test never reaches the guard.
        const auto guard = guardFromNow();
        while (!found && std::chrono::steady_clock::now() < guard) {
            Advance();
            tvPacket* list = nullptr;
            const tvErrorValue result =
                common.RunFrame("Receive", handle, tvb::Common::Firmware::Required,
                                [&](tvb::CardBase& card, tvb::CommonHelper&) { return card.Receive(&list); });
            ASSERT_EQ(result, 0u);
            for (const tvPacket* p = list; p != nullptr && !found; p = p->next)
                found = wanted(*p);
            tv::FreeBlock(list);
        }
    }

    tvb::Common common{nullptr};
    tvHandle handle = nullptr;

protected:
    // Lets the card's time go on between two reads.
    virtual void Advance() = 0;

    void Open(uint32_t cardId, const tvb::CommonHelper& entry) { handle = AddAndOpen(common, cardId, entry); }
};

// The PMC II card of the driver's slot 0, on the real clock of the driver host.
class OpenedPciCard : public OpenedCard {
public:
    OpenedPciCard()
    {
        tvb::CommonHelper entry;
        entry.DevicePath = DevicePath(0);
        entry.Descriptor = Descriptor(tvb::kCardTypePMC2, 2, 4);
        Open(1, entry);
    }

protected:
    void Advance() override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
};

// A USB card of the stand-in, on the stand-in's virtual clock. `serial` must be unique to the test program.
class OpenedUsbCard : public OpenedCard {
public:
    explicit OpenedUsbCard(const std::string& serial) : serial_(serial)
    {
        // The standard cluster kept running by two coldstart nodes; CAN nodes that acknowledge.
        const std::string json =
            R"({"cards":[{"family":"usb","serial":")" + serial
            + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}],)"
            + R"("flexrayBuses":[{"frames":[{"id":1,"sync":true,"startup":true},{"id":2,"sync":true,"startup":true}]}],)"
            + R"("canBuses":[{"silentNodes":1},{"silentNodes":1},{"silentNodes":1}]}]})";
        EXPECT_TRUE(tvSimUsbSetHardware(json.c_str(), 0));
        EXPECT_TRUE(tvSimUsbUseVirtualClock(1'000'000'000));
        tvb::CardBaseUSB::SetPollWait(&AdvanceMs);
        common.SetCardFactory([](const tvb::CardDescriptor& d) { return std::make_unique<tvb::CardUSB>(d); });
        tvb::CommonHelper entry;
        entry.SerialNumber = std::string(14 - serial.size(), '0') + serial;
        entry.Descriptor = tvb::CardDescriptor{0x06041000, tvb::kCardTypeUSB, 1, 3, 0, 0, {}};
        Open(1, entry);
    }
    ~OpenedUsbCard() override
    {
        if (handle != nullptr)
            common.Close(handle, 0);
        handle = nullptr;
        tvb::CardBaseUSB::SetPollWait(nullptr);
    }

    const std::string& Serial() const { return serial_; }

protected:
    static void AdvanceMs(uint32_t ms) { tvSimUsbAdvanceClock(uint64_t(ms) * 1'000'000); }
    void Advance() override
    {
        const uint64_t seen = tvSimUsbNotifications(serial_.c_str());
        AdvanceMs(1);
        tvSimUsbWaitNotifications(serial_.c_str(), seen + 1, 100);
    }

private:
    std::string serial_;
};

} // namespace tvtest
