/*
 * Lets a test follow what is done to a card and its controllers through one shared call log.
 * Stopping a controller goes through FakeMonitoring, which logs the stop, clears the running state
 * and picks the answer; closing the card logs into the same list, so the order of stops and close
 * can be checked. The results of open, init and close are static and apply to all fake cards until
 * they are set again. A card has no idle controllers until AddControllers is called.
 */
#pragma once

// A card object without hardware for the card table's tests: every operation answers 0, and the
// open, init and close results and the monitoring states are set by the test.

#include "cardapi/cards/CardBase.h"
#include "cardapi/controllers/BoschERayMessageBufferManager.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/tests/StubControllers.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tvb::test {

// What the fake controllers were asked to do, in order ("FlexRay stop 1", "card close").
class CallLog {
public:
    // The list is shared by the whole process, so calls made on several threads are put in one
    // order by the mutex.
    static void Add(std::string call)
    {
        std::lock_guard lock(Mutex());
        Calls().push_back(std::move(call));
    }
    // Hands over the calls so far and leaves the list empty under one lock, so a call added
    // meanwhile lands either in this result or in the next one. Calling it at the start of a test
    // drops what earlier tests left behind.
    static std::vector<std::string> Take()
    {
        std::lock_guard lock(Mutex());
        return std::exchange(Calls(), {});
    }

private:
    static std::mutex& Mutex()
    {
        // Function-local statics are made on first use, which C++ guards against concurrent first
        // calls, so the log works whichever thread or static object uses it first.
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
};

// Monitoring state and stop answers of a fake controller, per controller index.
struct FakeMonitoring {
    std::map<uint32_t, bool> running;
    // An index without an entry stops with 0. An entry is not used up by a stop and answers later
    // ones too.
    std::map<uint32_t, tvErrorValue> stopResult;

    // Looks the index up without operator[], which would insert an entry and cannot be used in a
    // const method. An index never started counts as stopped.
    bool IsRunning(uint32_t cc) const { return running.contains(cc) && running.at(cc); }
    tvErrorValue Stop(const char* bus, uint32_t cc)
    {
        CallLog::Add(std::string(bus) + " stop " + std::to_string(cc));
        // The state is cleared even when the configured answer is an error: with stopResult[1] =
        // 5, Stop("CAN", 1) logs "CAN stop 1", returns 5, and IsRunning(1) is false afterwards.
        running[cc] = false;
        return stopResult.contains(cc) ? stopResult.at(cc) : 0;
    }
};

// FlexRay and CAN controller objects whose operations answer 0 and do nothing but keep their
// monitoring state (and, for FlexRay, a buffer manager per index, which open's reset of the
// buffers needs).
class IdleFlexRay : public tvtest::NullFlexRay {
public:
    IdleFlexRay() : NullFlexRay(uint64_t(0)) {}
    FakeMonitoring monitoring;
    std::map<uint32_t, std::unique_ptr<MessageBufferManager>> managers;

    bool IsMonitoringStarted(uint32_t cc) override { return monitoring.IsRunning(cc); }
    tvErrorValue MonitoringStop(uint32_t cc) override { return monitoring.Stop("FlexRay", cc); }
    tvErrorValue MonitoringStart(uint32_t cc, int32_t, bool, bool, bool, bool) override
    {
        // A start changes the state but is not logged, so a test sees it through
        // IsMonitoringStarted.
        monitoring.running[cc] = true;
        return 0;
    }
    MessageBufferManager* GetMessageBufferManager(uint32_t cc) override
    {
        // Creates the manager on the first request for an index and returns the same one from then
        // on, so buffers added through one call are seen by the next. The map keeps ownership; the
        // pointer is valid as long as this controller is.
        auto& manager = managers[cc];
        if (!manager)
            manager = std::make_unique<BoschERay::MessageBufferManager>(GetTracer());
        return manager.get();
    }
};

// The CAN counterpart of IdleFlexRay, with the same monitoring rules but no buffer managers. Its
// stops carry the prefix "CAN", which tells them apart in the common log.
class IdleCan : public tvtest::NullCAN {
public:
    IdleCan() : NullCAN(uint64_t(0)) {}
    FakeMonitoring monitoring;

    bool IsMonitoringStarted(uint32_t cc) override { return monitoring.IsRunning(cc); }
    tvErrorValue MonitoringStop(uint32_t cc) override { return monitoring.Stop("CAN", cc); }
    tvErrorValue MonitoringStart(uint32_t cc, bool, uint32_t) override
    {
        monitoring.running[cc] = true;
        return 0;
    }
};

class FakeCard : public CardBase {
public:
    explicit FakeCard(const CardDescriptor& descriptor) : CardBase(descriptor) { ++Alive; }
    ~FakeCard() override { --Alive; }

    tvErrorValue Open(const std::string& path, tvCardInfo*, bool keepIfInUse) override
    {
        // The arguments are recorded before the result is given, so a test can check them for an
        // open that fails as well.
        OpenedPath = path;
        KeptIfInUse = keepIfInUse;
        return OpenResult;
    }
    tvErrorValue Init() override
    {
        // Sets the base class's Initialised mark from the result: a nonzero InitResult gives a
        // card that exists but counts as not initialised.
        Initialised = InitResult == 0 ? 1 : 0;
        return InitResult;
    }
    tvErrorValue Close() override
    {
        // Counted and logged whatever CloseResult says, so a close that reports an error still
        // shows up.
        ++Closed;
        CallLog::Add("card close");
        return CloseResult;
    }
    // Fixed at false and not connected to the controllers, whose own state is in their
    // FakeMonitoring.
    bool IsMonitoringStarted(uint32_t, uint32_t) override { return false; }

