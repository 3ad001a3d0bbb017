// The operations on a card as a whole: monitoring, reception, time stamps, timer and
// notifications, event handles, triggers, bus termination, card information, raw memory and flash.

#include "cardapi/api/Common.h"

#include "cardapi/cards/CardBasePCI.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/core/SystemSupport.h"

#include <cstring>
#include <new>

namespace tvb {

namespace {

// The largest timeout SetTimer lets through: 16777215 is accepted, 16777216 gives 102.
constexpr uint32_t kTimerMax = 16777215;
// Both interval limits are inclusive and in milliseconds, as the caller gives them, not in the
// card's units of 10 ms.
constexpr uint32_t kNotificationMin = 50;
// Divided by 10 this is 65535, the largest value that fits in 16 bits, so the card's count stays
// within that size.
constexpr uint32_t kNotificationMax = 655350;
// Flash slots of the reconfiguration calls that name one.
constexpr uint32_t kFlashSlotMax = 8;
// Raw memory: areas 0 to 5, 32-bit accesses only.
constexpr uint32_t kMemorySpaceMax = 5;
// In bits, as callers give the width. The access record takes bytes, so RawMemory stores 32 / 8 =
// 4.
constexpr uint32_t kMemoryWidthBits = 32;
// What the overflow switch asks before it lets go: every FlexRay and CAN controller a card can have.
constexpr uint32_t kFlexRayIndexes = 4;
// Together with the FlexRay limit this bounds the scan in SetContinueOnPacketOverflow to at most 4
// + 8 = 12 questions.
constexpr uint32_t kCanIndexes = 8;
// The timer needs the card's timer event.
constexpr int32_t kTimerEventType = 2;
// Event types that belong to one FlexRay controller, whose index is checked.
constexpr bool EventTypeHasController(int32_t type)
{
    // A type missing from this list, such as the timer's type 2, is not tied to a controller, and
    // EventHandleOn then does not test the index. A new type that belongs to a FlexRay controller
    // has to be added here to get that test.
    return type == 1 || type == 3 || type == 12 || type == 15;
}

uint32_t PointerValue(const void* pointer)
{
    // Keeps the low 32 bits to fit the 0x%.8X log formats. In a 64-bit build two different
    // pointers can give the same number, so the result serves for logging and not for comparing or
    // converting back.
    return uint32_t(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace

bool Common::GetLibraryVersion(uint32_t (&version)[4])
{
    // The numbers are copied whatever the flag says, and the flag alone is the return value. A
    // false result therefore does not mean that the array was left unfilled.
    bool fromFile = false;
    CopyVersion(version, GetOwnVersion(&fromFile));
    return fromFile;
}

tvErrorValue Common::RequireFirmware(const char* method, CardBase& card)
{
    // Called directly by operations whose frame runs with Firmware::NotRequired because something
    // has to happen before this check, such as clearing outputs or fetching the card's index.
    if (card.IsInitialised())
        return 0;
    LogMethod(method, "Firmware update required.");
    return tv::MakeErrorText(126, kFirmwareText);
}

tvErrorValue Common::CardCcIndex(const char* method, CardBase& card, uint32_t& cc)
{
    // Serves the calls that take no controller index and work on the one the card holds. The
    // output is written only on success, so a caller has to stop on an error and not go on with
    // its initial 0.
    int32_t index = 0;
    if (tvErrorValue result = card.GetFRCcIndex(&index); result != 0) {
        LogMethod(method, "GetFRCcIndex return with error=0x%08X", result);
        return result;
    }
    cc = uint32_t(index);
    return 0;
}

tvErrorValue Common::CheckFlexRayCc(const char* method, CardBase& card, uint32_t cc, CCFlexRay*& flexRay)
{
    // The order decides which error the caller sees: missing firmware first, then a bad index,
    // then a missing controller object. The output pointer is assigned only after the first two
    // checks pass, so it may be used only when the result is 0.
    if (tvErrorValue result = RequireFirmware(method, card); result != 0)
        return result;
    // Kind 0 stands for FlexRay, as in the first loop of SetContinueOnPacketOverflow.
    if (tvErrorValue result = checkCard(&card, 0, cc); result != 0)
        return result;
    flexRay = card.GetFlexRayController();
    // A card that counts FlexRay controllers has the object; one without has nothing to offer.
    return flexRay != nullptr ? 0 : tv::MakeError(127);
}

// --- Monitoring ---------------------------------------------------------------------------------

tvErrorValue Common::MonitoringStart(tvHandle handle, int32_t mode, bool flag1, bool flag2, bool coldStart, bool wakeup)
{
    // The frame does not ask for firmware because CheckFlexRayCc does so later. An error from
    // fetching the index is therefore reported ahead of missing firmware.
    return RunFrame("MonitoringStart", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        uint32_t cc = 0;
        if (tvErrorValue result = CardCcIndex("MonitoringStart", card, cc); result != 0)
            return result;
        // From this point the call is the same as FRMonitoringStart, and its log lines carry that
        // name.
        return FRMonitoringStartOn(card, handle, cc, mode, flag1, flag2, coldStart, wakeup);
    });
}

tvErrorValue Common::MonitoringStop(tvHandle handle)
{
    return RunFrame("MonitoringStop", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // The index is fetched afresh for the stop and not remembered from the start, so the stop
        // acts on whatever index the card reports now.
        uint32_t cc = 0;
        if (tvErrorValue result = CardCcIndex("MonitoringStop", card, cc); result != 0)
            return result;
        return FRMonitoringStopOn(card, handle, cc);
    });
}

tvErrorValue Common::FRMonitoringStart(tvHandle handle, uint32_t cc, int32_t mode, bool flag1, bool flag2,
                                       bool coldStart, bool wakeup)
{
    // Firmware is not demanded by the frame, since CheckFlexRayCc tests it together with the index
    // the caller named.
    return RunFrame("FRMonitoringStart", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        return FRMonitoringStartOn(card, handle, cc, mode, flag1, flag2, coldStart, wakeup);
    });
}

tvErrorValue Common::FRMonitoringStop(tvHandle handle, uint32_t cc)
{
    return RunFrame("FRMonitoringStop", handle, Firmware::NotRequired,
                    [&](CardBase& card, CommonHelper&) { return FRMonitoringStopOn(card, handle, cc); });
}

tvErrorValue Common::FRMonitoringStartOn(CardBase& card, tvHandle handle, uint32_t cc, int32_t mode, bool flag1,
                                         bool flag2, bool coldStart, bool wakeup)
{
    // The shared half of both start calls. It relies on running inside a frame, which has already
    // found the card; the handle is passed along only to be printed.
    CCFlexRay* flexRay = nullptr;
    if (tvErrorValue result = CheckFlexRayCc("FRMonitoringStart", card, cc, flexRay); result != 0)
        return result;
    // Running monitoring is left alone: a second start gives 112, and its mode, flags, coldStart
    // and wakeup are dropped.
    if (flexRay->IsMonitoringStarted(cc)) {
        LogMethod("FRMonitoringStart", "Monitoring is already active hTarvic=0x%.8X", HandleValue(handle));
        return tv::MakeError(112);
    }
    return flexRay->MonitoringStart(cc, mode, flag1, flag2, coldStart, wakeup);
}

tvErrorValue Common::FRMonitoringStopOn(CardBase& card, tvHandle handle, uint32_t cc)
{
    // The shared half of both stop calls, again inside the caller's frame. It repeats the firmware
    // and index checks, so a stop can fail with the same codes as a start.
    CCFlexRay* flexRay = nullptr;
    if (tvErrorValue result = CheckFlexRayCc("FRMonitoringStop", card, cc, flexRay); result != 0)
        return result;
    // Stopping a controller that is not monitoring is an error, 107, and not a silent success, so
    // a caller that stops twice sees the second call fail.
    if (!flexRay->IsMonitoringStarted(cc)) {
        LogMethod("FRMonitoringStop", "Monitoring couldn't be stopped for hTarvic=0x%.8X. Isn't started yet.",
                  HandleValue(handle));
        return tv::MakeError(107);
    }
    return flexRay->MonitoringStop(cc);
}

// --- Reception, time stamps, timer and notifications ----------------------------------------------

tvErrorValue Common::Receive(tvHandle handle, tvPacket** list)
{
    // Tested before the handle, so the null pointer is reported even when the handle is bad too.
    if (list == nullptr) {
        LogMethod("Receive", "code is a null pointer.");
        return tv::MakeError(101);
    }
    return RunFrame("Receive", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return card.Receive(list); });
}

