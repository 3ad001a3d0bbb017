#pragma once

// A packet list as its caller reads it: node by node along the next pointers, each pointer
// checked against where the layout puts it. The list was built for `base`, the caller's address
// of the buffer, so pointer minus base is an offset into the bytes the driver returned.

#include "protocol/CardWordFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tvdtest {

namespace cw = tv::cardword;

struct Node {
    uint32_t type = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> payload;
    uint64_t dataPointer = 0;
    std::vector<uint8_t> data;
    uint32_t word(uint32_t at) const
    {
        uint32_t v;
        std::memcpy(&v, payload.data() + at, 4);
        return v;
    }
};

inline uint64_t loadPointer(const uint8_t* p, bool wide)
{
    uint64_t v = 0;
    std::memcpy(&v, p, wide ? 8 : 4);
    return v;
}

inline uint32_t dataSlot(uint32_t type, bool wide)
{
    if (type == tvPacketTypeFlexRay)
        return 8;
    return wide ? offsetof(cw::layout64::TxAcknowledgePacket, data) : offsetof(cw::layout32::TxAcknowledgePacket, data);
}

// Follows the list from the start of the output; every pointer must be where the layout puts it.
inline std::vector<Node> readList(const std::vector<uint8_t>& out, uint32_t bytes, uint64_t base, bool wide)
{
    std::vector<Node> nodes;
    const cw::Layout layout = wide ? cw::Layout::Bits64 : cw::Layout::Bits32;
    const uint32_t nodeBytes = cw::NodeBytes(layout);
    uint32_t offset = 0;
    while (bytes > 0) {
        EXPECT_LE(offset + nodeBytes, bytes) << "node beyond the bytes returned";
        if (offset + nodeBytes > bytes)
            break;
        Node n;
        n.offset = offset;
        std::memcpy(&n.type, out.data() + offset, 4);
        const uint64_t payload = loadPointer(out.data() + offset + (wide ? 8 : 4), wide);
        const uint64_t next = loadPointer(out.data() + offset + (wide ? 16 : 8), wide);
        EXPECT_EQ(payload - base, offset + nodeBytes) << "payload right behind its node";
        const uint32_t size = n.type == tvPacketTypeTriggerLegacy ? (wide ? 32 : 28) : cw::BodyBytes(n.type, layout);
        EXPECT_NE(size, 0u) << "type " << n.type;
        n.payload.assign(out.begin() + offset + nodeBytes, out.begin() + offset + nodeBytes + size);
        uint32_t end = offset + nodeBytes + size;
        if (cw::HasData(n.type)) {
            const uint32_t words16 = cw::PayloadLengthWords(n.word(cw::LengthWordOffset(n.type)));
            const uint32_t dataBytes = cw::DataBytes(words16, layout);
            n.dataPointer = loadPointer(n.payload.data() + dataSlot(n.type, wide), wide);
            EXPECT_EQ(n.dataPointer, words16 ? base + end : 0) << "data pointer";
            n.data.assign(out.begin() + end, out.begin() + end + dataBytes);
            end += dataBytes;
        }
        EXPECT_LE(end, bytes);
        nodes.push_back(std::move(n));
        if (next == 0) {
            EXPECT_EQ(end, bytes) << "the last node ends the bytes returned";
            break;
        }
        EXPECT_EQ(next - base, end) << "next node right behind this one's data";
        offset = uint32_t(next - base);
    }
    return nodes;
}

} // namespace tvdtest
