// Any bytes a card sends must give packets or an invalid-record error, never a crash or a read
// outside the ring.
//
// Input: byte 0 flags (bit 0 a full ring, bit 1 filter on channel A, bit 2 empty filter on channel B),
// bytes 1-2 ring size in words minus 1 (at most 1024 words), bytes 3-4 start word, the rest the
// bytes the card delivered from the start index on.
#include "cardapi/cards/PacketDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace tv::cardword;

namespace {

struct Shadow {
    uint32_t userId;
    uint32_t other[7];
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Walks the list as an application would and touches every byte a caller may read.
uint32_t Walk(tvPacket* list)
{
    uint32_t packets = 0;
    volatile uint8_t sink = 0;
    for (tvPacket* p = list; p != nullptr; p = p->next) {
        ++packets;
        Check(p->payload == reinterpret_cast<uint8_t*>(p) + sizeof(tvPacket));
        const uint32_t body = BodyBytes(p->type, Layout::Bits64);
        Check(body != 0 && p->type != tvPacketTypeTriggerLegacy);
        const auto* record = static_cast<const uint8_t*>(p->payload);
        for (uint32_t i = 0; i < body; ++i)
            sink = sink + record[i];
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (p->type == tvPacketTypeFlexRay) {
            auto* f = static_cast<const tvFlexRayFrame*>(p->payload);
            Check(f->controllerIndex == 0);
            data = f->data;
            length = DataBytes(PayloadLengthWords(f->header), Layout::Bits64);
        } else if (p->type == tvPacketTypeTxAcknowledge) {
            auto* a = static_cast<const tvTxAcknowledgePacket*>(p->payload);
            Check(a->bufferId >= 1000);
            data = a->data;
            length = DataBytes(PayloadLengthWords(a->header), Layout::Bits64);
        }
        Check((data == nullptr) == (length == 0));
        for (uint32_t i = 0; i < length; ++i)
            sink = sink + data[i];
        if (p->next != nullptr)
            Check(reinterpret_cast<uint8_t*>(p->next) == record + body + length);
    }
    return packets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    const uint32_t ringSize = 4 * (1 + ((data[1] | data[2] << 8) % 1024));
    const uint32_t start = 4 * ((data[3] | data[4] << 8) % (ringSize / 4));
    data += 5;
    size -= 5;

    tvb::ReceiveRing ring(ringSize);
    if (!ring.Allocate())
        return 0;
    std::memset(ring.Data(), 0, ringSize);
    const uint32_t delivered = uint32_t(size < ringSize ? size : ringSize);
    for (uint32_t i = 0; i < delivered; ++i)
        ring.Data()[(start + i) % ringSize] = data[i];
    // The receive thread sets the overflow flag only when it filled the ring up to the read index.
    const bool full = (flags & 1) != 0 || delivered == ringSize;
    ring.SetReadIndex(start);
    ring.SetWriteIndex(full ? start : (start + delivered) % ringSize);
    ring.SetOverflow(full);

    static uint32_t listA[] = {0, 3, 5, 9, 12, 100, 0x7FF};
    tvb::FrameIdFilter filter;
    if (flags & 2) {
        filter.list[0] = listA;
        filter.count[0] = sizeof listA / sizeof listA[0];
    }
    if (flags & 4)
        filter.list[1] = listA; // with no entries: every frame on B is dropped

    static Shadow regular[RegularBufferCount];
    static Shadow selfSync[SelfSyncBufferCount];
    for (uint32_t i = 0; i < RegularBufferCount; ++i)
        regular[i].userId = 1000 + i;
    selfSync[0].userId = 2000;
    selfSync[1].userId = 2001;
    tvb::PacketDecoder decoder(ring, filter, {tvb::BufferIdTable(regular), tvb::BufferIdTable(selfSync)});

    // A second call meets an invalid record again, or finds nothing new.
    for (int call = 0; call < 2; ++call) {
        const uint32_t before = ring.Available();
        tvPacket* list = nullptr;
        const tvErrorValue error = decoder.Receive(&list);
        Check(error == 0 || tv::ErrorCode(error) == 99);
        const uint32_t after = ring.Available();
        Check(after <= before && ring.ReadIndex() % 4 == start % 4 && ring.ReadIndex() < ringSize);
        Walk(list);
        if (list != nullptr)
            tv::FreeBlock(list);
        if (call == 1)
            Check(after == before);
    }
    return 0;
}