namespace {

// Both time-stamp calls: their outputs are cleared once the card is found, before the firmware check.
template <class Stamp, class Read>
tvErrorValue TimeStamp(Common& common, const char* method, tvHandle handle, Stamp* timeStamp, uint64_t* perfCounter,
                       Read read)
{
    // One null output is enough to refuse the call, since the operation writes through both. A
    // null pointer prints as 0x00000000, which shows in the log which of the two it was.
    if (timeStamp == nullptr || perfCounter == nullptr) {
        common.LogMethod(method, "Parameter pTimeStamp (0x%.8X) or pPerfCounter (0x%.8X) isn't valid.",
                         PointerValue(timeStamp), PointerValue(perfCounter));
        return tv::MakeError(101);
    }
    // NotRequired is essential to the order. With Required the frame would turn the call away
    // before the outputs are cleared, and the caller would keep its old values next to the
    // firmware error.
    return common.RunFrame(method, handle, Common::Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        *timeStamp = 0;
        *perfCounter = 0;
        if (tvErrorValue result = common.RequireFirmware(method, card); result != 0)
            return result;
        return read(card);
    });
}

} // namespace

tvErrorValue Common::GetCurrentTimeStamp(tvHandle handle, uint32_t* timeStamp, uint64_t* perfCounter)
{
    // Stamp is deduced from the pointer, 32 bits here and 64 bits in the high-resolution call, so
    // the same frame clears either width in full.
    return TimeStamp(*this, "GetCurrentTimeStamp", handle, timeStamp, perfCounter,
                     [&](CardBase& card) { return card.GetCurrentTimeStamp(timeStamp, perfCounter); });
}

