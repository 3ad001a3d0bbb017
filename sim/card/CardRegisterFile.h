#pragma once

#include "sim/card/CardRecords.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/Scheduler.h"

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

// The two register windows of a card: card registers (BAR0 of a PCI card, space 1 of the USB
// transport) and the controller window (BAR1, space 2).
enum class Space : uint32_t { Card = 1, Controllers = 2 };
inline constexpr uint32_t kCardWindowBytes = 0x1000;
inline constexpr uint32_t kControllerWindowBytes = 0x10000;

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
inline constexpr uint32_t Period = 0xFFFFFF; // in kTimerPacketUnitNs; all ones stops the timer packets
}
// Units the text leaves to the card (our choices): the timer packet period counts microseconds, the
// notification period milliseconds, so both fields reach from a fine tick to minutes.
inline constexpr uint64_t kTimerPacketUnitNs = 1'000;
inline constexpr uint64_t kNotificationUnitNs = 1'000'000;
namespace Trigger {
inline constexpr uint32_t SoftwarePulse = 1u << 3, SoftwareTimer = 1u << 4;
// Conditions the trigger records carry.
inline constexpr uint32_t ConditionSoftware = 8, ConditionTimer = 16;
} // namespace Trigger
namespace EnableBits {
inline constexpr uint32_t TimerPackets = 1u << 28;
inline constexpr uint32_t FlexRayReception[4] = {1u << 29, 1u << 30, 1u << 18, 1u << 19};
inline constexpr uint32_t FlexRayTimer[4] = {1u << 15, 1u << 14, 1u << 16, 1u << 17};
} // namespace EnableBits
namespace Cause1Bits {
inline constexpr uint32_t Timer0[4] = {1u << 31, 1u << 3, 1u << 24, 1u << 20};
// Interrupt lines 0 and 1 of FlexRay controller n (latched on their rising edge), and the timer packet.
inline constexpr uint32_t Line0[4] = {1u << 26, 1u << 23, 1u << 19, 1u << 17};
inline constexpr uint32_t Line1[4] = {1u << 27, 1u << 22, 1u << 18, 1u << 16};
inline constexpr uint32_t TimerPacket = 1u << 28;
inline constexpr uint32_t Line = 0xFFFF0008;     // causes that assert the interrupt line
inline constexpr uint32_t Acknowledges = 0xFFF7; // strobes the driver writes with the causes it takes
} // namespace Cause1Bits
namespace NotificationBits {
inline constexpr uint32_t Enable = 1u << 31, PeriodMask = 0xFFFF; // period in kNotificationUnitNs
}
} // namespace CardReg

// What writing the card registers sets off in the rest of the card, and what they show of it.
class CardRegisterEvents {
public:
    virtual ~CardRegisterEvents() = default;
    // SIR.TI0 of FlexRay controller n, which cause 1 mirrors while the controller's timer enable is set.
    virtual bool timer0Raised(uint32_t flexray) const = 0;
    virtual void userCardIdWritten() = 0;
    virtual void receivePathReset() = 0;
    virtual void receiveControlWritten() = 0;
    // Bit n of a mask: controller n is reset.
    virtual void controllersReset(uint32_t flexrayMask, uint32_t canMask) = 0;
    virtual void softwareTriggered(uint32_t condition) = 0;
    virtual void timerPacketsChanged() = 0;
    virtual void notificationChanged() = 0;
};

// The card's own registers in the card window, beside the flash interfaces and the image table:
// identity and counts from the description, receive control, enable and cause 1, time stamps,
// triggers, timer packets and the notification, and plain storage for registers without behaviour.
class CardRegisterFile {
public:
    CardRegisterFile(const CardDescription& description, const Scheduler& scheduler, CardRegisterEvents& events);

    // The values after power-on; the user card id and the firmware version are the card's own.
    void reset();
    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);

    uint32_t firmwareVersion() const { return firmwareVersion_; }
    void setFirmwareVersion(uint32_t version) { firmwareVersion_ = version; }
    uint32_t userCardId() const { return userCardId_; }
    void setUserCardId(uint32_t id) { userCardId_ = id; }

    uint32_t enable() const { return enable_; }
    uint32_t timerPeriod() const { return timerPeriod_; }
    uint32_t notification() const { return notification_; }
    // The host time the driver last wrote (0x120/0x124).
    uint64_t hostTime() const;
    uint32_t cause1() const;
    void raiseCause1(uint32_t mask) { cause1_ |= mask; }
    const std::vector<uint32_t>& cause1Acknowledges() const { return cause1Acks_; }
    uint32_t timestampUs() const { return static_cast<uint32_t>(timestamp64Us()); }
    uint64_t timestamp64Us() const;
    uint64_t timestampBaseNs() const { return timestampBaseNs_; }

    // What the driver (PCI) or the firmware start (USB) says of reception, whatever the controller does.
    bool flexrayReceptionOn(uint32_t controller) const;
    bool canReceptionOn() const;
    bool passive(uint32_t flexray) const { return passive_ & (1u << flexray); }
    RecordLayout recordLayout() const;

private:
    const CardDescription& description_;
    const Scheduler& scheduler_;
    CardRegisterEvents& events_;
    std::map<uint32_t, uint32_t> plain_;
    uint32_t userCardId_ = 0;
    uint32_t firmwareVersion_ = 0;
    uint32_t receiveControl_ = 0, enable_ = 0, cause1_ = 0, notification_ = 0, triggerControl_ = 0;
    uint32_t timerPeriod_ = CardReg::TimerPeriodBits::Period, passive_ = 0;
    uint64_t timestampBaseNs_ = 0;
    std::vector<uint32_t> cause1Acks_;
};

} // namespace sim
