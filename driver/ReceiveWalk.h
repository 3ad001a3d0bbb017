#pragma once

// The walk over the receive ring that builds a packet list in the caller's buffer: card records
// between the read and the write position in, tvPacket nodes each followed by its payload record
// (and a frame's data) out, linked by pointers that are the caller's own addresses. It touches
// nothing but the ring, the output and the filter and shadow state it is handed, so the receive
// command, its benchmark and its fuzz target run the same code.

#include "driver/DeviceExtension.h"
#include "driver/kernel/Status.h"

#include <cstdint>

struct TvdReceiveWalk {
    const uint8_t* ring; // the common buffer
    uint32_t ringSize;
    uint32_t readPosition;  // R: where the unread records start
    uint32_t writePosition; // W: where the card writes next
    uint8_t* output;        // the caller's buffer, as the driver reaches it
    uint32_t outputSize;
    uint64_t userAddress;      // the caller's address of `output`; every pointer of the list is this plus an offset
    uint32_t interfaceVersion; // 2: 64-bit pointers and the 6-word header; anything else: 32-bit, 3 words
    uint32_t triggerMode;      // 2: trigger records as packet type 9, else in the older form
    // A transmit acknowledge whose controller word is 1 names a self-synchronisation buffer.
    bool selfSyncAcknowledges;
    TVD_FR_CC* frCc;                              // kMaxFrCc controllers: filter lists and cursors
    const TVD_MSGBUF_SHADOW (*msgBufShadow)[128]; // kMaxFrCc x 128 buffers: the callers' buffer ids
    const TVD_MSGBUF_SHADOW* selfSyncShadow;      // 2 self-synchronisation buffers
};

struct TvdReceiveWalkResult {
    // Success, also when the walk ended at a bad record after it had linked nodes;
    // TVD_MSG_UNKNOWN_PACKET when the first record it would have returned is bad;
    // TVD_MSG_HARDWARE_DATA_INVALID when a position lies outside the ring or is not a word's.
    tvk::Status status;
    uint32_t bytes;    // of the list, up to the end of its last node
    uint32_t consumed; // ring bytes behind R that the read position moves over
    uint32_t packets;  // nodes linked
    bool badRecord;    // the walk ended at a record it cannot take (it stays in the ring)
};

// Bytes between R and W; false when the positions cannot be the card's.
bool tvdRingFill(uint32_t ringSize, uint32_t readPosition, uint32_t writePosition, uint32_t& available);

TvdReceiveWalkResult tvdWalkReceiveRing(const TvdReceiveWalk& walk);
