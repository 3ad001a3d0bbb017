#pragma once

#include "protocol/CardWordFormat.h"
#include "protocol/FrameIdFilter.h"
#include "cardapi/cards/ReceiveRing.h"
#include "cardapi/core/Error.h"

#include <cstddef>
#include <cstdint>

namespace tvb {

// The user's buffer ids of a controller's message buffers, read from the first u32 of each
// buffer's shadow record.
class BufferIdTable {
public:
    BufferIdTable() = default;
    BufferIdTable(const void* records, std::size_t recordSize, uint32_t count)
        : records_(static_cast<const uint8_t*>(records)), recordSize_(recordSize), count_(count)
    {
    }
    template <typename Record, std::size_t N>
    explicit BufferIdTable(const Record (&records)[N]) : BufferIdTable(records, sizeof(Record), N)
    {
    }

    // False when the table has no entry for that buffer number.
    bool Find(uint32_t number, uint32_t& id) const;

private:
    const uint8_t* records_ = nullptr;
    std::size_t recordSize_ = 0;
    uint32_t count_ = 0;
};

struct TxBufferIds {
    BufferIdTable regular;  // message buffers 0-127
    BufferIdTable selfSync; // self-synchronisation buffers 0-1
};

enum class DecodeStatus {
    Ok,
    NoMemory,      // the list block could not be allocated; the ring is unchanged
    InvalidRecord, // decoding stopped at a record the card should never send; it stays in the ring
};

// Where and why a Decode call stopped, for the caller's log.
struct DecodeResult {
    enum class Stop {
        Empty,      // nothing available; nothing allocated
        End,        // fewer bytes left than the smallest record
        Incomplete, // the next record has not fully arrived
        Invalid,    // unknown kind, controller index not 0, or buffer number out of range
        NoMemory,
    };

    DecodeStatus status = DecodeStatus::Ok;
    Stop stop = Stop::Empty;
    uint32_t readIndex = 0; // ring indices when the call began
    uint32_t writeIndex = 0;
    uint32_t available = 0; // bytes available when the call began
    uint32_t consumed = 0;  // bytes the read index moved on
    uint32_t packets = 0;   // nodes in the list
    uint32_t filtered = 0;  // frames the software filter dropped
    // With Incomplete and Invalid: the ring index behind the header of the record that stopped
    // the call, and that header word.
    uint32_t stopIndex = 0;
    uint32_t stopHeader = 0;
    bool blockFull = false; // Incomplete because the block, not the ring, lacked room
};

// Decodes a USB card's receive ring (64-bit card word stream) into one packet-list block, which
// the caller releases with tv::FreeBlock (tvFreeMemory kind 0). Runs under the card's lock,
// beside the receive thread that fills the ring.
class PacketDecoder {
public:
    using Allocator = char* (*)(std::size_t);

    PacketDecoder(ReceiveRing& ring, FrameIdFilter& filter, TxBufferIds bufferIds,
                  Allocator allocate = &tv::AllocateBlock)
        : ring_(ring), filter_(filter), bufferIds_(bufferIds), allocate_(allocate)
    {
    }

    // The card's receive operation: decodes what is available, logs on "tvBase.TARVIC" and
    // answers 0, 103 (no memory for the block; ring unchanged) or 99 (invalid record; the packets
    // before it are still in *out and the record stays in the ring). *out is null when no packet
    // was decoded.
    tvErrorValue Receive(tvPacket** out);

    // The same without logging; the result says where and why decoding stopped.
    DecodeResult Decode(tvPacket** out);

private:
    void Log(const DecodeResult& result) const;

    ReceiveRing& ring_;
    FrameIdFilter& filter_;
    TxBufferIds bufferIds_;
    Allocator allocate_;
};

} // namespace tvb
