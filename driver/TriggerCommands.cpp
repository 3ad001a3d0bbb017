// Trigger lines and bus terminations. Cardbus cards drive their trigger lines through a control
// and a configuration register; PMC cards have one register per line and a termination register.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"

#include "driver/kernel/Runtime.h"
#include "protocol/CardModels.h"
#include "protocol/TVK310Protocol.h"

#include <cstring>

namespace {

using tvk::Status;

// Trigger control register of Cardbus cards.
namespace Ctl {
constexpr uint32_t OutputEnable = 1u << 0; // with SET_TRIGGER; line-in edge with TRIGGER
constexpr uint32_t LineInRising = 1u << 0;
constexpr uint32_t LineIn = 1u << 1;
constexpr uint32_t OutSoftwarePulse = 1u << 2;
constexpr uint32_t Strobe = 1u << 3;
constexpr uint32_t OutCycleStart = 1u << 16, OutBusError = 1u << 17, OutStartup = 1u << 18;
} // namespace Ctl

// SET_TRIGGER flags of Cardbus cards that carry a value of their own.
namespace Flag {
// setTriggerCardbus uses these to decide which other request words must be valid, then writes the
// whole flag word to the control register.
constexpr uint32_t HostTime = 1u << 3, Timer = 1u << 4, Cycle = 1u << 6, SlotA = 1u << 7, SlotB = 1u << 8,
                   CycleSlotA = 1u << 9, CycleSlotB = 1u << 10, Reserved = 1u << 15;
} // namespace Flag

// The masks set the limits below: the cycle field has six bits, so values stay under 64, and each
// slot field has eleven, so values stay under 2048.
constexpr TVD_REGISTER_FIELD kCycleField{TVD_REGION_CARD, REG_TRIGGER_CONFIG, 0x7Eu, 0};
constexpr TVD_REGISTER_FIELD kSlotAField{TVD_REGION_CARD, REG_TRIGGER_CONFIG, 0x7FFu << 8, 0};
constexpr TVD_REGISTER_FIELD kSlotBField{TVD_REGION_CARD, REG_TRIGGER_CONFIG, 0x7FFu << 21, 0};
constexpr uint32_t kCycleLimit = 64, kSlotLimit = 2048;

// PMC trigger line register.
namespace Line {
// The controller index starts at bit 2, so controller 3 contributes 0xC.
constexpr uint32_t Polarity = 1u << 0, ControllerShift = 2, Input = 1u << 8;
}
namespace Condition {
// Condition codes as the request carries them. Each one except None equals the line register bit
// it turns on; Error, 0x10000, is bit 16.
constexpr uint32_t None = 0, Input = 0x100, Bit12 = 0x1000, Bit13 = 0x2000, Error = 0x10000, Startup = 0x20000,
                   CycleStart = 0x100000;
}
// Firmware (bits 8-23 of the version) from which a set polarity bit means the rising edge.
constexpr uint32_t kRisingWhenSetFrom = 0x103;

// Longest period softwareTrigger accepts, 400 seconds.
constexpr uint32_t kTimerPeriodMaxMs = 400'000;

void setControlBit(TVD_DEVICE_EXTENSION* ext, uint32_t bit, bool on)
{
    const uint32_t word = tvdRead(ext, tvdRegisterMap::TriggerControl);
    tvdWrite(ext, tvdRegisterMap::TriggerControl, on ? word | bit : word & ~bit);
}

void writeHostTime(TVD_DEVICE_EXTENSION* ext)
{
    // Read once and then split, so both halves come from the same counter value: 0x100000005 is
    // written as low 5 and high 1.
    const uint64_t counter = tvk::queryPerformanceCounter();
    tvdWriteCardRegister(ext, REG_HOST_TIME_LOW, uint32_t(counter));
    tvdWriteCardRegister(ext, REG_HOST_TIME_HIGH, uint32_t(counter >> 32));
}

Status triggerLineOutput(TVD_DEVICE_EXTENSION* ext, uint32_t value, bool on)
{
    // Stays 0 for a value outside 3 to 6, which is how an unknown output source is recognised
    // below.
    uint32_t bit = 0;
    switch (value) {
    case 3: bit = Ctl::OutCycleStart; break;
    case 4: bit = Ctl::OutSoftwarePulse; break;
    case 5: bit = Ctl::OutBusError; break;
    case 6: bit = Ctl::OutStartup; break;
    }
    // The three event sources exclude each other, so all are cleared before one is chosen. The
    // software pulse bit is left alone. This happens before the value is rejected, so an unknown
    // value also deselects the current event source.
    const uint32_t word = tvdRead(ext, tvdRegisterMap::TriggerControl) & ~(Ctl::OutCycleStart | Ctl::OutBusError | Ctl::OutStartup);
    tvdWrite(ext, tvdRegisterMap::TriggerControl, word);
    if (bit == 0)
        return tvdInvalidParameter();
    // For an event source with on false the bit is already clear; the switch-off matters for the
    // software pulse.
    setControlBit(ext, bit, on);
    return Status::Success;
}

Status softwareTrigger(TVD_DEVICE_EXTENSION* ext, uint32_t subKind, uint32_t value, bool on)
{
    // Subkind 3 runs the periodic time-stamp timer and subkind 1 sends the host time once. Other
    // subkinds, and subkind 1 with on false, succeed without doing anything.
    if (subKind == 3) {
        if (!on) {
            tvdCancelTimestampTimer(ext);
        } else if (value >= 1 && value <= kTimerPeriodMaxMs) {
            tvdArmTimestampTimer(ext, value);
        } else {
            // A period out of range, such as 0 or 400001, also stops a timer that was already
            // running.
            tvdCancelTimestampTimer(ext);
            return tvdInvalidParameter();
        }
    } else if (subKind == 1 && on) {
        // The host time goes in first, so the registers hold the new counter when the strobe bit
        // is set.
        writeHostTime(ext);
        setControlBit(ext, Ctl::Strobe, true);
    }
    return Status::Success;
}

// The six 32-bit words at byte offsets 0 to 20 of a Cardbus configuration, in this order.
struct CardbusTrigger {
    uint32_t flags, outputEnable, cycle, slotA, slotB, periodMs;
};

Status setTriggerCardbus(TVD_DEVICE_EXTENSION* ext, const uint8_t* c)
{
    const CardbusTrigger t{tvdFieldAt<uint32_t>(c, 0),  tvdFieldAt<uint32_t>(c, 4),  tvdFieldAt<uint32_t>(c, 8),
                           tvdFieldAt<uint32_t>(c, 12), tvdFieldAt<uint32_t>(c, 16), tvdFieldAt<uint32_t>(c, 20)};
    // Both registers are cleared before the request is checked, so a rejected one leaves the
    // trigger off instead of on its former settings.
    tvdWrite(ext, tvdRegisterMap::TriggerControl, 0);
    tvdWrite(ext, tvdRegisterMap::TriggerConfig, 0);

    const auto any = [&](uint32_t mask) { return (t.flags & mask) != 0; };
    const auto badSlot = [](uint32_t slot) { return slot == 0 || slot >= kSlotLimit; };
    // A value is checked only if a flag uses it. Cycles run from 0 to 63 and slots from 1 to 2047.
    // With flags 0x200, CycleSlotA, the cycle and slot A are checked and slot B is not.
    if ((any(Flag::Cycle | Flag::CycleSlotA | Flag::CycleSlotB) && t.cycle >= kCycleLimit)
        || (any(Flag::SlotA | Flag::CycleSlotA) && badSlot(t.slotA))
        || (any(Flag::SlotB | Flag::CycleSlotB) && badSlot(t.slotB)) || any(Flag::Reserved))
        return tvdInvalidParameter();

    // This is the same timer softwareTrigger uses, so a configuration without the Timer flag stops
    // one started there.
    if (any(Flag::Timer)) {
        if (t.periodMs == 0) {
            tvdCancelTimestampTimer(ext);
            return tvdInvalidParameter();
        }
        tvdArmTimestampTimer(ext, t.periodMs);
    } else {
        tvdCancelTimestampTimer(ext);
    }
    if (any(Flag::HostTime))
        writeHostTime(ext);

    // The cycle and slots are in place before the control word below turns on the flags that refer
    // to them.
    tvdUpdateField(ext, kCycleField, t.cycle);
    tvdUpdateField(ext, kSlotAField, t.slotA);
    tvdUpdateField(ext, kSlotBField, t.slotB);
    // The flags go in unchanged and a nonzero outputEnable adds bit 0: flags 0x40 with output
    // enabled write 0x41.
    tvdWrite(ext, tvdRegisterMap::TriggerControl, t.flags | (t.outputEnable != 0 ? Ctl::OutputEnable : 0));
    return Status::Success;
}

Status setTriggerPmc(TVD_DEVICE_EXTENSION* ext, const uint8_t* c)
{
    const uint32_t condition = tvdFieldAt<uint32_t>(c, 0);
    const uint32_t edge = tvdFieldAt<uint32_t>(c, 4);
    const uint32_t line = tvdFieldAt<uint32_t>(c, tvd::kTriggerLineOffset);
    const uint32_t cc = tvdFieldAt<uint32_t>(c, tvd::kTriggerControllerOffset);
    if (line > 2)
        return tvdInvalidParameter();
    const bool perController =
        condition == Condition::Error || condition == Condition::Startup || condition == Condition::CycleStart;
    // Only these three conditions carry a controller index; for the others it is ignored. A bad
    // index returns before the line register is touched.
    if (perController && cc >= ext->ucNumFrCc)
        return tvdStatus(TVD_MSG_INVALID_CC_INDEX);

    const TVD_REGISTER& reg = line == 1 ? tvdRegisterMap::TriggerLine1 : tvdRegisterMap::TriggerLine2;
    // Switches the line off first. For Condition::None that is the whole job, and an unknown
    // condition leaves the line off too.
    tvdWrite(ext, reg, 0);
    uint32_t word = 0;
    switch (condition) {
    case Condition::None:
        return Status::Success;
    case Condition::Input: {
        // A nonzero edge asks for the rising edge whatever the firmware; only the bit's sense
        // differs. Version 0x00010300 yields 0x103, so edge 1 sets the polarity bit; 0x00010200
        // yields 0x102, so edge 1 leaves it clear.
        const bool risingWhenSet = ((ext->ulFirmwareVersion >> 8) & 0xFFFF) >= kRisingWhenSetFrom;
        word = Line::Input | ((risingWhenSet ? edge != 0 : edge == 0) ? Line::Polarity : 0);
        break;
    }
    case Condition::Bit12:
        word = 1u << 12;
        break;
    case Condition::Bit13:
        word = 1u << 13;
        break;
    case Condition::Error:
        // Controller 1 gives 0x10004: the condition in bit 16, the index from bit 2 up.
        word = (1u << 16) | (cc << Line::ControllerShift);
        break;
    case Condition::Startup:
        word = (1u << 17) | (cc << Line::ControllerShift);
        break;
    case Condition::CycleStart:
        word = (1u << 20) | (cc << Line::ControllerShift);
        break;
    default:
        return tvdInvalidParameter();
    }
    tvdWrite(ext, reg, word);
    return Status::Success;
}

// ---- bus termination ------------------------------------------------------------------------

constexpr uint32_t kChannelA = 1u << 0, kChannelB = 1u << 1;
// Terminations occupy bits 0 to 7, matching numbers 1 to 8 on a PMC II card.
constexpr uint32_t kLastTerminationBit = 7;

bool isPmc(const TVD_DEVICE_EXTENSION* ext)
{
    return ext->ulCardType == tv::card::kPmc || ext->ulCardType == tv::card::kPmcII;
}

// The termination bit of a numbered termination.
Status numberedBit(const TVD_DEVICE_EXTENSION* ext, const tvd::BusTerminationRecord& r, uint32_t& bit)
{
    const uint32_t n = r.terminationNumber;
    // PMC II numbers map straight to bits, and the bus kind is not looked at.
    if (ext->ulCardType == tv::card::kPmcII) {
        if (n < 1 || n > 8)
            return tvdInvalidParameter();
        bit = n - 1;
        return Status::Success;
    }
    // On other cards the bus kind decides what a number means: CAN number 3 is bit 4, FlexRay
    // number 3 is bit 2. Numbers 3 and 4 need a second controller of their bus.
    if (r.busKind == 1 && (n == 3 || n == 4) && ext->ucNumCanCc >= 2) {
        bit = n + 1;
        return Status::Success;
    }
    if (r.busKind != 1 && (n == 1 || n == 2 || ((n == 3 || n == 4) && ext->ucNumFrCc >= 2))) {
        bit = n - 1;
        return Status::Success;
    }
    return tvdInvalidParameter();
}

// The termination bit of a controller and, for FlexRay, one channel.
Status controllerBit(const TVD_DEVICE_EXTENSION* ext, uint32_t bus, uint32_t cc, uint32_t channel, uint32_t& bit)
{
    // The bus is checked first because it chooses which controller count limits the index.
    if (bus > 1)
        return tvdStatus(TVD_MSG_UNKNOWN_BUS);
    if (cc >= (bus == 0 ? ext->ucNumFrCc : ext->ucNumCanCc))
        return tvdStatus(TVD_MSG_INVALID_CC_INDEX);
    if (bus == 0) {
        // Exactly one channel must be named. Both together are refused here, so
        // tvdIoctlSetBusTermination splits them into two calls.
        if (channel != kChannelA && channel != kChannelB)
            return tvdInvalidParameter();
        // Each FlexRay controller owns two bits, A below B: controller 1 channel B is bit 3.
        bit = 2 * cc + (channel == kChannelB ? 1 : 0);
        return Status::Success;
    }
    // A CAN controller follows the FlexRay pairs; the PMC's layout always leaves room for two.
    bit = (ext->ulCardType == tv::card::kPmcII ? 2 * uint32_t(ext->ucNumFrCc) : 4) + cc;
    // On a PMC II with two FlexRay controllers, CAN controller 1 is bit 5. With four, the first
    // CAN controller would be bit 8, which does not exist, and is refused.
    return bit <= kLastTerminationBit ? Status::Success : tvdInvalidParameter();
}

bool terminationBit(TVD_DEVICE_EXTENSION* ext, uint32_t bit)
{
    return (tvdRead(ext, tvdRegisterMap::Termination) >> bit) & 1;
}

// Writes one termination bit and reads it back.
Status writeTermination(TVD_DEVICE_EXTENSION* ext, uint32_t bit, bool on)
{
    const uint32_t word = tvdRead(ext, tvdRegisterMap::Termination);
    tvdWrite(ext, tvdRegisterMap::Termination, on ? word | (1u << bit) : word & ~(1u << bit));
    // The read-back decides the result, so a bit the card did not take is reported as a failure.
    return terminationBit(ext, bit) == on ? Status::Success : tvdStatus(TVD_MSG_BUS_TERMINATION_FAILED);
}

// On a PMC card FlexRay controller 1 and the CAN controllers share their termination lines: one
// is cleared before the other is set.
Status setTermination(TVD_DEVICE_EXTENSION* ext, uint32_t bit, bool on)
{
    // The sharing pairs are bits 2 and 4, and bits 3 and 5: setting 4 first clears 2. If the
    // clearing fails, the requested bit is not set. Switching off needs no such step.
    if (on && ext->ulCardType == tv::card::kPmc && bit >= 2 && bit <= 5) {
        const uint32_t other = bit < 4 ? bit + 2 : bit - 2;
        if (Status s = writeTermination(ext, other, false); s != Status::Success)
            return s;
    }
    return writeTermination(ext, bit, on);
}

} // namespace

