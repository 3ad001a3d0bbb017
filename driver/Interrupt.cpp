#include "driver/Driver.h"

#include "driver/kernel/IoManager.h"
#include "driver/kernel/Runtime.h"

#include <atomic>
#include <utility>

namespace {

struct Kind1Or2 {
    uint32_t cause;
    uint32_t ack;
};
// Kind-1 causes of FlexRay controllers 0..3, then the card's kind-2 cause.
constexpr Kind1Or2 kKind1[4] = {{1u << 29, 0x2}, {1u << 21, 0x400}, {1u << 30, 0x4}, {1u << 25, 0x40}};
constexpr Kind1Or2 kKind2 = {1u << 28, 0x1};
// Kind-3 causes: two per controller.
constexpr Kind1Or2 kKind3[4][2] = {{{1u << 26, 0x10}, {1u << 27, 0x20}},
                                   {{1u << 23, 0x100}, {1u << 22, 0x200}},
                                   {{1u << 19, 0x1000}, {1u << 18, 0x2000}},
                                   {{1u << 17, 0x4000}, {1u << 16, 0x8000}}};
constexpr uint32_t kKind12[4] = {1u << 31, 1u << 3, 1u << 24, 1u << 20};

void acknowledgeBridge(TVD_DEVICE_EXTENSION* ext)
{
    if (tvdIsCardbus(ext))
        tvdWriteConfigField(ext, tvdRegisterMap::CfgBridgeAck, 1);
}

} // namespace

bool tvdIsr(tvk::Interrupt&, void* context)
{
    auto* ext = static_cast<TVD_DEVICE_EXTENSION*>(context);
    // Whether the card may take commands does not matter here: a card that is there and powered
    // holds its line until its causes are acknowledged, so its interrupts are always claimed.
    if (!ext->bHardwarePresent.load() || std::atomic_ref<int32_t>(ext->ulPowerState).load() != TVD_D0)
        return false;

    const uint32_t b = tvdRead(ext, tvdRegisterMap::Cause1);
    const uint32_t t = tvdRead(ext, tvdRegisterMap::Timestamp);
    const uint32_t d = tvdRead(ext, tvdRegisterMap::Cause2);
    if (b == 0xFFFFFFFF || d == 0xFFFFFFFF) {
        acknowledgeBridge(ext); // the card is gone
        return true;
    }

    bool handled = false;
    if (b & CAUSE1_HANDLED) {
        handled = true;
        // Added to what the deferred routine has not taken yet: one run may serve several interrupts.
        std::atomic_ref<uint32_t>(ext->ulLatchedCause1).fetch_or(b);
        tvk::interlockedExchange(ext->ulLatchedTimeStamp, t);
        uint32_t ack = 0;
        for (const auto& k : kKind1)
            if (b & k.cause)
                ack |= k.ack;
        if (b & kKind2.cause)
            ack |= kKind2.ack;
        for (uint32_t i = 0; i < 4; ++i)
            if (b & kKind12[i])
                tvdWriteRegister(ext, FR_SIR, FR_SIR_TI0, TVD_REGION_CONTROLLER, TVD_CC_FLEXRAY, i);
        bool kind3 = false;
        for (const auto& cc : kKind3)
            for (const auto& k : cc)
                if (b & k.cause) {
                    kind3 = true;
                    ack |= k.ack;
                }
        if (kind3)
            (void)tvdRead(ext, tvdRegisterMap::Transceiver); // the read completes the card's handshake
        if (ack)
            tvdWrite(ext, tvdRegisterMap::Cause1, b | ack);
    }
    if (d != 0) {
        handled = true;
        std::atomic_ref<uint32_t>(ext->ulLatchedCause2).fetch_or(d);
        tvk::interlockedExchange(ext->ulLatchedTimeStamp, t);
        tvdWrite(ext, tvdRegisterMap::Cause2, d);
    }
    if (!handled)
        return false;
    acknowledgeBridge(ext);
    tvk::IoManager::current().requestDpc(*ext->pDeviceObject, nullptr, ext);
    return true;
}

