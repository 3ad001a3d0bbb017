#pragma once

// What the controllers of a USB card share with the card object: the card state record the
// controllers and the receive decoder read and write, and the card-level operations a
// controller's first monitoring start needs. The card owns both; the controllers hold pointers.

#include "cardapi/core/Error.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tvb {

// What the card's firmware and the receive decoder know of one E-Ray message buffer.
struct USBMsgBufShadow {
    uint32_t UserBufferId; // read by the receive decoder: keep first
    uint32_t SingleShot;
    uint32_t Interrupt;
    uint32_t Channels; // 1 A, 2 B, 3 both
    uint32_t Transmit;
    uint32_t CycleCode;
    uint32_t FrameId;
    uint8_t AcknowledgeEnabled;
    uint8_t AcknowledgeNullFrames;
    uint8_t AcknowledgePayload;
};

// A software acceptance filter of one channel: no ids means no filter.
struct USBSoftwareFilter {
    std::unique_ptr<uint32_t[]> Ids;
    uint32_t Count = 0;
};

struct USBCardState {
    static constexpr uint32_t kMsgBufShadows = 128;
    static constexpr uint32_t kSelfSyncShadows = 2;
    static constexpr uint32_t kCanControllers = 3;
    // No transmit FIFO configured on a CAN controller.
    static constexpr uint32_t kNoFifoBuffer = 0;

    uint8_t FlexRayMonitoring = 0;
    std::array<USBSoftwareFilter, 2> SoftwareFilters; // channel A, channel B
    // Regular buffers 0-127, then the self-synchronisation buffers 0-1.
    std::array<USBMsgBufShadow, kMsgBufShadows + kSelfSyncShadows> MsgBufShadows{};
    std::array<uint8_t, kCanControllers> CanMonitoring{};
    std::array<uint32_t, kCanControllers> CanFifoBufferNumber{};

    bool IsAnyMonitoringStarted() const
    {
        return FlexRayMonitoring || CanMonitoring[0] || CanMonitoring[1] || CanMonitoring[2];
    }
};

// The card-level part of the first monitoring start of a card.
class USBCardLink {
public:
    virtual ~USBCardLink() = default;
    // Stops the receive thread, resets the ring, idles the data channel, restarts the firmware and
    // runs the data channel and the thread again. `driverNotification` gets the driver-notification
    // bit as it was before the restart cleared it. On failure `failedStep` names the step in the
    // words the starting controller logs.
    virtual tvErrorValue RestartReceivePath(uint32_t& driverNotification, const char*& failedStep) = 0;
};

} // namespace tvb
