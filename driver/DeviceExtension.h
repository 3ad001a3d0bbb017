#pragma once

// Per-card state of the driver. One TVD_DEVICE_EXTENSION lives in each card's device object from
// add-device to remove-device; every driver routine works on it.

#include "driver/kernel/DeviceObject.h"
#include "driver/kernel/Dpc.h"
#include "driver/kernel/Interrupt.h"
#include "driver/kernel/Irp.h"
#include "driver/kernel/Sync.h"
#include "driver/RegisterMap.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "driver/kernel/Dma.h"

// Taken from the first header word (E-Ray WRHS1 layout) and the three flag bytes of the last
// message-buffer write.
struct TVD_MSGBUF_SHADOW {
    uint32_t ulUserBufferId;
    uint32_t ulTxMode;         // bit 28
    uint32_t ulServiceRequest; // bit 29
    uint32_t ulChannels;       // bits 24-25
    uint32_t ulDirection;      // bit 26
    uint32_t ulCycleCode;      // bits 16-22
    uint32_t ulFrameId;        // bits 0-10
    uint8_t bDescriptorEnable;
    uint8_t bDescriptorA;
    uint8_t bDescriptorB;
    uint8_t ucPad;
};
static_assert(sizeof(TVD_MSGBUF_SHADOW) == 32);

struct TVD_FR_CC {
    uint32_t ulMonitoringParameter;
    uint32_t* pFilterA;
    uint32_t* pFilterB;
    uint32_t ulFilterCountA;
    uint32_t ulFilterCountB;
    uint32_t ulCursorA;
    uint32_t ulCursorB;
    uint32_t ulLastIdA;
    uint32_t ulLastIdB;
    uint8_t bMonitoringStarted;
    tvk::UserEventRef evKind1;
    tvk::UserEventRef evKind3;
    tvk::UserEventRef evKind12;
};

struct TVD_CAN_CC {
    uint8_t bMonitoringStarted;
    uint32_t ulTxFifoObject; // 0: no transmit FIFO configured
};

// One memory area: a mapped card window, or the common buffer.
struct TVD_MEMORY_AREA {
    void* pVirtual; // mapped window (areas 0..3) or host memory (area 5)
    uint64_t ullPhysical;
    uint64_t ullSize;
};

inline constexpr int32_t TVD_D0 = 1;
inline constexpr int32_t TVD_D3 = 4;

struct TVD_DEVICE_EXTENSION {
    uint32_t ulSlot;
    uint32_t ulCardId;
    uint32_t ulOwnerId;
    uint32_t ulInterfaceVersion;
    uint8_t ucNumFrCc;
    uint8_t ucNumCanCc;
    uint8_t ucReservedCount1;
    uint8_t ucReservedCount2;
    uint8_t ucNumSelfSyncCc;
    uint32_t ulCanBaseOffset;
    TVD_MSGBUF_SHADOW FrMsgBufShadow[kMaxFrCc][128];
    TVD_MSGBUF_SHADOW SelfSyncShadow[2];
    int32_t bUnavailable; // takes no commands: not started, removal or stop queried, removed
    int32_t lOpenCount;
    uint32_t bReconfigured;
    uint8_t bContinueOnOverflow;
    uint8_t bSelfSyncAvailable;
    uint32_t ulWdmLevel;
    uint32_t ulFirmwareVersion;
    uint32_t ulCardType;
    uint32_t ulTriggerMode;
    uint32_t ulCardRegWindow;
    uint32_t ulCcWindow;
    TVD_FR_CC FrCc[kMaxFrCc];
    TVD_CAN_CC CanCc[kMaxCanCc];
    tvk::DeviceObject* pDeviceObject;
    tvk::DeviceObject* pPhysicalDeviceObject;
    tvk::DeviceObject* pLowerDeviceObject;
    std::u16string DeviceName;
    std::u16string LinkName;
    uint8_t bStarted;
    int32_t bStopping;
    tvk::Event evNoOpenHandle;
    tvk::Event evRemove;
    int32_t lIoCount;
    int32_t ulPowerState;
    uint32_t* pIdleCounter;
    uint32_t ulLatchedCause1;
    uint32_t ulLatchedTimeStamp;
    uint32_t ulLatchedCause2;
    uint32_t ulSavedInterruptLine;
    tvk::Dpc TimerDpc;
    tvk::Timer Timer;
    uint64_t ullTimerPeriodMs;
    // The time-stamp timer runs while this is set: arm sets it, cancel clears it, both under
    // TimerLock, and a timer round re-arms only while it is set, so a cancelled timer stays off.
    tvk::SpinLock TimerLock;
    uint8_t bTimerWanted;
    tvk::Irp* pCurrentIrp;
    tvk::SpinLock IrpLock;
    std::atomic<uint8_t> bSurpriseRemoved; // read by close and the interrupt routine meanwhile
    tvk::UserEventRef evKind2;
    tvk::UserEventRef evKind13;
    tvk::UserEventRef evKind14;
    tvk::UserEventRef evKind15;
    tvk::BusInterface BusInterface;
    TVD_MEMORY_AREA Bar[4];
    TVD_MEMORY_AREA UnusedArea4;
    TVD_MEMORY_AREA CommonBufferArea;
    // Read by every synchronised register write (std::atomic_ref); connected and disconnected
    // under OpenCloseLock, so that a close never synchronises with an interrupt that went.
    tvk::Interrupt* pInterruptObject;
    tvk::DmaAdapter* pDmaAdapter;
    void* pCommonBuffer;
    uint32_t ulMapRegisters;
    uint64_t ulCommonBufferSize;
    uint64_t CommonBufferPhysical;
    tvk::Mdl* pCommonBufferMdl;
    std::atomic<uint8_t> bOverflowPending; // set by the deferred routine, cleared by open and close
    uint8_t bCommonBufferValid;
    uint8_t* pReceiveBuffer;
    uint32_t ulRxReadPos;
    uint32_t ulRxWritePos;
    uint32_t ulDmaRequested;
    uint8_t bAutoDmaMode;

    // Presence, synchronisation and abort state beside the fields above:
    // The card is physically there: registers may be touched even while it takes no commands.
    // Only surprise removal and a failed or missing mapping clear it.
    std::atomic<uint8_t> bHardwarePresent;
    // Serialises open and close of this card so that two first opens cannot both set it up; the
    // removal and sleep queries read the open count under it, and stop and the power changes
    // hold it while they change what open and close rely on (ring, windows, interrupt, D0).
    std::mutex OpenCloseLock;
    // Set by stop and surprise removal while they drain: commands in progress end their waits.
    std::atomic<bool> bAbortCommands;
    // Set by a stop whose drain gave up on a command: the ring and the windows stay for that
    // command until it has ended; it touches the card no more and fails.
    std::atomic<uint8_t> bMemoryHeldForCommand;
    // Ends every wait inside a command at once (tvdCommandWait): set with bAbortCommands and by
    // a cancel of the running request; reset when a command starts and no stop is draining.
    tvk::Event evAbortCommands;
    // Set under IrpLock by surprise removal: the command in execution ends with STATUS_CANCELLED.
    uint8_t bCancelCurrent;
    // Guards the user-event slots: the deferred routine signals through them while a close or a
    // removal may be releasing them.
    tvk::SpinLock EventLock;
    // The deferred routine takes the latched cause 2 and marks its overflow under it; a reset of
    // the ring clears both under it.
    tvk::SpinLock OverflowLock;
};

// The owner id the driver records when an open carries none; never a process id.
inline constexpr uint32_t TVD_DEFAULT_OWNER = 0xFFFFFFFF;