void tvdDpcForIsr(tvk::Dpc&, tvk::DeviceObject& device, tvk::Irp*, void*)
{
    TVD_DEVICE_EXTENSION* ext = tvdExtension(device);
    // Taken, not just read: a later interrupt of the other cause register must not signal these
    // causes again, nor bring back an overflow that a receive has acknowledged meanwhile.
    const uint32_t b = tvk::interlockedExchange(ext->ulLatchedCause1, 0);
    uint32_t d = 0;
    {
        // Taken and marked as one step under the lock a ring reset clears them under: an overflow
        // of a ring that a first open has reset meanwhile does not reach the new one.
        tvk::SpinLockGuard guard(ext->OverflowLock);
        d = tvk::interlockedExchange(ext->ulLatchedCause2, 0);
        if (d & CAUSE2_OVERFLOW)
            ext->bOverflowPending.store(1);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (b & kKind1[i].cause)
            tvdSignal(tvdUserEvent(ext, ext->FrCc[i].evKind1));
        if ((b & kKind3[i][0].cause) || (b & kKind3[i][1].cause))
            tvdSignal(tvdUserEvent(ext, ext->FrCc[i].evKind3));
        if (b & kKind12[i])
            tvdSignal(tvdUserEvent(ext, ext->FrCc[i].evKind12));
    }
    if (b & kKind2.cause)
        tvdSignal(tvdUserEvent(ext, ext->evKind2));
    if (d & CAUSE2_LEVEL)
        tvdSignal(tvdUserEvent(ext, ext->evKind15));
}

void tvdSignal(const tvk::UserEventRef& ev)
{
    if (ev)
        ev->signal();
}

tvk::UserEventRef tvdUserEvent(TVD_DEVICE_EXTENSION* ext, const tvk::UserEventRef& slot)
{
    tvk::SpinLockGuard guard(ext->EventLock);
    return slot;
}

tvk::UserEventRef tvdTakeUserEvent(TVD_DEVICE_EXTENSION* ext, tvk::UserEventRef& slot)
{
    tvk::SpinLockGuard guard(ext->EventLock);
    return std::exchange(slot, nullptr);
}

void tvdTimerDpc(tvk::Dpc&, void* context, void*, void*)
{
    auto* ext = static_cast<TVD_DEVICE_EXTENSION*>(context);
    // A stopped card has no windows to write to, and its stop path cancels the timer once more
    // after flushing: a round that sees it stopped neither writes nor re-arms. Nor does a round
    // that sees the card without a holder: one under way at the last close would set the timer
    // again after the close cancelled it.
    if (std::atomic_ref<uint8_t>(ext->bStarted).load() == 0 || std::atomic_ref<int32_t>(ext->lOpenCount).load() == 0)
        return;
    // The check, the writes and the re-arm under the lock the cancel takes: once a cancel has
    // returned, no round that was under way touches the card.
    tvk::SpinLockGuard guard(ext->TimerLock);
    if (!ext->bTimerWanted)
        return; // a round that was under way when the timer was cancelled
    const uint64_t counter = tvk::queryPerformanceCounter();
    tvdWriteCardRegister(ext, REG_HOST_TIME_LOW, uint32_t(counter));
    tvdWriteCardRegister(ext, REG_HOST_TIME_HIGH, uint32_t(counter >> 32));
    const TVD_REGISTER_FIELD timerMode{TVD_REGION_CARD, REG_TRIGGER_CONTROL, 1u << 4, 0};
    const TVD_REGISTER_FIELD strobe{TVD_REGION_CARD, REG_TRIGGER_CONTROL, 1u << 3, 0};
    tvdUpdateField(ext, timerMode, 1);
    tvdUpdateField(ext, strobe, 1);
    tvk::setTimer100ns(ext->Timer, ext->ullTimerPeriodMs * 10000, &ext->TimerDpc);
}

void tvdEnableCardInterrupt(TVD_DEVICE_EXTENSION* ext)
{
    if (!tvdIsCardbus(ext))
        return;
    tvk::Status status;
    const uint32_t word = tvdReadConfigField(ext, TVD_REGISTER_FIELD{0, CFG_BRIDGE_ENABLE, 0xFFFFFFFF, 0}, &status);
    if (status == tvk::Status::Success && !(word & (1u << 15)))
        tvdWriteConfigRegister(ext, CFG_BRIDGE_ENABLE, word | (1u << 15));
}

void tvdDisableCardInterrupt(TVD_DEVICE_EXTENSION* ext)
{
    if (!tvdIsCardbus(ext))
        return;
    tvk::Status status;
    const uint32_t word = tvdReadConfigField(ext, TVD_REGISTER_FIELD{0, CFG_BRIDGE_ENABLE, 0xFFFFFFFF, 0}, &status);
    if (status == tvk::Status::Success)
        tvdWriteConfigRegister(ext, CFG_BRIDGE_ENABLE, word & ~(1u << 15));
}

void tvdSyncEnableCardInterrupt(void* context)
{
    tvdEnableCardInterrupt(static_cast<TVD_DEVICE_EXTENSION*>(context));
}

void tvdSyncDisableCardInterrupt(void* context)
{
    tvdDisableCardInterrupt(static_cast<TVD_DEVICE_EXTENSION*>(context));
}