TvdCommandResult tvdIoctlTrigger(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::TriggerRequest>(irp);
    if (!tvdIsCardbus(ext))
        return tvdDone(tvdStatus(TVD_MSG_CARDBUS_ONLY));
    const bool on = request.on != 0;
    const uint32_t kind = request.command[0], subKind = request.command[1], value = request.command[2];
    if (kind == 1) {
        if (subKind == 1)
            return tvdDone(triggerLineOutput(ext, value, on));
        if (subKind == 2) {
            // The edge is chosen before the input is switched on, so it does not become active
            // with the previous edge. Only value 2 selects rising.
            setControlBit(ext, Ctl::LineInRising, value == 2);
            setControlBit(ext, Ctl::LineIn, on);
        }
        return tvdDone();
    }
    if (kind == 2)
        return tvdDone(softwareTrigger(ext, subKind, value, on));
    return tvdDone(tvdInvalidParameter());
}

TvdCommandResult tvdIoctlSetTrigger(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto request = tvdRecord<tvd::SetTriggerRequest>(irp);
    if (tvdIsCardbus(ext)) {
        // Only the low 24 bits of the version are compared; the top byte is masked off.
        if ((ext->ulFirmwareVersion & 0xFFFFFF) < tv::firmware::kCardbusTrigger)
            return tvdDone(tvdStatus(TVD_MSG_FIRMWARE_LT_S2V2));
        return tvdDone(setTriggerCardbus(ext, request.configuration));
    }
    if (isPmc(ext)) {
        if (tvdFieldAt<uint32_t>(request.configuration, tvd::kTriggerLineOffset) == 0)
            return tvdDone(tvdInvalidParameter());
        return tvdDone(setTriggerPmc(ext, request.configuration));
    }
    return tvdDone(tvdInvalidParameter());
}

