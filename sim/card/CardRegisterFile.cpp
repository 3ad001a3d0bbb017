/*
 * Decodes reads and writes of the card's own registers and holds their state. Reads compute
 * identity, counts and time from the description and the scheduler's clock, while a write updates
 * the stored word and calls the events interface where the rest of the card must react. Most
 * handlers run after the new value is stored, so they can query this object for it; the receive
 * path and controller resets run first.
 */
#include "sim/card/CardRegisterFile.h"

#include "sim/card/BitField.h"

namespace sim {

using namespace CardReg;

CardRegisterFile::CardRegisterFile(const CardDescription& description, const Scheduler& scheduler,
                                   CardRegisterEvents& events)
    : description_(description), scheduler_(scheduler), events_(events)
{
}

void CardRegisterFile::reset()
{
    plain_.clear();
    receiveControl_ = enable_ = cause1_ = notification_ = triggerControl_ = passive_ = 0;
    // All ones is the stopped setting, so timer packets wait for the driver to write a period.
    timerPeriod_ = TimerPeriodBits::Period;
    timestampBaseNs_ = scheduler_.now();
    cause1Acks_.clear();
}

uint64_t CardRegisterFile::timestamp64Us() const
{
    return (scheduler_.now() - timestampBaseNs_) / 1000;
}

uint64_t CardRegisterFile::hostTime() const
{
    const auto low = plain_.find(HostTimeLow), high = plain_.find(HostTimeHigh);
    return (uint64_t(high == plain_.end() ? 0 : high->second) << 32) | (low == plain_.end() ? 0 : low->second);
}

uint32_t CardRegisterFile::cause1() const
{
    // Timer 0 is merged in on reading and not latched in cause1_, so acknowledging it there clears
    // nothing: the bit stays until the controller drops it or its enable bit is cleared.
    uint32_t value = cause1_;
    // Timer 0 of a FlexRay controller shows in cause 1 while its timer enable is set.
    for (uint32_t i = 0; i < description_.flexray && i < 4; ++i)
        if ((enable_ & EnableBits::FlexRayTimer[i]) && events_.timer0Raised(i))
            value |= Cause1Bits::Timer0[i];
    return value;
}

bool CardRegisterFile::flexrayReceptionOn(uint32_t controller) const
{
    if (description_.family == CardFamily::Usb)
        return (receiveControl_ & Gidx::Start) != 0;
    return controller < 4 && (enable_ & EnableBits::FlexRayReception[controller]);
}

bool CardRegisterFile::canReceptionOn() const
{
    return description_.family != CardFamily::Usb || (receiveControl_ & Gidx::Start) != 0;
}

RecordLayout CardRegisterFile::recordLayout() const
{
    // The family decides first because bit 27 means Start on a USB card and Version2 on a PCI
    // card.
    if (description_.family == CardFamily::Usb)
        return RecordLayout::Usb;
    return (receiveControl_ & Receive::Version2) ? RecordLayout::PciV2 : RecordLayout::PciV1;
}

uint32_t CardRegisterFile::read(uint32_t offset) const
{
    const CardDescription& d = description_;
    switch (offset) {
    case Identification:
        return static_cast<uint32_t>(d.serialNumber());
    case FirmwareVersion:
        return firmwareVersion_;
    case HardwareVersion:
        return d.hardwareVersion;
    case SerialLow:
        return static_cast<uint32_t>(d.serialNumber());
    case SerialHigh:
        return static_cast<uint32_t>(d.serialNumber() >> 32);
    case UserCardId:
        return userCardId_;
    case CountsOld:
        // The old word has the CAN count in bits 8-11, the newer ones in bits 4-7: 2 FlexRay and 4
        // CAN controllers read 0x402 here.
        return fieldBits(CountsOldBits::FlexRay, d.flexray) | fieldBits(CountsOldBits::Can, d.can);
    case Counts1:
    case Counts2:
        return fieldBits(Counts::FlexRay, d.flexray) | fieldBits(Counts::Can, d.can)
             | fieldBits(Counts::SelfSync, d.selfSync);
    case Features1:
    case Features2:
        return d.features;
    case CanPresent:
        return d.canPresentMask;
    case ReceiveControl:
        return receiveControl_; // the pending count (bits 0-20) stays 0: nothing waits in the card
    case Cause1:
        return cause1();
    case Enable:
        return enable_;
    case TimeStamp:
        // Low 32 bits only, so it wraps after about 71.6 minutes; the 64-bit pair goes on.
        return timestampUs();
    case TimeStampHigh:
        return static_cast<uint32_t>(timestamp64Us() >> 32);
    case TimeStampLow:
        return static_cast<uint32_t>(timestamp64Us());
    case Strobes:
        return 0;
    case TriggerControl:
        return triggerControl_;
    case TimerPeriod:
        return timerPeriod_;
    case Notification:
        return notification_;
    case PassiveMode:
        return passive_;
    default: {
        const auto it = plain_.find(offset);
        return it == plain_.end() ? 0 : it->second;
    }
    }
}

void CardRegisterFile::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case Identification:
    case FirmwareVersion:
    case HardwareVersion:
    case SerialLow:
    case SerialHigh:
    case CountsOld:
    case Counts1:
    case Counts2:
    case Features1:
    case Features2:
    case CanPresent:
    case TimeStamp:
    case TimeStampHigh:
    case TimeStampLow:
        return; // read only
    case UserCardId:
        userCardId_ = value;
        events_.userCardIdWritten();
        return;
    case ReceiveControl:
        // The reset is a strobe: it acts while receiveControl_ still holds the old word, and the
        // mask below drops the bit so that it reads back 0.
        if (value & Receive::Reset)
            events_.receivePathReset();
        receiveControl_ = value & kReceiveControlKept;
        events_.receiveControlWritten();
        return;
    case Cause1:
        // Writing a 1 clears that cause: 0x18000000 acknowledged with 0x10000000 leaves
        // 0x08000000. The whole word is logged when it carries an acknowledge strobe.
        cause1_ &= ~value;
        if (value & Cause1Bits::Acknowledges)
            cause1Acks_.push_back(value);
        return;
    case Enable: {
        // Only a change of the TimerPackets bit is announced, so rewriting the word for another
        // enable does not disturb the timer packets.
        const uint32_t changed = enable_ ^ value;
        enable_ = value;
        if (changed & EnableBits::TimerPackets)
            events_.timerPacketsChanged();
        return;
    }
    case Strobes:
        events_.controllersReset(getField(value, Strobe::FlexRay), getField(value, Strobe::Can));
        if (value & Strobe::TimeStampReset)
            timestampBaseNs_ = scheduler_.now();
        return;
    case TriggerControl:
        // The pulse bit is not stored and reads back 0, so each write that sets it triggers once.
        triggerControl_ = value & ~Trigger::SoftwarePulse;
        if (value & Trigger::SoftwarePulse)
            events_.softwareTriggered(value & Trigger::SoftwareTimer ? Trigger::ConditionTimer
                                                                     : Trigger::ConditionSoftware);
        return;
    case TimerPeriod:
        timerPeriod_ = value & TimerPeriodBits::Period;
        events_.timerPacketsChanged();
        return;
    case Notification:
        notification_ = value;
        events_.notificationChanged();
        return;
    case PassiveMode:
        passive_ = value;
        return;
    default:
        plain_[offset] = value;
        return;
    }
}

} // namespace sim
