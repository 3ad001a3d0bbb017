#pragma once

#include "relayo/RelayoExport.h"

#include <chrono>
#include <cstdint>

namespace relayo {
class StreamClock;
}

namespace relayo::detail {

bool RfcommSupported();
// A non-blocking RFCOMM socket connected to the serial-port service of the device, or -1. The
// channel comes from an SDP query; the query and the connection together take at most `wait`.
int ConnectSerialPort(uint64_t address, StreamClock& clock, std::chrono::microseconds wait);

// The RFCOMM channel of the serial-port service that the SDP server at the other end of
// `sdpSocket` names, or -1 when it names none or has not answered by `deadline` (a time of
// `clock`). The socket may still be connecting; it is taken over and closed. Exported for tests.
RELAYO_EXPORT int SerialPortChannel(int sdpSocket, StreamClock& clock, std::chrono::microseconds deadline);

} // namespace relayo::detail
