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
// The trigger control register of Cardbus and USB cards (0x14C). Inputs (the line, the software
// pulse and timer) give trigger records; the other conditions drive the trigger output.
namespace Trigger {
inline constexpr uint32_t RisingEdge = 1u << 0; // the input line triggers on its rising edge, else on its falling one
inline constexpr uint32_t LineIn = 1u << 1;
// Our choice for the output the trigger command selects with value 4: it repeats each software pulse.
inline constexpr uint32_t OutOnSoftwarePulse = 1u << 2;
inline constexpr uint32_t SoftwarePulse = 1u << 3, SoftwareTimer = 1u << 4;
// Output conditions from the bus; the cycle and the slots are those of the trigger configuration.
inline constexpr uint32_t OutOnCycle = 1u << 6, OutOnSlotA = 1u << 7, OutOnSlotB = 1u << 8;
inline constexpr uint32_t OutOnCycleSlotA = 1u << 9, OutOnCycleSlotB = 1u << 10;
inline constexpr uint32_t OutOnEveryCycle = 1u << 16, OutOnAnyError = 1u << 17, OutOnStartupCompleted = 1u << 18,
                          OutOnDynamicStart = 1u << 19;
// Output on one E-Ray error flag (EIR bit), bits 20-31 in this order: SFBM, SFO, CCF, SBVA, PERR, EDA,
// LTVA, TABA, EDB, LTVB, TABB, SBVB. The slot boundary violations have no EIR flag (they are
// aggregated channel status), so in the model nothing drives bits 23 and 31.
inline constexpr uint32_t kErrorFlagOf[12] = {1u << 2,  1u << 3,  1u << 4,  0,        1u << 6,  1u << 16,
                                              1u << 17, 1u << 18, 1u << 24, 1u << 25, 1u << 26, 0};
inline constexpr uint32_t OutOnFirstError = 1u << 20;
// The EIR flags that count as an error detected on the bus (the host-side flags CNA, IIBA, IOBA,
// MHF, RFO, PEMC do not).
inline constexpr uint32_t kBusErrorFlags = 0x0707005C;
// Conditions the trigger records carry.
inline constexpr uint32_t ConditionLineIn = 2, ConditionSoftware = 8, ConditionTimer = 16;
inline constexpr uint32_t ConditionLineInWithLine = 256; // PMC cards: the record names its line
// The edge word of a line-in record.
inline constexpr uint32_t EdgeFalling = 0, EdgeRising = 1;
} // namespace Trigger
// The trigger configuration register of Cardbus and USB cards (0x148).
namespace TriggerConfigBits {
inline constexpr uint32_t Cycle = 0x3Fu << 1, SlotA = 0x7FFu << 8, SlotB = 0x7FFu << 21;
}
// The trigger line registers of PMC cards (0x70 line 1, 0x78 line 2): an input or one output condition.
namespace TriggerLineBits {
inline constexpr uint32_t Polarity = 1u << 0;
inline constexpr uint32_t Controller = 3u << 2; // FlexRay controller of the output conditions
inline constexpr uint32_t Input = 1u << 8;
inline constexpr uint32_t OutOnErrorDetected = 1u << 16, OutOnStartupCompleted = 1u << 17, OutOnCycleStart = 1u << 20;
// Firmware (bits 8-23 of the version) from which a set polarity bit means the rising edge; older
// firmware triggers on the falling edge when it is set.
inline constexpr uint32_t kRisingWhenSetFrom = 0x103;
} // namespace TriggerLineBits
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
// Cause kind 1 of FlexRay controller n: the card saw the controller's protocol state change while
// it captures that controller (our choice of source; the status record of the change is in the ring).
inline constexpr uint32_t StateChange[4] = {1u << 29, 1u << 21, 1u << 30, 1u << 25};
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

    // The trigger registers: Cardbus and USB cards have the control and configuration pair, PMC
    // cards a register per line. On a card without them they only store what is written.
    bool hasTriggerControl() const;
    uint32_t triggerControl() const { return triggerControl_; }
    uint32_t triggerConfig() const { return stored(CardReg::TriggerConfig); }
    uint32_t triggerLine(uint32_t line) const
    {
        return stored(line == 1 ? CardReg::TriggerLine1 : CardReg::TriggerLine2);
    }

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
    uint32_t stored(uint32_t offset) const;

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