tvErrorValue Common::GetCurrentHighResTimeStamp(tvHandle handle, uint64_t* timeStamp, uint64_t* perfCounter)
{
    return TimeStamp(*this, "GetCurrentHighResTimeStamp", handle, timeStamp, perfCounter,
                     [&](CardBase& card) { return card.GetCurrentHighResTimeStamp(timeStamp, perfCounter); });
}

tvErrorValue Common::ResetTimestamp(tvHandle handle)
{
    return RunFrame("ResetTimestamp", handle, Firmware::Required,
                    [](CardBase& card, CommonHelper&) { return card.ResetTimestamp(); });
}

tvErrorValue Common::SetTimer(tvHandle handle, bool on, uint32_t timeout)
{
    // Both checks ignore the on flag, so switching the timer off also needs a timeout within range
    // and a card that supports the timer event.
    return RunFrame("SetTimer", handle, Firmware::Required, [&](CardBase& card, CommonHelper&) {
        if (timeout > kTimerMax) {
            LogMethod("SetTimer", "Timer is out of range (nTimeout: %d Max: %d)", int(timeout), int(kTimerMax));
            return tv::MakeError(102);
        }
        // Comes after the range check: a call with too large a timeout on a card without the event
        // gets 102, not 105.
        if (!card.IsEventTypeSupported(kTimerEventType, false)) {
            LogMethod("SetTimer", "Timer event is not supported.");
            return tv::MakeError(105);
        }
        return card.SetTimer(on, timeout);
    });
}

tvErrorValue Common::NotificationPacket(tvHandle handle, bool on, uint32_t interval)
{
    // The division by 10 drops the remainder. An interval of 50 becomes 5 units, 59 becomes 5 as
    // well, and 655350 becomes 65535. The lower limit also keeps the count from becoming 0, which
    // an interval under 10 would give.
    return RunFrame("NotificationPacket", handle, Firmware::Required, [&](CardBase& card, CommonHelper&) {
        // Checked when switching off too.
        if (interval < kNotificationMin || interval > kNotificationMax) {
            LogMethod("NotificationPacket",
                      "The timerInterval value %d isn't supported. The interval must be in the range 50 to 655350.",
                      int(interval));
            return tv::MakeError(106);
        }
        // The card counts in units of 10 ms.
        return card.NotificationPacket(on, interval / 10);
    });
}

tvErrorValue Common::SetReceiveBufferLevelNotification(tvHandle handle, bool on, uint32_t percent)
{
    // Accepts 1 to 99, so 0 and 100 both give 102. The test comes before the handle is looked at
    // and applies to switching off as well.
    if (percent < 1 || percent > 99) {
        LogMethod("SetReceiveBufferLevelNotification", "Parameter procent (%d) isn't valid.", int(percent));
        return tv::MakeError(102);
    }
    return RunFrame("SetReceiveBufferLevelNotification", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return card.SetReceiveBufferLevelNotification(on, percent); });
}

