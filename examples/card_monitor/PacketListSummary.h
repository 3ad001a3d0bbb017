#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A one-line account of a packet list that the driver built with 64-bit pointers (interface
// version 2): "3 packets: 2 CAN, 1 notification". `baseAddress` is the address the list was
// built for (its pointers are that plus offsets). The list comes from outside this program:
// every next pointer must stay inside the bytes and move forward, else the walk stops and the
// text says so.
std::string summarisePacketList(std::span<const std::byte> list, uint64_t baseAddress);
