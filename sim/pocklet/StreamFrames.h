#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim::pocklet {

// One bus record the device streams to the host as a frame of group 0x81, code 3.
struct StreamRecordSpec {
    uint8_t channel = 0;
    uint8_t type = 0;                // 1 FlexRay, 2 CAN (6 bits)
    bool flag = false;               // bit 6 of the type byte
    std::array<uint8_t, 6> header{}; // frame bytes 10-15, as they go on the wire
    uint64_t timeStamp = 0;
    std::vector<uint8_t> data;
};

namespace RecordType {
inline constexpr uint8_t FlexRay = 1;
inline constexpr uint8_t Can = 2;
} // namespace RecordType

// A FlexRay frame record: 11-bit frame id, payload of 16-bit words (its length in words is taken
// from the data), 6-bit cycle, header word.
StreamRecordSpec flexRayRecord(uint8_t channel, uint16_t frameId, uint8_t cycle, uint16_t headerWord,
                               std::vector<uint8_t> payload, uint64_t timeStamp);
// A CAN frame record: 29-bit id, up to 15 data bytes, the two flags of byte 15 (bits 5 and 7).
StreamRecordSpec canRecord(uint8_t channel, uint32_t canId, std::vector<uint8_t> data, bool flag5, bool flag7,
                           uint64_t timeStamp);

// The whole frame of one record. claimMore makes the record's own length field claim more data
// than the frame carries (a short frame).
std::vector<uint8_t> encodeStreamFrame(const StreamRecordSpec& record, uint8_t sequence, bool claimMore = false);

} // namespace sim::pocklet