tvErrorValue Common::SetContinueOnPacketOverflow(tvHandle handle, bool on)
{
    return RunFrame("SetContinueOnPacketOverflow", handle, Firmware::Required, [&](CardBase& card, CommonHelper&) {
        bool monitoring = false;
        // The flag in both loop conditions ends the scan at the first active controller. If a
        // FlexRay controller is found monitoring, the CAN loop does not run at all.
        for (uint32_t cc = 0; cc < kFlexRayIndexes && !monitoring; ++cc)
            monitoring = card.IsMonitoringStarted(0, cc);
        for (uint32_t cc = 0; cc < kCanIndexes && !monitoring; ++cc)
            monitoring = card.IsMonitoringStarted(1, cc);
        // The switch is set for the card and not for one controller, so monitoring on a single
        // controller of either kind is enough to refuse it.
        if (monitoring) {
            LogMethod("SetContinueOnPacketOverflow", "Monitoring is already active hTarvic=0x%.8X",
                      HandleValue(handle));
            return tv::MakeError(112);
        }
        return card.SetContinueOnPacketOverflow(on);
    });
}

// --- Event handles ---------------------------------------------------------------------------------

namespace {

// What both event-handle calls do once the index is known (card's lock held, firmware checked).
tvErrorValue EventHandleOn(Common& common, CardBase& card, uint32_t cc, tvOsHandle event, int32_t type)
{
    // The line is logged under SetEventHandleV2 even when the call came in through SetEventHandle.
    // An unsupported type gives 106 here, while SetTimer answers 105 for a missing timer event.
    if (!card.IsEventTypeSupported(type, false)) {
        common.LogMethod("SetEventHandleV2", "Notification type (%d) is not supported.", int(type));
        return tv::MakeError(106);
    }
    // For type 1, 3, 12 or 15 the index has to name a FlexRay controller of the card. For any
    // other supported type, such as 2, control goes straight to the card with cc as given.
    if (EventTypeHasController(type))
        if (tvErrorValue result = common.checkCard(&card, 0, cc); result != 0)
            return result;
    // The event handle travels to the card as a 64-bit integer, whatever the size of tvOsHandle on
    // the platform.
    return card.SetEventHandle(cc, uint64_t(event), type);
}

} // namespace

tvErrorValue Common::SetEventHandleV2(tvHandle handle, uint32_t cc, tvOsHandle event, int32_t type)
{
    // The frame can check the firmware itself here, since the caller supplies the index and
    // nothing has to be fetched first.
    return RunFrame("SetEventHandleV2", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return EventHandleOn(*this, card, cc, event, type); });
}

tvErrorValue Common::SetEventHandle(tvHandle handle, tvOsHandle event, int32_t type)
{
    // The index has to be read from the card before the firmware is checked, so the frame runs
    // without that requirement and the check follows by hand. With both at fault the caller gets
    // the index error.
    return RunFrame("SetEventHandle", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        uint32_t cc = 0;
        if (tvErrorValue result = CardCcIndex("SetEventHandle", card, cc); result != 0)
            return result;
        // EventHandleOn expects the firmware to have been checked already, so this must stay ahead
        // of it. The line is logged under SetEventHandleV2, like those of EventHandleOn.
        if (tvErrorValue result = RequireFirmware("SetEventHandleV2", card); result != 0)
            return result;
        return EventHandleOn(*this, card, cc, event, type);
    });
}

// --- Triggers, bus termination, ids and versions ------------------------------------------------------

tvErrorValue Common::Trigger(tvHandle handle, bool flag, tvTriggerCommand command)
{
    return RunFrame("Trigger", handle, Firmware::Required, [&](CardBase& card, CommonHelper&) {
        // Only the type is judged here, and only 1 and 2 pass. The rest of the command and the
        // flag go to the card unexamined.
        if (command.Type != 1 && command.Type != 2) {
            LogMethod("Trigger", "Configuration type isn't valid (%d).", int(command.Type));
            return tv::MakeError(102);
        }
        return card.Trigger(flag, command);
    });
}

