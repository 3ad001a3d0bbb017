#pragma once

// What the tests of the PCI card objects share: the simulated cards they run on (the driver and
// the cards of tests/data/pci_cards.json, reached through platform::Device in this process), and
// a recorder of the requests the card objects send.

#include "cardapi/cards/CardRecords.h"
#include "cardapi/cards/DriverRequest.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/core/TracerOutput.h"
#include "cardapi/tests/TestSupport.h"
#include "platform/Device.h"
#include "platform/Event.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemError.h"
#include "protocol/TVK310Protocol.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

// Driver slots of the cards in tests/data/pci_cards.json.
inline constexpr uint32_t kSlotPmc2 = 0;    // PMC II: 2 FlexRay, 4 CAN (CAN 2 missing), firmware 6.3.1
inline constexpr uint32_t kSlotVorudar = 1; // Vorudar II: 1 FlexRay, 2 CAN
inline constexpr uint32_t kSlotOldPmc = 2;  // PMC: 1 FlexRay, firmware 5.1.1

inline std::string DevicePath(uint32_t slot)
{
    return std::string(tvd::kUserNamePrefix) + std::to_string(slot);
}

// Hands card words to the ring of the card in driver slot `slot`, as the card's DMA would.
inline void PutIntoRing(uint32_t slot, std::span<const uint32_t> words)
{
    std::string action = "ring-record:";
    char hex[12];
    for (size_t i = 0; i < words.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%s%x", i ? "," : "", words[i]);
        action += hex;
    }
    ASSERT_EQ(platform::Device::simulate(slot, action), 0u);
}

inline tvb::CardDescriptor Descriptor(uint8_t type, uint8_t flexray = 2, uint8_t can = 4)
{
    tvb::CardDescriptor d{};
    d.firmwareVersion = 0x06030001;
    d.cardType = type;
    d.numFlexRay = flexray;
    d.numCan = can;
    return d;
}

#ifdef TV_TEST_DATA_DIR
// The cards and driver settings of these tests, in state folders of this process, set before the
// first device is opened (which builds the driver host).
class SimulatedPciCards : public ::testing::Environment {
public:
    // description: a file of tests/data/.
    explicit SimulatedPciCards(const char* description = "pci_cards.json") : description_(description) {}
    void SetUp() override
    {
        ::setenv("TARVIC_SIM_HARDWARE", TestData(description_).c_str(), 1);
        ::setenv("TVK310_SETTINGS", TestData("tvk310_settings.json").c_str(), 1);
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/pci_cards_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }

private:
    const char* description_;
};
#endif

template <typename Record>
std::vector<uint8_t> Bytes(const Record& record)
{
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

struct SentRequest {
    uint32_t code = 0;
    std::vector<uint8_t> in;
    uint32_t outLength = 0;
    tvb::RequestResult result;
    std::thread::id thread;
};

// Records every request the card objects send while it lives.
class RequestRecorder {
public:
    RequestRecorder()
    {
        Clear();
        tvb::SetRequestObserver(&Seen);
    }
    ~RequestRecorder() { tvb::SetRequestObserver(nullptr); }
    RequestRecorder(const RequestRecorder&) = delete;
    RequestRecorder& operator=(const RequestRecorder&) = delete;

    // The requests the calling thread sent (the removal watch sends from a thread of its own).
    std::vector<SentRequest> Sent() const
    {
        std::lock_guard lock(Mutex());
        std::vector<SentRequest> own;
        for (const SentRequest& r : List())
            if (r.thread == std::this_thread::get_id())
                own.push_back(r);
        return own;
    }
    void Clear()
    {
        std::lock_guard lock(Mutex());
        List().clear();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<SentRequest>& List()
    {
        static std::vector<SentRequest> list;
        return list;
    }
    static void Seen(uint32_t code, const void* in, uint32_t inLength, uint32_t outLength,
                     const tvb::RequestResult& result)
    {
        SentRequest r{code, {}, outLength, result, std::this_thread::get_id()};
        if (in != nullptr)
            r.in.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLength);
        std::lock_guard lock(Mutex());
        List().push_back(std::move(r));
    }
};

inline uint32_t Pid()
{
    return platform::currentProcessId();
}

// Whether the driver has a command behind the code (it answers a code without one, after the
// length check, with the invalid-function value). Asked once per code on the PMC II card, before
// the tests take cards away.
inline bool DriverServes(uint32_t code)
{
    static std::mutex mutex;
    static std::map<uint32_t, bool> known;
    std::lock_guard lock(mutex);
    if (auto it = known.find(code); it != known.end())
        return it->second;
    const tvd::CommandRule* rule = tvd::findCommand(code);
    auto device = platform::Device::open(DevicePath(kSlotPmc2) + "\\" + std::to_string(Pid()));
    if (rule == nullptr || !device)
        return known[code] = false;
    std::vector<uint8_t> in(rule->inMin), out(rule->outMin);
    const uint32_t owner = Pid();
    if (in.size() >= sizeof owner)
        std::memcpy(in.data(), &owner, sizeof owner);
    const auto r = device->control(code, in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()));
    return known[code] = r.error != platform::toValue(platform::SystemError::InvalidFunction);
}

// Asks the device until the answer satisfies `done` or the guard time has passed. The simulated
// cards run on the real clock in this process and tell of neither a finished transfer nor a
// finished power change, so the device is asked again; a passing test never reaches the guard.
template <typename Done>
bool AskUntil(Done done, std::chrono::milliseconds limit = guard())
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Signals once a watch thread waits for its events.
class WatchWaiting : public LineSeen {
public:
    WatchWaiting() : LineSeen(tvb::GetCardTracer(), "[CardBasePCI::WaitForDeleteCardObject] Waiting") {}
};

// Skips a test that needs driver commands the driver does not have.
#define TV_REQUIRE_DRIVER_COMMAND(code)                                                                                \
    do {                                                                                                               \
        if (!tvtest::DriverServes(code))                                                                               \
            GTEST_SKIP() << "the driver has no command " #code;                                                        \
    } while (0)

} // namespace tvtest
