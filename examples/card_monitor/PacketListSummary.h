#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

// What a packet list that the driver built with 64-bit pointers (interface version 2) holds, by
// packet type. `baseAddress` is the address the list was built for (its pointers are that plus
// offsets). The list comes from outside this program: every next pointer must stay inside the
// bytes and move forward, else the walk stops and `malformed` says so.
struct PacketCounts {
    std::map<std::string_view, unsigned> byType; // "CAN", "FlexRay", ... by name, in name order
    unsigned total = 0;
    bool malformed = false;

    PacketCounts& operator+=(const PacketCounts& other);
};

PacketCounts countPacketList(std::span<const std::byte> list, uint64_t baseAddress);

// "3 packets: 2 CAN, 1 notification", and a note when the list was malformed.
std::string describePacketCounts(const PacketCounts& counts);

// The two together: a one-line account of a list.
std::string summarisePacketList(std::span<const std::byte> list, uint64_t baseAddress);