TvdCommandResult tvdIoctlGetBusTermination(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    // The request record doubles as the reply, with only its on field changed.
    auto record = tvdRecord<tvd::BusTerminationRecord>(irp);
    if (!isPmc(ext))
        return tvdDone(tvdStatus(TVD_MSG_PMC_ONLY));
    uint32_t bit = 0;
    // Form 0 names a termination by number; any other form names it by bus, controller and
    // channel.
    const Status status = record.form == 0
                              ? numberedBit(ext, record, bit)
                              : controllerBit(ext, record.busKind, record.ccIndex, record.channel & 3, bit);
    if (status != Status::Success)
        return tvdDone(status);
    record.on = terminationBit(ext, bit) ? 1 : 0;
    return tvdReply(irp, record);
}

TvdCommandResult tvdIoctlSetBusTermination(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const auto record = tvdRecord<tvd::BusTerminationRecord>(irp);
    if (!isPmc(ext))
        return tvdDone(tvdStatus(TVD_MSG_PMC_ONLY));
    const bool on = record.on != 0;
    uint32_t bit = 0;
    if (record.form == 0) {
        if (Status s = numberedBit(ext, record, bit); s != Status::Success)
            return tvdDone(s);
        return tvdDone(setTermination(ext, bit, on));
    }
    const uint32_t channels = record.channel & 3;
    // Only FlexRay has channel pairs; for CAN, controllerBit ignores the channel.
    const bool bothChannels = record.busKind == 0 && channels == (kChannelA | kChannelB);
    // Both channels of a FlexRay controller: A, then B.
    const uint32_t first = bothChannels ? kChannelA : channels;
    if (Status s = controllerBit(ext, record.busKind, record.ccIndex, first, bit); s != Status::Success)
        return tvdDone(s);
    // With both channels requested, a failure on A ends the command before B is touched.
    if (Status s = setTermination(ext, bit, on); s != Status::Success || !bothChannels)
        return tvdDone(s);
    // The result can be ignored: the same controller passed the checks for channel A, and channel
    // B is a valid single channel.
    controllerBit(ext, record.busKind, record.ccIndex, kChannelB, bit);
    return tvdDone(setTermination(ext, bit, on));
}
