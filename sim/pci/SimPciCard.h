#pragma once

#include "platform/Clock.h"
#include "sim/pci/BusMemory.h"
#include "sim/pci/DmaEngine.h"
#include "sim/pci/PciCardProfile.h"
#include "sim/pci/PciConfigSpace.h"
#include "sim/card/RecordEncoder.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace sim::pci {

// A register block of the card model behind a window: an E-Ray, a D_CAN, or the flash interface.
class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // A read without side effects (no access log entry, no busy countdown), for the card's own
    // wiring such as the timer interrupt mirrored into the cause register.
    virtual uint32_t peek(uint32_t offset) { return read(offset); }
};

enum class PowerState { D0 = 0, D1 = 1, D2 = 2, D3 = 3 };

// One simulated PCI-family card as the bus sees it: configuration space, the card registers in
// window 0, the controller blocks of the card model in window 1, two plain memory windows, the
// receive DMA engine and a level-triggered interrupt line.
//
// Thread-safe: the kernel's interrupt and command paths and the card model's record sources may
// call from different threads. The interrupt line and the controller blocks are driven outside
// the card's lock, so an interrupt routine run from setLevel, or a controller that reports a
// record while it is written, may call back into the card.
class SimPciCard {
public:
    // Card registers in window 0 other than the receive path's (see DmaEngine).
    enum Register : uint32_t {
        RegIdentification = 0x000,
        RegFirmware = 0x004,
        RegSecondVersion = 0x008,
        RegSerialLow = 0x018,
        RegSerialHigh = 0x01C,
        RegUserCardId = 0x020,
        RegOldCounts = 0x038,
        RegCounts = 0x040,
        RegFeatures = 0x054,
        RegCounts2 = 0x058,
        RegFeatures2 = 0x06C,
        RegTriggerLine1 = 0x070,
        RegTriggerLine2 = 0x078,
        RegPassive = 0x0D4,
        RegCanPresent = 0x0D8,
        RegTermination = 0x10C,
        RegCause1 = 0x114,
        RegEnable = 0x11C,
        RegHostTimeLow = 0x120,
        RegHostTimeHigh = 0x124,
        RegTimeStamp = 0x140,
        RegControllerControl = 0x144,
        RegTriggerConfig = 0x148,
        RegTriggerControl = 0x14C,
        RegTimerPeriod = 0x154,
        RegNotification = 0x170,
        RegTransceiver = 0x17C,
        RegTimeStamp64High = 0x700,
        RegTimeStamp64Low = 0x704,
        RegTimeStampSource = 0x710,
    };
    struct Cause1 {
        static constexpr uint32_t Handled = 0xFFFF0008; // what the host's interrupt routine looks at
        static constexpr uint32_t AckMask = 0x0000FFF7; // acknowledge strobes written back with the causes
        static constexpr std::array<uint32_t, 4> Timer{1u << 31, 1u << 3, 1u << 24, 1u << 20};
    };
    struct Enable {
        static constexpr uint32_t TimerPackets = 1u << 28;
        static constexpr std::array<uint32_t, 4> Reception{1u << 29, 1u << 30, 1u << 18, 1u << 19};
        static constexpr std::array<uint32_t, 4> ControllerTimer{1u << 15, 1u << 14, 1u << 16, 1u << 17};
    };
    struct ControllerControl {
        static constexpr uint32_t Stored = 0x0FFF; // FlexRay select 0-3, CAN enables 4-11
        static constexpr uint32_t ResetTimeStamp = 1u << 15;
    };
    struct TriggerControl {
        static constexpr uint32_t Strobe = 1u << 3;
        static constexpr uint32_t TimerMode = 1u << 4;
    };
    struct Notification {
        static constexpr uint32_t Enable = 1u << 31;
        static constexpr uint32_t PeriodMask = 0xFFFF; // milliseconds
    };
    static constexpr uint32_t kTimerPeriodMask = 0xFFFFFF; // microseconds
    static constexpr uint32_t kFlexRayBlock = 0x4000;
    static constexpr uint32_t kCanBlock = 0x2000;
    static constexpr uint32_t kSirOffset = 0x24;
    static constexpr uint32_t kSirTimer0 = 1u << 8;
    static constexpr uint32_t kAllOnes = 0xFFFFFFFF;

    struct Options {
        // Directory where the user card id persists; empty keeps it in memory only.
        std::string stateDirectory;
        FaultHandler onFault; // default: abort with the message
    };

    SimPciCard(PciCardProfile profile, platform::Clock& clock, BusMemory& memory, Options options = {});
    SimPciCard(const SimPciCard&) = delete;
    SimPciCard& operator=(const SimPciCard&) = delete;

    const PciCardProfile& profile() const { return profile_; }

