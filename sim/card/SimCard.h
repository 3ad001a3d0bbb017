#pragma once

#include "platform/Clock.h"
#include "sim/card/CanReadout.h"
#include "sim/card/CardParts.h"
#include "sim/card/CardPersistence.h"
#include "sim/card/CardRegisterFile.h"
#include "sim/card/FaultInjector.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/RecordProducer.h"
#include "sim/card/Scheduler.h"
#include "sim/card/TriggerUnit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// A card register range that a bridge (the simulated PCI card) serves itself, such as its DMA engine.
class CardRegisterOverride {
public:
    virtual ~CardRegisterOverride() = default;
    virtual std::optional<uint32_t> read(uint32_t offset) = 0;
    virtual bool write(uint32_t offset, uint32_t value) = 0;
};

// One simulated card: card registers, flash and image table, FlexRay and CAN controllers with
// their buses, and the card words it produces. It routes the two register windows to its parts and
// composes the register file, the record production, the fault injection and the persistence.
// All calls are serialised by the card's own lock; the model runs its due events up to the
// clock's time before every access (pump).
class SimCard : private CardRegisterEvents {
public:
    SimCard(const CardDescription& description, const platform::Clock& clock, SimCardOptions options = {});
    ~SimCard();
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    const CardDescription& description() const { return description_; }

    // Register access; false when an injected transport failure hits this access.
    bool read(Space space, uint32_t offset, uint32_t& value);
    bool write(Space space, uint32_t offset, uint32_t value);
    // Convenience for tests: the value, or 0xFFFFFFFF on failure.
    uint32_t read(Space space, uint32_t offset);

    // Runs the model up to the clock's time (at most maxCatchUpNs of it at once), or up to t.
    void pump();
    void advanceTo(uint64_t tNs);
    uint64_t now() const;
    // The clock's time as the model counts it: less the time it skipped.
    uint64_t clockNow() const { return clock_.nowNs() - skippedNs_.load(std::memory_order_acquire); }
    // How far the model fell behind its clock since the last look: the largest backlog one
    // catch-up met, and the time skipped because it exceeded maxCatchUpNs. A look resets both.
    struct Lag {
        uint64_t worstNs = 0;
        uint64_t skippedNs = 0;
    };
    Lag lagSinceLastLook();

    void setRecordSink(RecordSink* sink);
    void setRegisterOverride(CardRegisterOverride* handler);
    // Called whenever the interrupt line's state may have changed.
    void setInterruptListener(std::function<void(bool asserted)> listener);
    // Called when the receive path is reset through the receive control register.
    void setReceiveResetListener(std::function<void()> listener);
    RecordLayout recordLayout() const;
    // The card's time stamp at the model's time (the time stamp a record made now carries).
    uint32_t timestampUs() const;
    bool interruptAsserted() const;
    uint32_t cause1() const;

    // Parts, for bridges and tests.
    uint32_t flexrayCount() const { return static_cast<uint32_t>(parts_.flexray.size()); }
    uint32_t canCount() const { return static_cast<uint32_t>(parts_.can.size()); }
    FlexRayControllerBlock& flexray(uint32_t index) { return *parts_.flexray.at(index); }
    DCanController& can(uint32_t index) { return *parts_.can.at(index); }
    FlexRayBus& flexrayBus(uint32_t index) { return *parts_.flexrayBuses.at(index); }
    CanBus& canBus(uint32_t index) { return *parts_.canBuses.at(index); }
    Flash& flash() { return *parts_.flash; }
    ImageTable& imageTable() { return *parts_.imageTable; }
    Scheduler& scheduler() { return scheduler_; }
    std::recursive_mutex& mutex() { return mutex_; }