tvErrorValue Common::SetTrigger(tvHandle handle, tvTriggerConfigurationEx configuration)
{
    // No field of the configuration is checked in this layer, so the card's answer decides whether
    // it is valid.
    return RunFrame("SetTrigger", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return card.SetTrigger(configuration); });
}

tvErrorValue Common::SetBusTermination(tvHandle handle, uint32_t number, uint32_t busKind, bool on)
{
    // This form names the termination by number and bus kind and runs in the plain frame, so no
    // controller index is checked. SetBusTerminationCc does get that check from its frame.
    return RunFrame("SetBusTermination", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return card.SetBusTermination(number, busKind, on); });
}

tvErrorValue Common::GetBusTermination(tvHandle handle, uint32_t number, uint32_t busKind, uint8_t* on)
{
    return RunFrame("GetBusTermination", handle, Firmware::Required, [&](CardBase& card, CommonHelper&) {
        // Tested inside the frame, unlike the null checks of most getters here, so an error in the
        // handle or the firmware is reported first.
        if (on == nullptr) {
            LogMethod("GetBusTermination", "Parameter pbTermination is NULL.");
            return tv::MakeError(102);
        }
        // The card answers with a bool while the caller's output is a byte, so a local takes the
        // answer and is turned into 1 or 0. On failure the caller's byte keeps its old value.
        bool value = false;
        const tvErrorValue result = card.GetBusTermination(number, busKind, &value);
        if (result == 0)
            *on = value ? 1 : 0;
        return result;
    });
}

tvErrorValue Common::SetBusTerminationCc(tvHandle handle, uint32_t ccKind, uint32_t cc, int32_t channel, bool on)
{
    // Logged under SetBusTermination, the same name as the form by number. The channel is only
    // converted, not checked: -1 reaches the card as 4294967295.
    return RunControllerFrame("SetBusTermination", handle, ccKind, cc, [&](CardBase& card, CommonHelper&) {
        return card.SetBusTerminationCc(ccKind, cc, uint32_t(channel), on);
    });
}

tvErrorValue Common::GetBusTerminationCc(tvHandle handle, uint32_t ccKind, uint32_t cc, int32_t channel, uint8_t* on)
{
    return RunControllerFrame("GetBusTermination", handle, ccKind, cc, [&](CardBase& card, CommonHelper&) {
        // The card model checks the output.
        bool value = false;
        // A null output is passed down as null and not replaced by the local, since otherwise the
        // card could not notice it.
        const tvErrorValue result = card.GetBusTerminationCc(ccKind, cc, uint32_t(channel), on ? &value : nullptr);
        // The pointer is tested again so that a card answering 0 despite a null output does not
        // lead to a write through it.
        if (result == 0 && on != nullptr)
            *on = value ? 1 : 0;
        return result;
    });
}

tvErrorValue Common::SetUserDefinedCardId(tvHandle handle, uint32_t id)
{
    return RunFrame("SetUserDefinedCardId", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return card.SetUserDefinedCardId(id); });
}

tvErrorValue Common::GetUserDefinedCardId(tvHandle handle, uint32_t* id)
{
    if (id == nullptr) {
        LogMethod("GetUserDefinedCardId", "Parameter pUserDefinedCardId (0x%.8X) isn't valid ", 0u);
        return tv::MakeError(101);
    }
    // Firmware is checked before the output is cleared, so a card without it leaves the caller's
    // value in place. The time-stamp calls do it the other way round.
    return RunFrame("GetUserDefinedCardId", handle, Firmware::Required, [&](CardBase& card, CommonHelper&) {
        *id = 0;
        return card.GetUserDefinedCardId(id);
    });
}

tvErrorValue Common::GetNumberCcs(tvHandle handle, uint8_t* counts)
{
    if (counts == nullptr) {
        LogMethod("GetNumberCcs", "Parameter pNumberCC (0x%.8X) isn't valid ", 0u);
        return tv::MakeError(101);
    }
    return RunFrame("GetNumberCcs", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return card.GetNumberCcs(counts); });
}

tvErrorValue Common::SetCcIndex(tvHandle handle, uint32_t cc)
{
    // The index is checked as a FlexRay one before the card takes it, so an invalid number is not
    // stored. Firmware is not asked for, and the index can be set ahead of an update.
    return RunFrame("SetCcIndex", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        if (tvErrorValue result = checkCard(&card, 0, cc); result != 0)
            return result;
        return card.SetCcIndex(int32_t(cc));
    });
}

