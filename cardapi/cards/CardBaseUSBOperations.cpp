// The USB card's operations: the slots it does not have, triggers and the software timer, time
// stamps, notification and card settings, card information and versions.

#include "cardapi/cards/CardBaseUSB.h"

#include "cardapi/cards/CardBaseUSBRegisters.h"
#include "cardapi/core/Lock.h"
#include "cardapi/core/Tracer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <system_error>

namespace tvb {

using namespace usbcard;

// ---------------------------------------------------------------------------------------------
// Slots USB cards do not have

tvErrorValue CardBaseUSB::Trigger(bool, const tvTriggerCommand&)
{
    // 147 is the answer for each operation this card does not have. The parameters are unnamed
    // because none is read, and nothing is sent to the card.
    return Error(147);
}
tvErrorValue CardBaseUSB::SetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetBusTermination(uint32_t, uint32_t, bool)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::GetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool*)
{
    // The output is left unwritten, so the caller must look at the error before using it.
    return Error(147);
}
tvErrorValue CardBaseUSB::GetBusTermination(uint32_t, uint32_t, bool*)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetTimer(bool, uint32_t)
{
    // The card's periodic pulse is set up through SetTrigger and its software timer condition
    // instead.
    return Error(147);
}
tvErrorValue CardBaseUSB::ReconfigureStart()
{
    // The forms without an image number are refused; flash access on this card goes through the V2
    // and V3 forms, which name the slot.
    return Error(147);
}
tvErrorValue CardBaseUSB::ReconfigureRead(uint32_t, uint32_t*)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::ReconfigureWrite(uint32_t, uint32_t)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetReceiveBufferLevelNotification(bool, uint32_t)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetEventHandle(uint32_t, uint64_t, int32_t)
{
    return Error(147);
}

// ---------------------------------------------------------------------------------------------
// Triggers and the software timer

tvErrorValue CardBaseUSB::WriteTrigger(const tvTriggerConfigurationEx& c)
{
    // The first word holds the cycle in bits 1-6, slot A in bits 8-18 and slot B in bits 21-31:
    // cycle 5, slot A 3 and slot B 2 give 0x40030A. In the second word, bit 0 of the conditions is
    // replaced by the edge setting, so a caller's own bit 0 has no effect.
    const uint32_t words[2] = {(c.Cycle & 0x3F) << 1 | (c.SlotA & 0x7FF) << 8 | (c.SlotB & 0x7FF) << 21,
                               (c.Conditions & ~1u) | (c.OnEdge != 0 ? 1u : 0u)};
    return tvUSBIoWriteBlock(ConfigHandle, kTrigger0, words, sizeof words, 1, 0, 0);
}

tvErrorValue CardBaseUSB::SetTrigger(const tvTriggerConfigurationEx& c)
{
    // Asked first, so that a refusal leaves the trigger registers and a running timer as they
    // were.
    if (!UseTriggerForm(kTriggerFormConfiguration))
        return Error(131);
    // The old trigger is cleared before the new one is checked, so its register contents are gone
    // even when the configuration is refused below.
    if (WriteCard(ConfigHandle, kTrigger0, 0) != 0 || WriteCard(ConfigHandle, kTrigger1, 0) != 0)
        return Fail("SetTrigger", "Couldn't reset trigger registers.", 99);
    // Without the software timer condition the timer stops, whether the rest is taken or refused:
    // the caller has switched its pulse off (as the PCI family's driver does).
    if ((c.Conditions & kTriggerSoftwareTimer) == 0)
        StopTimerThread();
    const auto invalid = [&](const char* what, uint32_t value) {
        tv::TraceError(Tracer,
                       "[CardBaseUSB::SetTrigger] Trigger parameter is invalid.%s value is out of range: %d "
                       "conditions: 0x%08X\n",
                       what, value, c.Conditions);
        return Error(102);
    };
    // A field is checked only if a condition uses it. Conditions 0x200 needs the cycle and slot A:
    // cycle 10 with slot A 0 is refused for SlotChA, while slot B is not looked at. The limits
    // match the field widths in WriteTrigger, 6 bits for the cycle and 11 for a slot.
    if ((c.Conditions & (0x40 | 0x200 | 0x400)) && c.Cycle >= 64)
        return invalid("Cycle", c.Cycle);
    if ((c.Conditions & (0x80 | 0x200)) && (c.SlotA < 1 || c.SlotA > 2047))
        return invalid("SlotChA", c.SlotA);
    if ((c.Conditions & (0x100 | 0x400)) && (c.SlotB < 1 || c.SlotB > 2047))
        return invalid("SlotChB", c.SlotB);
    if (c.Conditions & kTriggerSoftwareTimer) {
        // The old thread must be joined before the period changes, because it reads TimerPeriodMs
        // without a lock, and before a new one starts, because assigning to a std::thread that is
        // still joinable ends the process.
        StopTimerThread();
        // A period of 0 would keep the timer loop firing without ever waiting.
        if (c.TimerPeriod == 0)
            return invalid("TimePeriod", c.TimerPeriod);
        TimerPeriodMs = c.TimerPeriod;
        if (const tvErrorValue e = StartTimerThread(); e != 0)
            return e;
    }
    if (c.Conditions & kTriggerSoftwarePulse) {
        // The counter goes to the card before the pulse bit, so it is current when the pulse
        // fires. The timer's pulse in ob1sTimerProc keeps the same order.
        if (WriteCounter(ConfigHandle) != 0)
            return Fail("SetTrigger", "Couldn't set tvTriggerInOnSWPulse performance counter.", 99);
        if (SetCardBits(ConfigHandle, kTrigger1, kTriggerSoftwarePulse, true) != 0)
            return Fail("SetTrigger", "Couldn't set tvTriggerInOnSWPulse trigger.", 99);
    }
    // The full configuration goes out last, once the checks have passed and the timer, if asked
    // for, is running.
    if (WriteTrigger(c) != 0)
        return Fail("SetTrigger", "Couldn't set trigger registers.", 99);
    return 0;
}

