#pragma once

#include "protocol/UsbFraming.h"

#include <cstdint>
#include <vector>

namespace sim::usb::test {

// A request or reply of the configuration channel as its bytes.
inline std::vector<uint8_t> Message(uint32_t command, uint8_t space, uint16_t words, uint32_t address,
                                    const std::vector<uint32_t>& payload = {})
{
    std::vector<uint8_t> bytes(tv::usb::MessageHeadBytes + 4 * payload.size());
    tv::usb::StoreMessage(bytes.data(), command, tv::usb::TransferHeader{space, 0, words, address}, payload.data(),
                          payload.size());
    return bytes;
}

} // namespace sim::usb::test