tvErrorValue Common::GetCcIndex(tvHandle handle, uint32_t* cc)
{
    if (cc == nullptr) {
        LogMethod("GetCcIndex", "pCcIndex = NULL.");
        return tv::MakeError(102);
    }
    return RunFrame("GetCcIndex", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // The card reports a signed index while the API hands out an unsigned one, hence the
        // local. The caller's variable changes only on success.
        int32_t index = 0;
        const tvErrorValue result = card.GetFRCcIndex(&index);
        if (result == 0)
            *cc = uint32_t(index);
        return result;
    });
}

tvErrorValue Common::CheckVersion(tvHandle handle)
{
    return RunFrame("CheckVersion", handle, Firmware::Required,
                    [](CardBase& card, CommonHelper&) { return card.CheckVersion(); });
}

tvErrorValue Common::ConfigureTarvicTimeStamp(tvHandle handle, tvTimeStampConfiguration configuration)
{
    return RunFrame("ConfigureTarvicTimeStamp", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return card.ConfigureTarvicTimeStamp(configuration); });
}

// --- Card information and driver handle ---------------------------------------------------------------

tvErrorValue Common::GetInfoTarvic(tvHandle handle, tvCardInfo** info)
{
    if (info == nullptr) {
        LogMethod("GetInfoTarvic", "pInfoHwSw = NULL.");
        return tv::MakeError(102);
    }
    // Firmware is not required, so the call also answers for a card on which other operations
    // report that an update is needed.
    return RunFrame("GetInfoTarvic", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper& entry) {
        // The nothrow form turns a lack of memory into code 103 instead of an exception leaving
        // the library. The braces zero the record, so a field the card does not fill reads as 0.
        auto* record = new (std::nothrow) tvCardInfo{};
        if (record == nullptr) {
            LogMethod("GetInfoTarvic", "Memory allocation failed");
            return tv::MakeError(103);
        }
        record->Flags = 1;
        // The returned flag is ignored, because the record has its version numbers either way.
        GetLibraryVersion(record->LibraryVersion);
        // On failure the record is still owned here and has to be released before returning. The
        // caller's pointer is not written, so it does not end up with a freed record.
        if (tvErrorValue result = card.GetInfoTarvic(record, nullptr); result != 0) {
            FreeMemory(tvMemoryCardInfoList, record);
            return result;
        }
        // A USB card knows nothing of the id the table lists it under, which is the one open takes.
        if (record->CardType == kCardTypeUSB)
            record->CardId = entry.CardId;
        *info = record;
        // The record now belongs to the caller, and its matching release is FreeMemory with
        // tvMemoryCardInfoList, as on the failure path. The explicit type is needed because the
        // returns of a lambda without a declared return type must agree, and a plain 0 would be an
        // int.
        return tvErrorValue(0);
    });
}

tvErrorValue Common::GetBARRegister(tvHandle handle, uint32_t bar, uint32_t offset, uint32_t* value)
{
    if (value == nullptr) {
        LogMethod("GetBARRegister", "Parameter uiValue (0x%.8X) isn't valid ", 0u);
        return tv::MakeError(101);
    }
    return RunFrame("GetBARRegister", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // The windows are read through the FlexRay controller object; a card without one has none.
        CCFlexRay* flexRay = card.GetFlexRayController();
        if (flexRay == nullptr)
            return tv::MakeError(127);
        // The offset is tested for BAR 1 only; reads of the other windows go to the controller
        // object without it. A refused offset gives 113 and leaves the output unwritten.
        if (bar == 1 && !flexRay->IsCcRegisterOffset(offset)) {
            LogMethod("GetBARRegister", "Couldn't get value for BAR%u register 0x%.8X. Register isn't readable.", bar,
                      offset);
            return tv::MakeError(113);
        }
        return flexRay->GetBARRegister(bar, offset, value);
    });
}

