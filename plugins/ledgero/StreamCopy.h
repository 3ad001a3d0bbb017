#pragma once

#include "packet/TarvicPacket.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Copies `count` records into `to` past the processor's caches. The tables of a trace write
// records that are read again only when a view shows them, and with many traces on a card their
// memory is out of the caches whenever a trace's turn comes: a plain copy first reads every line
// it writes, half the memory traffic of taking a record, and pushes out what the next trace needs.
// `to` is a record of a continuous table's ring or of a stacked table's block, 16-byte aligned (a
// record is 19 times 16 bytes). Only this thread reads them (the views' thread), and sees them at
// once; no other thread reads them, so nothing orders them for one.
inline void StreamRecords(TarvicPacket* to, const TarvicPacket* from, int count)
{
#if defined(__SSE2__)
    static_assert(sizeof(TarvicPacket) % 16 == 0, "records are copied 16 bytes at a time");
    assert(reinterpret_cast<std::uintptr_t>(to) % 16 == 0);
    auto* out = reinterpret_cast<__m128i*>(to);
    const auto* in = reinterpret_cast<const __m128i*>(from);
    for (size_t i = 0, n = size_t(count) * sizeof(TarvicPacket) / 16; i < n; ++i)
        _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
#else
    std::memcpy(static_cast<void*>(to), from, size_t(count) * sizeof(TarvicPacket));
#endif
}
