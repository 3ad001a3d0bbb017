#pragma once

// A USB receive ring that the simulated card's record encoder fills and the library's packet
// decoder reads: the meeting point of the cross-checks between the card model and the code that
// consumes its records.

#include "cardapi/cards/PacketDecoder.h"
#include "sim/card/RecordEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

namespace sim::test {

class EncodedRing {
public:
    // The first record starts `bytesBeforeEnd` bytes before the ring's end, so records wrap in
    // their header, body or data. Buffer n of the regular message buffers carries the user's id
    // 1000 + n, self-synchronisation buffer n the id 5000 + n.
    explicit EncodedRing(uint32_t bytesBeforeEnd)
    {
        EXPECT_TRUE(ring.Allocate());
        std::memset(ring.Data(), 0xEE, ring.Size());
        ring.SetReadIndex(ring.Size() - bytesBeforeEnd);
        ring.SetWriteIndex(ring.Size() - bytesBeforeEnd);
        for (uint32_t i = 0; i < 128; ++i)
            regular[i].userId = 1000 + i;
        selfSync[0].userId = 5000;
        selfSync[1].userId = 5001;
    }
    ~EncodedRing() { tv::FreeBlock(reinterpret_cast<char*>(list)); }
    EncodedRing(const EncodedRing&) = delete;
    EncodedRing& operator=(const EncodedRing&) = delete;

    // Appends the record's words at the write index, wrapping at the ring's end.
    void push(std::span<const uint32_t> words)
    {
        uint32_t w = ring.WriteIndex();
        for (uint32_t word : words) {
            for (int b = 0; b < 4; ++b) {
                ring.Data()[w] = uint8_t(word >> (8 * b));
                w = (w + 1) % ring.Size();
            }
        }
        ring.SetWriteIndex(w);
    }

    // Decodes all that was pushed; the nodes stay valid while the ring lives.
    std::vector<tvPacket*> decodeAll()
    {
        tvb::PacketDecoder decoder(ring, filter,
                                   tvb::TxBufferIds{tvb::BufferIdTable(regular), tvb::BufferIdTable(selfSync)});
        tv::FreeBlock(reinterpret_cast<char*>(list));
        list = nullptr;
        EXPECT_EQ(decoder.Receive(&list), 0u);
        std::vector<tvPacket*> packets;
        for (tvPacket* p = list; p != nullptr; p = p->next)
            packets.push_back(p);
        EXPECT_EQ(ring.ReadIndex(), ring.WriteIndex());
        return packets;
    }

    struct ShadowRecord {
        uint32_t userId;
        uint32_t other[7];
    };

    tvb::ReceiveRing ring;
    tvb::FrameIdFilter filter;
    ShadowRecord regular[128]{};
    ShadowRecord selfSync[2]{};
    tvPacket* list = nullptr;
};

} // namespace sim::test