    // The operations from here to SetEventHandle do not write their out parameters, so a caller
    // sees the values it put there. Receive, for example, leaves a list pointer set to null as
    // null, which reads as no packets.
    tvErrorValue Trigger(bool, const tvTriggerCommand&) override { return 0; }
    tvErrorValue SetTrigger(const tvTriggerConfigurationEx&) override { return 0; }
    tvErrorValue SetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool) override { return 0; }
    tvErrorValue SetBusTermination(uint32_t, uint32_t, bool) override { return 0; }
    tvErrorValue GetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool*) override { return 0; }
    tvErrorValue GetBusTermination(uint32_t, uint32_t, bool*) override { return 0; }
    tvErrorValue FWGetImageInfo(uint32_t, tvFWImageInfo*) override { return 0; }
    tvErrorValue FWSelectImage(uint32_t) override { return 0; }
    tvErrorValue GetCurrentTimeStamp(uint32_t*, uint64_t*) override { return 0; }
    tvErrorValue GetCurrentHighResTimeStamp(uint64_t*, uint64_t*) override { return 0; }
    tvErrorValue CheckVersion() override { return 0; }
    tvErrorValue SetCcIndex(int32_t) override { return 0; }
    tvErrorValue GetFRCcIndex(int32_t*) override { return 0; }
    tvErrorValue SetTimer(bool, uint32_t) override { return 0; }
    tvErrorValue ResetTimestamp() override { return 0; }
    tvErrorValue NotificationPacket(bool, uint32_t) override { return 0; }
    tvErrorValue GetInfoTarvic(tvCardInfo*, platform::Device*) override { return 0; }
    tvErrorValue MemoryAccess(const MemoryAccessRecord&, void*, const void*, void*) override { return 0; }
    tvErrorValue GetAllMemorySizes(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override
    {
        return 0;
    }
    bool IsEventTypeSupported(int32_t, bool) override { return false; }
    tvErrorValue Receive(tvPacket**) override { return 0; }
    tvErrorValue ReconfigureStart() override { return 0; }
    tvErrorValue ReconfigureStartV2(uint32_t) override { return 0; }
    tvErrorValue ReconfigureStop() override { return 0; }
    tvErrorValue ReconfigureRead(uint32_t, uint32_t*) override { return 0; }
    tvErrorValue ReconfigureReadV2(uint32_t, uint32_t*, uint32_t) override { return 0; }
    tvErrorValue ReconfigureReadV3(uint32_t, uint8_t*, uint32_t) override { return 0; }
    tvErrorValue ReconfigureWrite(uint32_t, uint32_t) override { return 0; }
    tvErrorValue ReconfigureWriteV2(uint32_t, const uint8_t*, uint32_t) override { return 0; }
    tvErrorValue SetUserDefinedCardId(uint32_t) override { return 0; }
    tvErrorValue GetUserDefinedCardId(uint32_t*) override { return 0; }
    tvErrorValue GetNumberCcs(uint8_t*) override { return 0; }
    tvErrorValue SetContinueOnPacketOverflow(bool) override { return 0; }
    tvErrorValue SetReceiveBufferLevelNotification(bool, uint32_t) override { return 0; }
    tvErrorValue ConfigureTarvicTimeStamp(const tvTimeStampConfiguration&) override { return 0; }
    tvErrorValue SetEventHandle(uint32_t, uint64_t, int32_t) override { return 0; }

    // Results the next card made answers with.
    static inline tvErrorValue OpenResult = 0;
    // Read at the moment Init is called, so a change also reaches cards that already exist. It
    // outlives the test that set it; AnswerSuccess puts all three results back to 0.
    static inline tvErrorValue InitResult = 0;
    static inline tvErrorValue CloseResult = 0;
    static void AnswerSuccess() { OpenResult = InitResult = CloseResult = 0; }
    // Goes up in the constructor and down in the destructor, so a test can tell whether a card
    // object has been destroyed and not just closed.
    static inline std::atomic<int> Alive{0};
    // Adds up the closes of all fake cards and is not reset by AnswerSuccess, so compare it with a
    // value taken earlier.
    static inline std::atomic<int> Closed{0};

    // Gives the card its FlexRay and CAN controller objects.
    void AddControllers()
    {
        FlexRay = std::make_unique<IdleFlexRay>();
        CAN = std::make_unique<IdleCan>();
    }
    // The casts are unchecked. They hold after AddControllers, but not for a derived card that
    // installs another controller type, such as FlexRayFakeCard with its FakeFlexRay.
    IdleFlexRay& FlexRayController() { return static_cast<IdleFlexRay&>(*FlexRay); }
    IdleCan& CanController() { return static_cast<IdleCan&>(*CAN); }

    std::string OpenedPath;
    bool KeptIfInUse = false;
    // Hands the card back as the system would.
    void TakeAway(uint32_t reason) { Release->cleanUpSpecificCommonHelper(this, reason); }
    // The release the table gave the card; it outlives the card, as a watch thread relies on.
    CardRelease* GetRelease() const { return Release; }
};

} // namespace tvb::test