tvOsHandle Common::GetDriverHandle(tvHandle handle, int32_t* kind)
{
    // The frame's result is dropped, since the function returns a handle and not an error code.
    // This 0 therefore stands for every failure: a bad handle, a card outside the PCI family or
    // one without a device object.
    tvOsHandle device = 0;
    RunFrame("GetDriverHandle", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // Only PCI-family cards talk to a driver device. The handle is the library's own device
        // object, which stays the same while the card is open.
        const auto* pci = dynamic_cast<const CardBasePCI*>(&card);
        // Both cases end the operation without an error, with device still 0 and the caller's kind
        // unwritten. The cast has to be tested first, as the second condition uses its result.
        if (pci == nullptr || pci->GetDeviceHandle() == nullptr)
            return tvErrorValue(0);
        // The kind is optional and is written only together with a real handle, so a caller must
        // look at the returned handle before relying on it.
        if (kind != nullptr)
            *kind = 2;
        device = reinterpret_cast<tvOsHandle>(pci->GetDeviceHandle());
        return tvErrorValue(0);
    });
    return device;
}

tvErrorValue Common::GetAllMemorySizes(tvHandle handle, uint32_t* size0, uint32_t* size1, uint32_t* size2,
                                       uint32_t* size3, uint32_t* size4, uint32_t* size5)
{
    return RunFrame("GetAllMemorySizes", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        return card.GetAllMemorySizes(size0, size1, size2, size3, size4, size5);
    });
}

// --- Raw memory ------------------------------------------------------------------------------------

namespace {

// One raw access: the argument checks, then the card's memory access with the access record.
template <class Access>
tvErrorValue RawMemory(Common& common, const char* method, tvHandle handle, uint32_t space, uint32_t address,
                       const void* buffer, uint32_t length, uint32_t width, uint32_t direction, Access access)
{
    // The buffer and the length are judged before the handle and leave a log line. Width and area
    // are judged after the card is found, and return their codes without a line of their own.
    if (buffer == nullptr) {
        common.LogMethod(method, "Buffer is a null pointer.");
        return tv::MakeError(101);
    }
    if (length == 0) {
        common.LogMethod(method, "Length is zero.");
        return tv::MakeError(102);
    }
    return common.RunFrame(method, handle, Common::Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // Comes before the area check: width 16 with area 9 gives 106, while width 32 with area 9
        // gives 102.
        if (width != kMemoryWidthBits)
            return tv::MakeError(106);
        if (space > kMemorySpaceMax)
            return tv::MakeError(102);
        // Describes one single access, with a repeat count of 1, no address increment and no read
        // before the write. The length is passed on as the caller gave it, without conversion.
        MemoryAccessRecord record{};
        record.width = kMemoryWidthBits / 8;
        record.area = space;
        record.direction = direction;
        record.addressIncrement = 0;
        record.offset = address;
        record.repeatCount = 1;
        record.readBeforeWrite = 0;
        record.length = length;
        return access(card, record);
    });
}

} // namespace

tvErrorValue Common::Read(tvHandle handle, uint32_t space, uint32_t address, void* buffer, uint32_t length,
                          uint32_t width)
{
    // Direction 1 goes with the buffer in the last argument of MemoryAccess, the one for data
    // coming back. The two have to agree, as the record and the buffer arguments describe the same
    // transfer.
    return RawMemory(*this, "Read", handle, space, address, buffer, length, width, 1,
                     [&](CardBase& card, const MemoryAccessRecord& record) {
                         return card.MemoryAccess(record, nullptr, nullptr, buffer);
                     });
}

tvErrorValue Common::Write(tvHandle handle, uint32_t space, uint32_t address, const void* buffer, uint32_t length,
                           uint32_t width)
{
    // Direction 2 goes with the buffer in the third argument, which takes the data to be written.
    // The argument for returned data is null here.
    return RawMemory(*this, "Write", handle, space, address, buffer, length, width, 2,
                     [&](CardBase& card, const MemoryAccessRecord& record) {
                         return card.MemoryAccess(record, nullptr, buffer, nullptr);
                     });
}

// --- Flash and firmware images ------------------------------------------------------------------------

tvErrorValue Common::ReconfigureStart(tvHandle handle)
{
    // Like the other flash and image calls below, this runs without the firmware requirement, so
    // it can be used on a card that other operations turn away until its firmware is updated.
    return RunFrame("ReconfigureStart", handle, Firmware::NotRequired,
                    [](CardBase& card, CommonHelper&) { return card.ReconfigureStart(); });
}

tvErrorValue Common::ReconfigureStartV2(tvHandle handle, uint32_t slot)
{
    return RunFrame("ReconfigureStartV2", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // Slots 0 to 8 pass and 9 gives 102. The test sits inside the frame, so a bad handle is
        // reported ahead of a bad slot.
        return slot > kFlashSlotMax ? tv::MakeError(102) : card.ReconfigureStartV2(slot);
    });
}

