/*
 * Turns bus records into the bytes the device streams. The two record builders cut their input to
 * what the wire fields hold and set the length field to match the data kept; the encoder then lays
 * a record out as a payload and wraps it in a frame.
 */
#include "sim/pocklet/StreamFrames.h"

#include "sim/pocklet/FrameCodec.h"

namespace sim::pocklet {

StreamRecordSpec flexRayRecord(uint8_t channel, uint16_t frameId, uint8_t cycle, uint16_t headerWord,
                               std::vector<uint8_t> payload, uint64_t timeStamp)
{
    StreamRecordSpec r;
    r.channel = channel;
    r.type = RecordType::FlexRay;
    // Whole words only: 5 bytes give 2 words and lose the last byte, and 300 bytes are cut to 127
    // words, 254 bytes.
    const uint8_t words = uint8_t(std::min<size_t>(payload.size() / 2, 127));
    r.header = {uint8_t((frameId >> 8) & 0x07), uint8_t(frameId),         words,
                uint8_t(cycle & 0x3F),          uint8_t(headerWord >> 8), uint8_t(headerWord)};
    payload.resize(size_t(words) * 2);
    r.data = std::move(payload);
    r.timeStamp = timeStamp;
    return r;
}

StreamRecordSpec canRecord(uint8_t channel, uint32_t canId, std::vector<uint8_t> data, bool flag5, bool flag7,
                           uint64_t timeStamp)
{
    StreamRecordSpec r;
    r.channel = channel;
    r.type = RecordType::Can;
    // The encoder treats the low four bits of header byte 4 as the length, so 15 is the most it
    // can state.
    if (data.size() > 15)
        data.resize(15);
    canId &= 0x1FFFFFFF;
    r.header = {uint8_t(canId >> 24), uint8_t(canId >> 16), uint8_t(canId >> 8),
                uint8_t(canId),       uint8_t(data.size()), uint8_t((flag5 ? 0x20 : 0) | (flag7 ? 0x80 : 0))};
    r.data = std::move(data);
    r.timeStamp = timeStamp;
    return r;
}

std::vector<uint8_t> encodeStreamFrame(const StreamRecordSpec& record, uint8_t sequence, bool claimMore)
{
    std::vector<uint8_t> payload{record.channel, uint8_t((record.type & 0x3F) | (record.flag ? 0x40 : 0))};
    std::array<uint8_t, 6> header = record.header;
    // Changes the copied header only, so the record itself stays correct: 8 CAN bytes then claim
    // 15, and other record types are left alone.
    if (claimMore) {
        if (record.type == RecordType::FlexRay)
            header[2] = 127;
        else if (record.type == RecordType::Can)
            header[4] = uint8_t((header[4] & 0xF0) | 0x0F);
    }
    payload.insert(payload.end(), header.begin(), header.end());
    // The low half of the time stamp travels first.
    putU32(payload, uint32_t(record.timeStamp));
    putU32(payload, uint32_t(record.timeStamp >> 32));
    payload.insert(payload.end(), record.data.begin(), record.data.end());
    return encodeFrame(0x81, 3, sequence, payload);
}

} // namespace sim::pocklet
