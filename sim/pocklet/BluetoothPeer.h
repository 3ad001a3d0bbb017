#pragma once

#include "sim/pocklet/FrameCodec.h"
#include "sim/pocklet/TftpTarget.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sim::pocklet {

// The device's end of a Bluetooth serial link: TFTP packets in frames of group 2. The host's
// frames carry two zero bytes ahead of the TFTP packet; the device's answers carry the bare
// packet. Driven step by step (pump) from the test's thread; owns its descriptor.
class BluetoothPeer {
public:
    static constexpr uint8_t TftpGroup = 2;

    explicit BluetoothPeer(int descriptor);
    ~BluetoothPeer();
    BluetoothPeer(const BluetoothPeer&) = delete;
    BluetoothPeer& operator=(const BluetoothPeer&) = delete;

    // Takes in what has arrived and answers each complete frame; true when anything came.
    bool pump();
    // Bytes straight onto the link (partial or malformed frames).
    bool sendRaw(std::span<const uint8_t> bytes);

    TftpTarget& target() { return target_; }
    const std::vector<Frame>& frames() const { return frames_; }
    uint64_t skippedBytes() const { return reader_.skippedBytes(); }

private:
    void answer(const Frame& frame);

    int fd_;
    FrameReader reader_;
    TftpTarget target_;
    std::vector<Frame> frames_;
};

} // namespace sim::pocklet