namespace {

std::atomic<CardBaseUSB::PulseWaitObserver> gPulseWaitObserver{nullptr};

} // namespace

// The observer is shared by all cards; null removes it. It is called on the timer thread, hence
// the atomic.
void CardBaseUSB::SetPulseWaitObserver(PulseWaitObserver observer)
{
    gPulseWaitObserver.store(observer);
}

// The caller must have stopped the previous thread and set TimerPeriodMs. The stop flag and the
// wake event are cleared before the thread exists; a flag left over from the last stop would end
// the new thread at once.
tvErrorValue CardBaseUSB::StartTimerThread()
{
    TimerStop.store(false);
    TimerWake.reset();
    try {
        // If creation throws, TimerThread stays empty, so a later StopTimerThread returns straight
        // away.
        TimerThread = std::thread(&CardBaseUSB::TriggerInOnSWTimer, this);
    } catch (const std::system_error&) {
        return Fail("SetTrigger", "Create tvTriggerInOnSWTimer thread failed.", 99);
    }
    return 0;
}

// Does nothing when no timer runs, so it can be called repeatedly. It may be called with the
// card's lock held, because a pulse waiting for that lock gives up on TimerStop. It must not be
// called from the timer thread, which would be joining itself.
void CardBaseUSB::StopTimerThread()
{
    if (!TimerThread.joinable())
        return;
    // The flag is set before the wake, so the woken thread finds it and leaves instead of waiting
    // again.
    TimerStop.store(true);
    TimerWake.set();
    TimerThread.join();
}

// One timer per card, owned by this thread: a period set for one card never touches another's.
void CardBaseUSB::TriggerInOnSWTimer(CardBaseUSB* card)
{
    tv::TraceDebug(GetCommonTracer(), "[CardBaseUSB::TriggerInOnSWTimer] m_onTimePeriod %d\n", card->TimerPeriodMs);
    // The period is read once; changing it takes a new thread, which SetTrigger starts.
    const auto period = std::chrono::milliseconds(card->TimerPeriodMs);
    auto next = std::chrono::steady_clock::now() + period;
    while (!card->TimerStop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) {
            // Rounded up, because a rest of 0.4 ms cut down to 0 would make the loop spin.
            // Whatever ends the wait, the loop tests the stop flag and the time again.
            card->TimerWake.wait(platform::Timeout(std::chrono::ceil<std::chrono::milliseconds>(next - now)));
            continue;
        }
        // The next deadline counts from the last deadline, not from now, so small delays do not
        // add up. With a period of 100 ms, a pulse due at 100 but handled at 130 is followed by
        // one due at 200; if that is handled only at 250, the next is due at 350.
        next += period;
        if (next < now)
            next = now + period; // a late round does not fire a burst
        card->ob1sTimerProc();
    }
}

