// Whatever a card leaves in its receive ring, whatever positions its registers show and whatever
// buffer the caller gives: the driver's walk stays inside the ring and the output, links only
// whole nodes, and a list built from N ring bytes takes at most N bytes.
//
// Input: byte 0 flags (bit 0 interface version 2, bit 1 a filter list on controller 0 channel A,
// bit 2 an empty list on controller 1 channel B, bit 3 trigger mode 2, bit 4 controller word 1 of
// an acknowledge names a self-synchronisation buffer), bytes 1-2 ring size in words minus 1 (at
// most 1024 words), bytes 3-4 and 5-6 the read and write positions as the card's registers show
// them (anything, also outside the ring), bytes 7-8 the output size, the rest the ring's bytes
// from offset 0.
#include "driver/Driver.h"
#include "driver/ReceiveWalk.h"
#include "protocol/CardWordFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace cw = tv::cardword;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

uint64_t pointerAt(const std::vector<uint8_t>& out, uint64_t offset, bool wide)
{
    uint64_t v = 0;
    std::memcpy(&v, out.data() + offset, wide ? 8 : 4);
    return v;
}

// Follows the list by its pointers as a caller would; every node, record and data area lies
// inside the bytes the walk returned, one after the other.
uint32_t followList(const std::vector<uint8_t>& out, uint32_t bytes, uint64_t base, bool wide)
{
    const cw::Layout layout = wide ? cw::Layout::Bits64 : cw::Layout::Bits32;
    const uint32_t node = cw::NodeBytes(layout);
    uint32_t packets = 0;
    uint64_t offset = 0;
    while (bytes > 0) {
        check(offset + node <= bytes);
        uint32_t type;
        std::memcpy(&type, out.data() + offset, 4);
        check(pointerAt(out, offset + (wide ? 8 : 4), wide) == base + offset + node);
        const uint32_t record = type == tvPacketTypeTriggerLegacy ? (wide ? 32 : 28) : cw::BodyBytes(type, layout);
        check(record != 0 && offset + node + record <= bytes);
        uint64_t end = offset + node + record;
        if (cw::HasData(type)) {
            uint32_t lengthWord;
            std::memcpy(&lengthWord, out.data() + offset + node + cw::LengthWordOffset(type), 4);
            const uint32_t data = cw::DataBytes(cw::PayloadLengthWords(lengthWord), layout);
            const uint32_t slot = type == tvPacketTypeFlexRay ? 8 : (wide ? 24 : 20);
            check(pointerAt(out, offset + node + slot, wide) == (data ? base + end : 0));
            end += data;
            check(end <= bytes);
        }
        ++packets;
        const uint64_t next = pointerAt(out, offset + (wide ? 16 : 8), wide);
        if (next == 0) {
            check(end == bytes);
            break;
        }
        check(next == base + end);
        offset = end;
    }
    return packets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const uint8_t flags = data[0];
    const bool wide = flags & 1;
    const uint32_t ringSize = 4 * (1 + ((data[1] | data[2] << 8) % 1024));
    uint32_t read = data[3] | data[4] << 8;
    const uint32_t write = data[5] | data[6] << 8;
    const uint32_t outSize = data[7] | data[8] << 8;
    data += 9;
    size -= 9;

    // Exactly sized, so that a read or write beyond either one is caught by the sanitizer.
    std::vector<uint8_t> ring(ringSize, 0);
    std::memcpy(ring.data(), data, size < ringSize ? size : ringSize);
    std::vector<uint8_t> out(outSize, 0xA5);

    static TVD_FR_CC frCc[kMaxFrCc];
    static uint32_t listA[] = {0, 3, 5, 9, 12, 100, 0x7FF};
    static uint32_t emptyList = 0;
    for (TVD_FR_CC& fr : frCc) {
        fr.pFilterA = fr.pFilterB = nullptr;
        fr.ulFilterCountA = fr.ulFilterCountB = fr.ulCursorA = fr.ulCursorB = fr.ulLastIdA = fr.ulLastIdB = 0;
    }
    if (flags & 2) {
        frCc[0].pFilterA = listA;
        frCc[0].ulFilterCountA = sizeof listA / sizeof listA[0];
    }
    if (flags & 4)
        frCc[1].pFilterB = &emptyList;
    static TVD_MSGBUF_SHADOW shadow[kMaxFrCc][128];
    static TVD_MSGBUF_SHADOW selfSync[2];
    for (uint32_t cc = 0; cc < kMaxFrCc; ++cc)
        for (uint32_t n = 0; n < 128; ++n)
            shadow[cc][n].ulUserBufferId = 1000 + 128 * cc + n;
    selfSync[0].ulUserBufferId = 2000;
    selfSync[1].ulUserBufferId = 2001;

    const uint64_t base = wide ? 0x00007FF000000000ull : 0x00400000u;
    uint32_t available = 0;
    const bool positionsValid = tvdRingFill(ringSize, read, write, available);
    bool stoppedAtBadRecord = false;
    for (int call = 0; call < 2; ++call) {
        const TvdReceiveWalk walk{
            ring.data(),           ringSize,          read, write,  out.data(), outSize, base, wide ? 2u : 1u,
            (flags & 8) ? 2u : 0u, (flags & 16) != 0, frCc, shadow, selfSync};
        const TvdReceiveWalkResult r = tvdWalkReceiveRing(walk);
        if (!positionsValid) {
            check(r.status == tvdStatus(TVD_MSG_HARDWARE_DATA_INVALID) && r.bytes == 0 && r.consumed == 0);
            return 0;
        }
        check(r.status == tvk::Status::Success || r.status == tvdStatus(TVD_MSG_UNKNOWN_PACKET));
        check(r.bytes <= outSize && r.consumed <= available && r.consumed % 4 == 0);
        check(r.bytes <= r.consumed); // the list from N ring bytes fits N bytes
        check((r.status == tvk::Status::Success) == (r.packets > 0 || !r.badRecord));
        check(followList(out, r.bytes, base, wide) == r.packets);
        if (stoppedAtBadRecord) // the bad record stays at the head of the ring
            check(r.status == tvdStatus(TVD_MSG_UNKNOWN_PACKET) && r.consumed == 0 && r.bytes == 0);
        stoppedAtBadRecord = r.badRecord;
        read = (read + r.consumed) % ringSize;
        tvdRingFill(ringSize, read, write, available);
    }
    return 0;
}
