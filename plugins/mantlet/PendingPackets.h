#pragma once

#include "interfaces/MantletIF.h"
#include "plugins/mantlet/lvMantlet.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace mantlet {

// The flat receive: a card API packet list converted into a caller's array of 304-byte packet
// records, and what did not fit kept, in order, for the next call on the same handle. While a list
// waits the card API is not asked for new packets for that handle. Lists handed out completely or
// dropped are released with tvFreeMemory (kind 2); lists still waiting at process end are not.
//
// One lock guards the lists of all handles, so callers may use threads.
class PendingPackets {
public:
    // The process's one set, kept until the process ends.
    static PendingPackets& instance();

    // Fills up to size / 304 records at `packets` (any alignment) and writes their number to
    // count: 0 when the list is handed out, 0x4800007A when packets wait. A size below one record
    // answers 0x4C000066 with count 0 and asks nothing. A null array or count drops what waits and
    // answers 0. A failing receive passes the card API's error on; count is not written then.
    tvErrorValue receive(iMantlet::MantletIF& api, tvHandle handle, void* packets, uint32_t size, uint32_t* count);
    // Drops what waits for the handle (before its card closes or its monitoring starts anew).
    void flush(iMantlet::MantletIF& api, tvHandle handle);

private:
    struct Pending {
        tvPacket* head;     // the list as the card API handed it out
        tvPacket* position; // its first packet not yet handed out
    };

    void flushLocked(iMantlet::MantletIF& api, tvHandle handle);

    std::mutex mutex_;
    std::unordered_map<tvHandle, Pending> lists_;
};

// Values the flat functions make themselves: origin 2.
inline constexpr tvErrorValue kFlatNullRecord = LV_NULL_RECORD;         // type 3, code 101
inline constexpr tvErrorValue kFlatNullCardArray = LV_NULL_CARD_ARRAY;  // type 2, code 101
inline constexpr tvErrorValue kFlatInvalidLength = LV_INVALID_LENGTH;   // type 3, code 102
inline constexpr tvErrorValue kFlatPacketsWaiting = LV_PACKETS_WAITING; // type 2, code 122

} // namespace mantlet