tvErrorValue Common::ReconfigureStop(tvHandle handle)
{
    return RunFrame("ReconfigureStop", handle, Firmware::NotRequired,
                    [](CardBase& card, CommonHelper&) { return card.ReconfigureStop(); });
}

tvErrorValue Common::ReconfigureRead(tvHandle handle, uint32_t address, uint32_t* value)
{
    // Reported ahead of any handle error. This call names no slot, so it has no slot check either.
    if (value == nullptr) {
        LogMethod("ReconfigureRead", "uiValue is a null pointer.");
        return tv::MakeError(101);
    }
    return RunFrame("ReconfigureRead", handle, Firmware::NotRequired,
                    [&](CardBase& card, CommonHelper&) { return card.ReconfigureRead(address, value); });
}

namespace {

// The flash reads of one slot: a null output before the handle, a slot beyond the last after it.
template <class Out, class ReadSlot>
tvErrorValue ReadFlashSlot(Common& common, const char* method, tvHandle handle, Out* out, uint32_t slot, ReadSlot read)
{
    if (out == nullptr) {
        common.LogMethod(method, "uiValue is a null pointer.");
        return tv::MakeError(101);
    }
    return common.RunFrame(method, handle, Common::Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // The read runs only for slots 0 to 8. The callers' lambdas rely on this and do not test
        // the slot again.
        return slot > kFlashSlotMax ? tv::MakeError(102) : read(card);
    });
}

} // namespace

tvErrorValue Common::ReconfigureReadV2(tvHandle handle, uint32_t address, uint32_t* value, uint32_t slot)
{
    // The output appears twice: as an argument for the helper's null test, and captured in the
    // lambda that does the read.
    return ReadFlashSlot(*this, "ReconfigureReadV2", handle, value, slot,
                         [&](CardBase& card) { return card.ReconfigureReadV2(address, value, slot); });
}

tvErrorValue Common::ReconfigureReadV3(tvHandle handle, uint32_t address, uint8_t* block64, uint32_t slot)
{
    // Shares the checks of ReconfigureReadV2. The helper uses the output type only for the null
    // test, so a byte block and a 32-bit value fit the same template.
    return ReadFlashSlot(*this, "ReconfigureReadV3", handle, block64, slot,
                         [&](CardBase& card) { return card.ReconfigureReadV3(address, block64, slot); });
}

tvErrorValue Common::ReconfigureWrite(tvHandle handle, uint32_t address, uint32_t value)
{
    // Address and value go to the card unexamined, and without a slot there is nothing for this
    // layer to limit.
    return RunFrame("ReconfigureWrite", handle, Firmware::NotRequired,
                    [&](CardBase& card, CommonHelper&) { return card.ReconfigureWrite(address, value); });
}

tvErrorValue Common::ReconfigureWriteV2(tvHandle handle, uint32_t address, const uint8_t* block64, uint32_t slot)
{
    // The slot is held to the same 0 to 8 range as in the reads. A slot beyond it returns 102
    // before the card sees the address or the block.
    return RunFrame("ReconfigureWriteV2", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        return slot > kFlashSlotMax ? tv::MakeError(102) : card.ReconfigureWriteV2(address, block64, slot);
    });
}

tvErrorValue Common::FWGetImageInfo(tvHandle handle, uint32_t image, tvFWImageInfo* info)
{
    if (info == nullptr) {
        LogMethod("FWGetImageInfo", "Parameter pState (0x%.8X) isn't valid.", 0u);
        return tv::MakeError(101);
    }
    return RunFrame("FWGetImageInfo", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        // Cleared once the card is found, so a field the card does not set reads as 0. If the
        // handle is refused, the caller's structure stays as it was.
        std::memset(info, 0, sizeof *info);
        return card.FWGetImageInfo(image, info);
    });
}

tvErrorValue Common::FWSelectImage(tvHandle handle, uint32_t image)
{
    // The image number is not limited here as the slots are; it is for the card to accept or
    // refuse it.
    return RunFrame("FWSelectImage", handle, Firmware::NotRequired,
                    [&](CardBase& card, CommonHelper&) { return card.FWSelectImage(image); });
}

} // namespace tvb