    // Test hooks.
    void enableAccessLog(bool on);
    std::vector<RegisterAccess> accessLog() const;
    void clearAccessLog();
    // The next reads of a register return these values, one each, before the real value again.
    void scriptReads(Space space, uint32_t offset, std::vector<uint32_t> values);
    // The k-th access from now (1 = the next) fails.
    void failAccessAt(uint64_t k);
    uint64_t accessCount() const;
    void injectFlexRayFrame(uint32_t controller, const FlexRayFrame& frame, uint32_t channels);
    // With an error (DCan::Lec: stuff, form, CRC) the frame fails on the bus as a receive error.
    void injectCanFrame(uint32_t controller, const CanFrame& frame, uint32_t error = 0);
    // Words handed to the record sink unchanged (malformed or unknown records).
    void injectRawRecord(std::span<const uint32_t> words);
    void injectFlexRayError(uint32_t controller, const ErrorRecord& record);
    void setCanErrorState(uint32_t controller, uint32_t tec, uint32_t rec, uint32_t stateBits, uint32_t errorType);
    // The time the firmware takes to read a CAN receive object out (CanReadout::kReadoutNs).
    void setCanReadoutNs(uint64_t ns);
    void raiseCause1(uint32_t mask);
    // A pulse to `level` on trigger input `line` (1-based), as a signal at the card's connector.
    void pulseTriggerInput(uint32_t line, bool level);
    // What the card drove on its trigger outputs, oldest first (at most kTriggerOutputsKept).
    std::vector<TriggerOutput> triggerOutputs() const;
    void clearTriggerOutputs();
    std::vector<uint32_t> cause1Acknowledges() const;
    // Other nodes keep every FlexRay cluster of the card running (two coldstart nodes whose frames
    // the test does not see).
    void setPartnerPresent(bool present);
    // Requests the hardware ignored (see Violations); tests of a register sequence assert none.
    std::vector<Violation> violations() const;
    void clearViolations();
    // A removed or sleeping card reads all ones, drops writes and produces nothing.
    void setRemoved(bool removed);
    void setStandby(bool standby);
    bool present() const { return faults_.present(); }
    // Switches the card off and on: the selected image starts, every register resets.
    void powerCycle();

private:
    uint32_t readCard(uint32_t offset);
    void writeCard(uint32_t offset, uint32_t value);
    uint32_t canBase() const;
    uint32_t readControllers(uint32_t offset);
    void writeControllers(uint32_t offset, uint32_t value);

    void seedImages();
    void buildParts();
    void saveState() const;
    ImageTable::Reports imageTableReports() const;
    void updateInterrupt();
    // Latches the rising edges of a controller's interrupt lines into cause 1.
    void eRayLinesChanged(uint32_t flexray);
    void eRayStateChanged(uint32_t flexray, Poc from, Poc to);
    // Runs the model up to the clock and past the time the access itself takes.
    void beginAccess(uint64_t costNs);
    // The model time a catch-up runs to now: the clock's, or maxCatchUpNs_ past the model's time
    // when the clock is further ahead, the rest then skipped.
    uint64_t catchUpTarget();

    // CardRegisterEvents
    bool timer0Raised(uint32_t flexray) const override;
    void userCardIdWritten() override { saveState(); }
    void receivePathReset() override;
    void receiveControlWritten() override { records_.layoutChanged(); }
    void controllersReset(uint32_t flexrayMask, uint32_t canMask) override;
    void softwareTriggered(uint32_t condition) override { triggers_.softwareTriggered(condition); }
    void timerPacketsChanged() override { records_.scheduleTimerPackets(); }
    void notificationChanged() override { records_.scheduleNotification(); }

    CardDescription description_;
    const platform::Clock& clock_;
    mutable std::recursive_mutex mutex_;
    // Catching up with the clock, under mutex_ (clockNow() reads the skipped time without it).
    const uint64_t maxCatchUpNs_;
    std::atomic<uint64_t> skippedNs_{0};
    Lag lag_;
    Scheduler scheduler_;
    CardPersistence persistence_;
    FaultInjector faults_;
    Violations violations_;
    CardParts parts_;
    CardRegisterFile registers_;
    RecordProducer records_;
    CanReadout canReadout_;
    TriggerUnit triggers_;
    RegisterAccessCost access_;
    CardRegisterOverride* override_ = nullptr;
    std::function<void(bool)> interruptListener_;
    std::function<void()> receiveResetListener_;
    bool lastInterrupt_ = false;
    std::vector<uint32_t> lastLines_; // interrupt lines of each FlexRay controller
};

} // namespace sim