// Sends one pulse, on the timer thread. There is no caller to report to, so failures are only
// logged and the next period tries again.
void CardBaseUSB::ob1sTimerProc()
{
    tv::Tracer* const log = GetCommonTracer();
    tv::TraceInfo(log, "[CardBaseUSB] ob1sTimerProc.");
    // Until SetCardLock has supplied a lock, pulses are skipped while the timer keeps running.
    tvThreading::Lock* const lock = CardLock.load();
    if (lock == nullptr)
        return;
    // Never block on the card's lock: its holder may be stopping this thread and joining it.
    bool waiting = false;
    // Tries again about every millisecond. The observer is told once per pulse, however long the
    // wait lasts.
    while (!lock->GetSection()->try_lock()) {
        if (!waiting) {
            waiting = true;
            if (const PulseWaitObserver observer = gPulseWaitObserver.load())
                observer(this);
        }
        if (TimerStop.load())
            return;
        TimerWake.wait(platform::Timeout(std::chrono::milliseconds(1)));
        // The wait may have consumed the stop's wake event, which resets itself, so the flag is
        // tested again. Returning here needs no unlock, as the lock was never taken.
        if (TimerStop.load())
            return;
    }
    // The handle is looked at only under the lock, which also keeps the pulse's register requests
    // from mixing with those of an operation that holds it.
    if (ConfigHandle != nullptr) {
        if (WriteCounter(ConfigHandle) != 0)
            tv::TraceError(log, "[CardBaseUSB] ob1sTimerProc: Couldn't set performance counter.");
        else if (SetCardBits(ConfigHandle, kTrigger1, kTriggerSoftwarePulse | kTriggerSoftwareTimer, true) != 0)
            tv::TraceError(log, "[CardBaseUSB] ob1sTimerProc: Couldn't set tvTriggerInOnSWPulse trigger.");
    }
    lock->GetSection()->unlock();
}

