#pragma once

#include "platform/Clock.h"
#include "sim/card/CanBus.h"
#include "sim/card/DCanController.h"
#include "sim/card/Flash.h"
#include "sim/card/FlexRayBus.h"
#include "sim/card/FlexRayControllerBlock.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/ImageTable.h"
#include "sim/card/RecordEncoder.h"
#include "sim/card/Scheduler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// The two register windows of a card: card registers (BAR0 of a PCI card, space 1 of the USB
// transport) and the controller window (BAR1, space 2).
enum class Space : uint32_t { Card = 1, Controllers = 2 };

// Card registers the model implements (besides the flash interfaces and the image table).
namespace CardReg {
enum Register : uint32_t {
    Identification = 0x00,
    FirmwareVersion = 0x04,
    HardwareVersion = 0x08,
    SerialLow = 0x18,
    SerialHigh = 0x1C,
    UserCardId = 0x20,
    CountsOld = 0x38,
    Counts1 = 0x40,
    Features1 = 0x54,
    Counts2 = 0x58,
    Features2 = 0x6C,
    TriggerLine1 = 0x70,
    TriggerLine2 = 0x78,
    PassiveMode = 0xD4, // bit i: FlexRay controller i asynchronous/passive
    CanPresent = 0xD8,
    ReceiveControl = 0x100, // GIDX on USB cards
    ReceiveControl2 = 0x104,
    Termination = 0x10C,
    Cause1 = 0x114,
    Enable = 0x11C,
    HostTimeLow = 0x120,
    HostTimeHigh = 0x124,
    TimeStamp = 0x140,
    Strobes = 0x144,
    TriggerConfig = 0x148,
    TriggerControl = 0x14C,
    TimerPeriod = 0x154,
    Notification = 0x170,
    Transceiver = 0x17C,
    TimeStampHigh = 0x700,
    TimeStampLow = 0x704,
    TimeStampSource = 0x710,
};
// The receive control register of a PCI card.
namespace Receive {
inline constexpr uint32_t Continue = 1u << 31; // go on writing records after an overflow
inline constexpr uint32_t Reset = 1u << 30;    // strobe: reset the receive path
inline constexpr uint32_t Bit28 = 1u << 28;    // kept as written; nothing in the card acts on it
inline constexpr uint32_t Version2 = 1u << 27; // records in the layout of interface version 2
inline constexpr uint32_t PendingMask = 0x1FFFFF;
} // namespace Receive
// GIDX, the USB card's firmware control word at the receive control register's offset.
namespace Gidx {
inline constexpr uint32_t Continue = 1u << 31, FirmwareReset = 1u << 30;
inline constexpr uint32_t Start = 1u << 27; // the firmware streams records
} // namespace Gidx
// Both cards keep the same bits of the word.
static_assert(Receive::Continue == Gidx::Continue && Receive::Version2 == Gidx::Start);
inline constexpr uint32_t kReceiveControlKept = Receive::Continue | Receive::Bit28 | Receive::Version2;
namespace Counts {
inline constexpr uint32_t FlexRay = 0xF, Can = 0xFu << 4, SelfSync = 0xFu << 8;
}
namespace CountsOldBits {
inline constexpr uint32_t FlexRay = 0xF, Can = 0xFu << 8;
}
namespace Strobe {
inline constexpr uint32_t FlexRay = 0xF, Can = 0xFF0, TimeStampReset = 0x8000; // bit n: reset controller n
}
namespace TimerPeriodBits {
inline constexpr uint32_t Period = 0xFFFFFF; // µs; all ones stops the timer packets
}
namespace Trigger {
inline constexpr uint32_t SoftwarePulse = 1u << 3, SoftwareTimer = 1u << 4;
}
namespace EnableBits {
inline constexpr uint32_t TimerPackets = 1u << 28;
inline constexpr uint32_t FlexRayReception[4] = {1u << 29, 1u << 30, 1u << 18, 1u << 19};
inline constexpr uint32_t FlexRayTimer[4] = {1u << 15, 1u << 14, 1u << 16, 1u << 17};
} // namespace EnableBits
namespace Cause1Bits {
inline constexpr uint32_t Timer0[4] = {1u << 31, 1u << 3, 1u << 24, 1u << 20};
inline constexpr uint32_t Line = 0xFFFF0008; // causes that assert the interrupt line
inline constexpr uint32_t Acknowledges = 0xFFF7; // strobes the driver writes with the causes it takes
} // namespace Cause1Bits
namespace NotificationBits {
inline constexpr uint32_t Enable = 1u << 31, PeriodMask = 0xFFFF;
}
} // namespace CardReg

// One register access, for tests that check sequences.
struct RegisterAccess {
    Space space;
    uint32_t offset;
    uint32_t value;
    bool write;
    uint64_t timeNs;
};

// A card register range that a bridge (the simulated PCI card) serves itself, such as its DMA engine.
class CardRegisterOverride {
public:
    virtual ~CardRegisterOverride() = default;
    virtual std::optional<uint32_t> read(uint32_t offset) = 0;
    virtual bool write(uint32_t offset, uint32_t value) = 0;
};

// Options that are not part of the description.
struct SimCardOptions {
    bool persist = true;        // keep flash, image selection and user card id in the state folder
    std::string stateFolder;    // empty: simulationStateFolder()
};

