#pragma once

#include <chrono>
#include <cstdint>

namespace relayo {
class StreamClock;
}

namespace relayo::detail {

bool RfcommSupported();
// A non-blocking RFCOMM socket connected to the serial-port service of the device, or -1. The
// channel comes from an SDP query; the connection is waited for at most `wait`.
int ConnectSerialPort(uint64_t address, StreamClock& clock, std::chrono::microseconds wait);

} // namespace relayo::detail
