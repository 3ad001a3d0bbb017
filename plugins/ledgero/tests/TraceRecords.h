#pragma once

// Packet records for the trace tables' tests, benchmarks and the demonstration program, made as
// the card plug-in makes them: a node of the card API's packet list converted into a record.

#include "packet/TarvicPacket.h"

#include <array>
#include <cstdint>
#include <cstring>

// Payload records are written with designated initializers; the fields left out are zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tracetest {

namespace detail {

template <typename Payload>
TarvicPacket Convert(tvPacketType type, const Payload& payload)
{
    tvPacket node{};
    node.type = type;
    node.payload = const_cast<Payload*>(&payload);
    return TarvicPacket(&node);
}

// Payload bytes that change with `round`, so repeated frames look alive.
inline uint8_t* Payload(uint32_t round)
{
    static thread_local std::array<uint8_t, 254> bytes;
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(round * 7 + i * 13);
    return bytes.data();
}

} // namespace detail

// A FlexRay frame; `words` 16-bit payload words (0 for a null frame).
inline TarvicPacket FlexRay(uint32_t frameId, uint32_t channel, uint32_t controller, uint32_t cycle, uint32_t words,
                            uint32_t stamp, uint32_t round = 0)
{
    const bool payload = words > 0;
    const tvFlexRayFrame frame{.header = (frameId & 0x7FF) | (payload ? 0x2000u : 0u) | 0x1000u
                                       | ((words & 0x7F) << 16) | ((cycle & 63) << 23),
                               .headerCrc = (frameId * 37 + words) & 0x7FF,
                               .data = payload ? detail::Payload(round) : nullptr,
                               .channel = channel,
                               .slotStatus = payload ? 1u : 0u,
                               .timeStamp = stamp,
                               .controllerIndex = controller};
    return detail::Convert(tvPacketTypeFlexRay, frame);
}

// The acknowledge of a frame the card sent.
inline TarvicPacket TxAcknowledge(uint32_t frameId, uint32_t channel, uint32_t controller, uint32_t cycle,
                                  uint32_t words, uint32_t stamp, uint32_t round = 0)
{
    const tvTxAcknowledgePacket ack{.bufferId = frameId,
                                    .timeStamp = stamp,
                                    .cycle = cycle & 63,
                                    .header = (frameId & 0x7FF) | 0x2000u | ((words & 0x7F) << 16) | (1u << 23),
                                    .headerCrc = (frameId * 41) & 0x7FF,
                                    .data = words > 0 ? detail::Payload(round) : nullptr,
                                    .channel = channel,
                                    .controllerIndex = controller};
    return detail::Convert(tvPacketTypeTxAcknowledge, ack);
}

// A CAN data frame with `length` data bytes; identifiers above 0x7FF are extended.
inline TarvicPacket Can(uint32_t identifier, uint32_t controller, uint32_t length, uint32_t stamp, uint32_t round = 0)
{
    tvCANPacket frame{.identifier = (identifier & 0x1FFFFFFF) | (identifier > 0x7FF ? 1u << 29 : 0u),
                      .timeStamp = stamp,
                      .flags = (length & 0xF) << 8,
                      .controllerIndex = controller};
    std::memcpy(frame.data, detail::Payload(round), sizeof frame.data);
    return detail::Convert(tvPacketTypeCAN, frame);
}

inline TarvicPacket CanError(uint32_t controller, uint32_t stamp)
{
    const tvCANErrorPacket error{.errorType = 1,
                                 .controllerState = 2,
                                 .timeStamp = stamp,
                                 .receiveErrorCounter = 8,
                                 .transmitErrorCounter = 0,
                                 .controllerIndex = controller};
    return detail::Convert(tvPacketTypeCANError, error);
}

inline TarvicPacket Status(uint32_t statusType, uint32_t controller, uint32_t stamp)
{
    const tvStatusPacket status{.statusType = statusType, .timeStamp = stamp, .cycle = 3, .controllerIndex = controller};
    return detail::Convert(tvPacketTypeStatus, status);
}

// A record whose stacking key is `key`, whatever the fields say.
inline TarvicPacket WithKey(TarvicPacket record, uint64_t key)
{
    std::memcpy(reinterpret_cast<uint8_t*>(&record) + TarvicPacket::kKeyOffset, &key, sizeof key);
    return record;
}

// Record number `k` of a worst-case mix in which every k has a key of its own: 0 is the one CAN
// error stack; then, in turn, FlexRay frames with payload, null frames, transmit acknowledges (all
// on channels A and B, frame ids 1 to 2047, controller after controller) and CAN data frames
// with identifier after identifier. `round` moves time stamps, cycles and payloads on.
inline TarvicPacket KeyedRecord(uint32_t k, uint32_t round = 0)
{
    const uint32_t stamp = round * 1000 + k % 1000;
    if (k == 0)
        return CanError(1, stamp);
    const uint32_t q = (k - 1) / 4;
    const uint32_t frameId = q % 2047 + 1;
    const uint32_t channel = (q / 2047) % 2 + 1;
    const uint32_t controller = q / 4094;
    const uint32_t cycle = round & 63;
    switch ((k - 1) % 4) {
    case 0:
        return FlexRay(frameId, channel, controller, cycle, q % 16 + 1, stamp, round);
    case 1:
        return FlexRay(frameId, channel, controller, cycle, 0, stamp, round);
    case 2:
        return TxAcknowledge(frameId, channel, controller, cycle, q % 8 + 1, stamp, round);
    default:
        return Can(q, 0, q % 9, stamp, round);
    }
}

} // namespace tracetest

#pragma GCC diagnostic pop