// One simulated card: card registers, flash and image table, FlexRay and CAN controllers with
// their buses, and the card words it produces. All calls are serialised by the card's own lock;
// the model runs its due events up to the clock's time before every access (pump).
class SimCard {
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

    // Runs the model up to the clock's time, or up to t.
    void pump();
    void advanceTo(uint64_t tNs);
    uint64_t now() const;

    void setRecordSink(RecordSink* sink);
    void setRegisterOverride(CardRegisterOverride* handler);
    // Called whenever the interrupt line's state may have changed.
    void setInterruptListener(std::function<void(bool asserted)> listener);
    // Called when the receive path is reset through the receive control register.
    void setReceiveResetListener(std::function<void()> listener);
    RecordLayout recordLayout() const;
    bool interruptAsserted() const;
    uint32_t cause1() const;

    // Parts, for bridges and tests.
    uint32_t flexrayCount() const { return static_cast<uint32_t>(frBlocks_.size()); }
    uint32_t canCount() const { return static_cast<uint32_t>(canControllers_.size()); }
    FlexRayControllerBlock& flexray(uint32_t index) { return *frBlocks_.at(index); }
    DCanController& can(uint32_t index) { return *canControllers_.at(index); }
    FlexRayBus& flexrayBus(uint32_t index) { return *frBuses_.at(index); }
    CanBus& canBus(uint32_t index) { return *canBuses_.at(index); }
    Flash& flash() { return *flash_; }
    ImageTable& imageTable() { return *imageTable_; }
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
    void injectCanFrame(uint32_t controller, const CanFrame& frame);
    // Words handed to the record sink unchanged (malformed or unknown records).
    void injectRawRecord(std::span<const uint32_t> words);
    void injectFlexRayError(uint32_t controller, const ErrorRecord& record);
    void setCanErrorState(uint32_t controller, uint32_t tec, uint32_t rec, uint32_t stateBits, uint32_t errorType);
    void raiseCause1(uint32_t mask);
    std::vector<uint32_t> cause1Acknowledges() const;
    void setPartnerPresent(bool present);
    // A removed or sleeping card reads all ones, drops writes and produces nothing.
    void setRemoved(bool removed);
    void setStandby(bool standby);
    bool present() const { return !removed_ && !standby_; }
    // Switches the card off and on: the selected image starts, every register resets.
    void powerCycle();

private:
    uint32_t readCard(uint32_t offset);
    void writeCard(uint32_t offset, uint32_t value);
    uint32_t canBase() const;
    uint32_t readControllers(uint32_t offset);
    void writeControllers(uint32_t offset, uint32_t value);
    bool countAccess();
    void logAccess(Space space, uint32_t offset, uint32_t value, bool write);

    void buildParts();
    void resetRegisters();
    void loadState();
    void saveState() const;
    void seedImages();
    uint32_t timestampUs() const;
    uint64_t timestamp64Us() const;
    bool frReceptionSwitchedOn(uint32_t controller) const;
    bool frReceptionEnabled(uint32_t controller) const;
    bool canReceptionEnabled(uint32_t controller) const;
    void emit(std::span<const uint32_t> words);
    void onFlexRayEvent(uint32_t controller, const FlexRayBusEvent& event);
    void onCycle(uint32_t controller, uint32_t cycle);
    void onCanEvent(uint32_t controller, const CanBusEvent& event);
    void onPocChange(uint32_t controller, Poc from, Poc to);
    void softwareTrigger(uint32_t condition);
    void scheduleNotification();
    void scheduleTimerPackets();
    void updateInterrupt();

    CardDescription description_;
    const platform::Clock& clock_;
    SimCardOptions options_;
    mutable std::recursive_mutex mutex_;
    Scheduler scheduler_;
    RecordEncoder encoder_;
    RecordSink* sink_ = nullptr;
    CardRegisterOverride* override_ = nullptr;
    std::function<void(bool)> interruptListener_;
    std::function<void()> receiveResetListener_;
    bool lastInterrupt_ = false;

    std::unique_ptr<Flash> flash_;
    std::unique_ptr<ImageTable> imageTable_;
    std::vector<std::unique_ptr<FlexRayControllerBlock>> frBlocks_;
    std::vector<std::unique_ptr<FlexRayBus>> frBuses_;
    std::vector<std::unique_ptr<DCanController>> canControllers_;
    std::vector<std::unique_ptr<CanBus>> canBuses_;

    // Card registers.
    std::map<uint32_t, uint32_t> plain_; // storage for registers without behaviour
    uint32_t userCardId_ = 0;
    uint32_t runningSlot_ = 0;
    uint32_t firmwareVersion_ = 0;
    uint32_t receiveControl_ = 0, enable_ = 0, cause1_ = 0, notification_ = 0, triggerControl_ = 0;
    uint32_t timerPeriod_ = 0xFFFFFF, passive_ = 0;
    uint64_t timestampBaseNs_ = 0;
    uint32_t triggerCounter_ = 0, notificationCounter_ = 0;
    Scheduler::EventId notificationEvent_ = 0, timerPacketEvent_ = 0;
    std::vector<uint32_t> cause1Acks_;

    // Hooks.
    bool logAccesses_ = false;
    std::vector<RegisterAccess> accessLog_;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> scripted_;
    uint64_t accesses_ = 0;
    uint64_t failAt_ = 0;
    bool removed_ = false, standby_ = false;
};

} // namespace sim