tvErrorValue CardBaseUSB::SetCardLock(tvThreading::Lock* lock)
{
    // Only the pointer is kept, so the lock must outlive its use by the timer thread. The store is
    // atomic because that thread loads it for each pulse.
    CardLock.store(lock);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Time stamps, notification, card settings

tvErrorValue CardBaseUSB::GetCurrentTimeStamp(uint32_t* cardTime, uint64_t* hostCounter)
{
    if (cardTime == nullptr || hostCounter == nullptr)
        return Error(102);
    // The host counter is read on both sides of the USB transfer and the midpoint is returned:
    // 1000 before and 1400 after give 1200, at most 200 off the moment the card was read. Both
    // outputs are written only on success.
    const uint64_t before = platform::performanceCounter();
    uint32_t value = 0;
    if (ReadCard(ConfigHandle, kTimeStamp, &value) != 0)
        return Fail("GetCurrentTimeStamp", "Couldn't get time stamp.", 99);
    const uint64_t after = platform::performanceCounter();
    *cardTime = value;
    *hostCounter = before + (after - before) / 2;
    return 0;
}

tvErrorValue CardBaseUSB::GetCurrentHighResTimeStamp(uint64_t* cardTime, uint64_t* hostCounter)
{
    if (cardTime == nullptr || hostCounter == nullptr)
        return Error(102);
    const uint64_t before = platform::performanceCounter();
    uint32_t words[2] = {};
    // Both halves come in one block transfer, since two separate reads could fall on either side
    // of a carry between them. The high word is first: {1, 5} becomes 0x100000005.
    if (tvUSBIoReadBlock(ConfigHandle, kHighResTimeStamp, words, sizeof words, 1, 0, 0) != 0)
        return Fail("GetCurrentHighResTimeStamp", "Couldn't get time stamp.", 99);
    const uint64_t after = platform::performanceCounter();
    *cardTime = uint64_t(words[0]) << 32 | words[1];
    *hostCounter = before + (after - before) / 2;
    return 0;
}

tvErrorValue CardBaseUSB::SetCcIndex(int32_t)
{
    // Any index is accepted and ignored; GetFRCcIndex reports 0 regardless, the one FlexRay index
    // that IsMonitoringStarted can answer true for.
    return 0;
}

tvErrorValue CardBaseUSB::GetFRCcIndex(int32_t* index)
{
    if (index == nullptr)
        return Error(101);
    *index = 0;
    return 0;
}

tvErrorValue CardBaseUSB::ResetTimestamp()
{
    return WriteCard(ConfigHandle, kResets, 0x8000) == 0 ? 0 : Fail("ResetTimestamp", "Couldn't reset Timestamp.", 99);
}

tvErrorValue CardBaseUSB::NotificationPacket(bool on, uint32_t period)
{
    // Bit 31 switches the notification and the low 16 bits carry the period: on with 100 gives
    // 0x80000064. Higher period bits are dropped, so 0x12345 is sent as 0x2345.
    const uint32_t value = (on ? 0x80000000u : 0u) | (period & 0xFFFF);
    return WriteCard(ConfigHandle, kNotification, value) == 0
             ? 0
             : Fail("NotificationPacket", "Couldn't set notification.", 99);
}

tvErrorValue CardBaseUSB::SetUserDefinedCardId(uint32_t id)
{
    if (WriteCard(ConfigHandle, kUserCardId, id) != 0) {
        Log("SetUserDefinedCardId", "Couldn't set user defined card id.");
        return Error(99);
    }
    return 0;
}

tvErrorValue CardBaseUSB::GetUserDefinedCardId(uint32_t* id)
{
    if (id == nullptr) {
        Log("GetUserDefinedCardId", "Invalid parameter pUserDefinedCardId=NULL.");
        return Error(101);
    }
    if (ReadCard(ConfigHandle, kUserCardId, id) != 0) {
        Log("GetUserDefinedCardId", "Couldn't get user defined card id.");
        return Error(99);
    }
    return 0;
}

tvErrorValue CardBaseUSB::SetContinueOnPacketOverflow(bool flag)
{
    if (SetCardBits(ConfigHandle, kCardControl, kGidxContinue, flag) != 0)
        return Fail("SetContinueOnPacketOverflow", "Couldn't set packet overflow.", 99);
    // Updated only after the card took the setting, so the state shared with the controllers does
    // not run ahead of the card.
    State.ContinueOnPacketOverflow = flag ? 1 : 0;
    return 0;
}

bool CardBaseUSB::IsMonitoringStarted(uint32_t kind, uint32_t cc)
{
    // Kind 0 asks for FlexRay, where only cc 0 exists, and kind 1 for CAN, cc 0 to 2. Any other
    // kind or index answers false, not an error.
    if (kind == 0)
        return State.IsFRMonitoringStarted(cc);
    if (kind == 1)
        return State.IsCANMonitoringStarted(cc);
    return false;
}

tvErrorValue CardBaseUSB::ConfigureTarvicTimeStamp(const tvTimeStampConfiguration& configuration)
{
    uint32_t value = 0;
    // Source 1 is written as 0x11 and source 0 as 0; any other value is refused before the
    // register is touched.
    if (configuration.Source == 1)
        value = 0x11;
    else if (configuration.Source != 0) {
        Log("ConfigureTarvicTimeStamp", "Incorrect time stamp mode.");
        return Error(102);
    }
    if (WriteCard(ConfigHandle, kTimeStampSource, value) != 0) {
        Log("ConfigureTarvicTimeStamp", "Couldn't configure Tarvic time stamp.");
        return Error(99);
    }
    return 0;
}

bool CardBaseUSB::IsEventTypeSupported(int32_t, bool)
{
    // No event type is offered, in line with SetEventHandle, which refuses them all.
    return false;
}

tvErrorValue CardBaseUSB::GetAllMemorySizes(uint32_t* size0, uint32_t* size1, uint32_t* size2, uint32_t* size3,
                                            uint32_t* size4, uint32_t* size5)
{
    // Fixed values, not read from the card. A caller may pass null for each size it does not want.
    const uint32_t sizes[6] = {4096, 0x10000, 0, 0, 0, 0};
    uint32_t* const out[6] = {size0, size1, size2, size3, size4, size5};
    for (int i = 0; i < 6; ++i)
        if (out[i] != nullptr)
            *out[i] = sizes[i];
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Card information and versions

tvErrorValue CardBaseUSB::GetNumberCcs(uint8_t* counts)
{
    if (counts == nullptr)
        return Fail("GetNumberCcs", tv::FormatString("Invalid Parameter pNumberCC=0x%08X.", 0).c_str(), 101);
    // Clearing comes before the register read, so a failed read leaves zeros and no stale counts.
    // The buffer must hold 8 bytes.
    std::memset(counts, 0, 8); // the whole 8-byte record, also the bytes no count fills
    uint32_t word = 0;
    if (ReadCard(ConfigHandle, kCounts, &word) != 0)
        return Error(99);
    const ControllerCounts c = CountsOf(word);
    counts[0] = c.flexRay;
    counts[1] = c.can;
    counts[4] = c.selfSync;
    return 0;
}

tvErrorValue CardBaseUSB::GetInfoTarvic(tvCardInfo* info, platform::Device*)
{
    if (info == nullptr)
        return Fail("GetInfoTarvic", "Invalid parameter, pInfoHwSw=NULL.", 102);
    const tv::ftd::Handle h = ConfigHandle;
    uint32_t firmware = 0, hardware = 0, user = 0, counts = 0, features = 0;
    uint32_t serial[2] = {};
    // All registers are read into locals first; a failure up to the last read leaves the caller's
    // record and its controller list untouched.
    if (const tvErrorValue e = ReadCard(h, kFirmwareVersion, &firmware); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get firmware version. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = tvUSBIoReadBlock(h, kSerialNumber, serial, sizeof serial, 1, 0, 0); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get serial number. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = ReadCard(h, kHardwareVersion, &hardware); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get hardware version. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = ReadCard(h, kUserCardId, &user); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get user defined card id. ec: 0x%X", e).c_str(), 99);
    if (ReadCard(h, kCounts, &counts) != 0 || ReadCard(h, kFeatures, &features) != 0)
        return Error(99);

    info->UserCardId = user;
    // Here the low word comes first, the reverse of the high-resolution time stamp: {5, 1} becomes
    // 0x100000005.
    info->SerialNumber = uint64_t(serial[1]) << 32 | serial[0];
    info->CardType = kCardTypeUSB;
    CopyVersion(info->FirmwareVersion, SplitVersion(firmware, true));
    CopyVersion(info->HardwareVersion, SplitVersion(hardware, true));
    std::array<uint32_t, 4> driver{};
    // This version comes from the bus driver's file on the host, while the firmware and hardware
    // versions come from card registers.
    GetFileVersion(driver[0], driver[1], driver[2], driver[3], GetDriverFilePath("tvftbus"));
    CopyVersion(info->DriverVersion, driver);
    // Only the top four bits are kept: 0xA0000000 gives 10.
    info->Features = features >> 28;
    const ControllerCounts c = CountsOf(counts);
    const uint8_t flexray = c.flexRay, can = c.can;
    info->NumFlexRay = info->NumFlexRayCard = info->NumFlexRayOffered = flexray;
    info->NumCan = info->NumCanCard = info->NumCanOffered = can;
    info->SelfSync = info->SelfSyncCard = info->SelfSyncOffered = c.selfSync;

    // Frees the list of an earlier call, so a record can be reused. CcInfo must therefore be null
    // or a valid list on entry; an uninitialised record would have a stray pointer freed.
    FreeCcInfoList(*info);
    // `link` points at the pointer to fill next, first the list head and then each new node's
    // Next, so nodes keep their order and the first needs no special case. The caller owns them
    // and releases them with FreeCcInfoList, as CheckVersion does.
    tvCcInfo** link = &info->CcInfo;
    const auto append = [&](uint32_t bus, uint32_t index, uint32_t kind, uint32_t flags) {
        auto* node = new tvCcInfo{};
        node->BusType = bus;
        node->Index = index;
        node->Kind = kind;
        node->Flags = flags;
        *link = node;
        link = &node->Next;
    };
    // FlexRay entries come first and the index restarts for CAN. One FlexRay and three CAN
    // controllers give bus/index 0/0, 1/0, 1/1 and 1/2, the last with Flags 1.
    for (uint32_t i = 0; i < flexray; ++i)
        append(0, i, 2, 0);
    for (uint32_t j = 0; j < can; ++j)
        append(1, j, 3, j == 2 ? 1u : 0u);
    return 0;
}

tvErrorValue CardBaseUSB::CheckVersion()
{
    // Must be zeroed, because GetInfoTarvic frees whatever list it finds in the record.
    tvCardInfo info{};
    if (const tvErrorValue e = GetInfoTarvic(&info, nullptr); e != 0)
        return e;
    // Firmware, this library and the bus driver must each reach their minimum; one that is too old
    // is enough for 140.
    const bool ok = Pack(info.FirmwareVersion) >= kVersionForCheck && Pack(GetOwnVersion()) >= kVersionForCheck
                 && Pack(info.DriverVersion) >= kBusDriverForCheck;
    // The list has to go before either result is returned. The early return above needs no such
    // call, since GetInfoTarvic builds the list only after its last step that can return an error.
    FreeCcInfoList(info);
    return ok ? 0 : Error(140);
}

} // namespace tvb