    // Wiring, before the bus starts the card.
    void connectInterrupt(InterruptLine* line);
    void attachFlexRay(int index, RegisterBlock* block);
    void attachCan(int index, RegisterBlock* block);
    // Flash interfaces (0x160-0x16C, 0x900-0x98C) and image table (0xA00-0xBFC), window 0 offsets.
    void attachFlash(RegisterBlock* flash);

    // Bus side.
    uint32_t configRead(uint32_t offset);
    void configWrite(uint32_t offset, uint32_t value, uint32_t byteEnables = 0xF);
    void assignResources(const std::array<uint32_t, 4>& baseAddresses, uint8_t interruptLine);
    uint32_t readRegister(int bar, uint32_t offset);
    void writeRegister(int bar, uint32_t offset, uint32_t value);
    void setPowerState(PowerState state);
    PowerState powerState() const;
    // The card is pulled out: everything reads all ones, writes vanish, DMA stops. A Cardbus
    // bridge interrupts once, until the host acknowledges the bridge (0x68 bit 15).
    void surpriseRemove();
    bool present() const;
    bool interruptAsserted() const;

    // Runs what is due by the clock (timer and notification records) and re-evaluates the
    // interrupt line. Register accesses do this too.
    void service();

    // Model time of the card's next own record (timer packet, notification); UINT64_MAX for none.
    uint64_t nextDueNs() const;

    // Card model side.
    bool submitRecord(std::span<const uint32_t> words);
    bool flexRayReceptionEnabled(int index) const;
    bool recordsVersion2() const;
    uint32_t timeStampUs() const;
    uint32_t timeStampAtUs(uint64_t modelTimeNs) const;

    // Test hooks and fault injection.
    void raiseCause1(uint32_t mask);
    std::vector<uint32_t> cause1Acknowledges() const; // low strobe bits of every cause-1 write
    void injectConfigLossOnWake(bool on);
    void injectStuckTermination(uint32_t mask, uint32_t values);
    DmaEngine& dma() { return dma_; } // injections only; take no lock-free paths in threaded use
    uint64_t recordsDropped() const;

private:
    uint32_t readCard(uint32_t offset);
    void writeCard(uint32_t offset, uint32_t value);
    RegisterBlock* controllerAt(uint32_t offset, uint32_t& blockOffset) const;
    uint32_t cause1() const;
    bool interruptCondition() const;
    bool mmioReachable() const;
    void updateBusMaster();
    void runDue(uint64_t nowNs);
    void emitTrigger(uint32_t condition, uint64_t atNs);
    void emitNotification(uint64_t atNs);
    template <class Record>
    void emit(const Record& r);
    uint32_t timeStampAt(uint64_t ns) const;
    uint64_t hostTime() const { return uint64_t(hostTimeHigh_) << 32 | hostTimeLow_; }
    void armTimerPackets(uint64_t nowNs);
    void armNotification(uint64_t nowNs);
    void loadUserCardId();
    void storeUserCardId();
    void publishLine();

    const PciCardProfile profile_;
    platform::Clock& clock_;
    Options options_;
    DmaEngine dma_;
    PciConfigSpace config_;

    mutable std::mutex mutex_;
    std::recursive_mutex lineMutex_; // orders line changes; an interrupt routine may nest
    InterruptLine* line_ = nullptr;
    bool lineLevel_ = false;

    std::array<RegisterBlock*, 4> flexRay_{};
    std::array<RegisterBlock*, 8> can_{};
    RegisterBlock* flash_ = nullptr;

    std::vector<uint32_t> bar0_; // plain storage behind registers without behaviour
    std::vector<uint32_t> bar2_;
    std::vector<uint32_t> bar3_;

    PowerState power_ = PowerState::D0;
    bool present_ = true;
    bool configLossOnWake_ = false;
    bool removalReported_ = false; // Cardbus bridge: removal interrupt until acknowledged

    uint32_t userCardId_ = 0;
    uint32_t cause1Latched_ = 0;
    std::vector<uint32_t> cause1Acks_;
    uint32_t enable_ = 0;
    uint32_t hostTimeLow_ = 0;
    uint32_t hostTimeHigh_ = 0;
    uint64_t timeStampBaseNs_ = 0;
    uint32_t controllerControl_ = 0;
    uint32_t triggerControl_ = 0;
    uint32_t timerPeriod_ = 0;
    uint32_t notification_ = 0;
    uint32_t termination_ = 0;
    uint32_t stuckTerminationMask_ = 0;
    uint32_t stuckTerminationValues_ = 0;

    uint64_t nextTimerPacketNs_ = 0; // 0 = not armed
    uint64_t nextNotificationNs_ = 0;
    uint32_t triggerCounter_ = 0;
    uint32_t notificationCounter_ = 0;
    sim::RecordEncoder encoder_{sim::RecordLayout::PciV1};
};

} // namespace sim::pci
