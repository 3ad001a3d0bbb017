/*
 * Turns the bytes waiting in a USB card's receive ring into one allocated block that holds a
 * linked list of packets. Decode takes a snapshot of the ring's indices, copies record after
 * record into nodes, sets their pointers and buffer ids, and moves the read index past what it
 * took. A record that is cut off or invalid ends the walk and is not consumed. Receive runs
 * Decode, then Log, and maps the status to an error value.
 */
#include "cardapi/cards/PacketDecoder.h"

#include "cardapi/core/Tracer.h"

#include <bit>
#include <cstring>

namespace tvb {

namespace {

using namespace tv::cardword;

// The stream's words are little-endian; they are copied into the records as they are.
static_assert(std::endian::native == std::endian::little);
// A USB card streams the 64-bit layout, which is the native one of this 64-bit program.
static_assert(NativeLayout == Layout::Bits64);

constexpr uint32_t kHeaderBytes = UsbStream.headerWords * 4;
constexpr uint32_t kMinRecordBytes = MinRecordBytes(UsbStream);
constexpr uint32_t kNodeBytes = sizeof(tvPacket);
// Taken as the least room a node needs. The loop ends before it reads a header when the block has
// less than this left.
constexpr uint32_t kMinNodeBytes = kNodeBytes + BodyBytes(tvPacketTypeNotification, Layout::Bits64);

// A node adds 20 bytes to a record of at least 20, so twice the input always suffices.
constexpr uint32_t kBlockFactor = 2;
// If a change of the header or of tvPacket broke this, the block could be full while whole records
// still wait in the ring.
static_assert(kNodeBytes - kHeaderBytes <= kMinRecordBytes);

// Offset of the end padding a payload record carries (0 when it has none), zeroed so that no
// card filler reaches a caller.
constexpr uint32_t PaddingOffset(uint32_t kind)
{
    switch (kind) {
    case tvPacketTypeInfo:
        return offsetof(tvInfoPacket, padding);
    case tvPacketTypeError:
        return offsetof(tvErrorPacket, padding);
    case tvPacketTypeStatus:
        return offsetof(tvStatusPacket, padding);
    case tvPacketTypeTxAcknowledge:
        return offsetof(tvTxAcknowledgePacket, padding);
    case tvPacketTypeNotification:
        return offsetof(tvNotificationPacket, padding);
    case tvPacketTypeCAN:
        return offsetof(tvCANPacket, padding);
    default:
        // 0 can stand for "none" because padding at the end of a record never has offset 0.
        return 0;
    }
}

// Reads spans of the ring, wrapping at its end at any byte.
class RingReader {
public:
    RingReader(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}

    // len is at most the ring size, pos below it.
    void Copy(void* dst, uint32_t pos, uint32_t len) const
    {
        // With size 16, pos 12 and len 10, first is 4: bytes 12 to 15 are copied, then bytes 0 to
        // 5 from the ring's start.
        const uint32_t first = size_ - pos;
        if (len <= first) {
            std::memcpy(dst, bytes_ + pos, len);
        } else {
            std::memcpy(dst, bytes_ + pos, first);
            std::memcpy(static_cast<uint8_t*>(dst) + first, bytes_, len - first);
        }
    }

    uint32_t Word(uint32_t pos) const
    {
        uint32_t word;
        Copy(&word, pos, sizeof word);
        return word;
    }

    // One subtraction is enough as long as bytes is at most the ring size: 12 plus 8 in a ring of
    // 16 gives 4.
    uint32_t Advance(uint32_t pos, uint32_t bytes) const
    {
        pos += bytes;
        return pos >= size_ ? pos - size_ : pos;
    }

private:
    const uint8_t* bytes_;
    uint32_t size_;
};

// Copying with memcpy keeps this and the two stores below valid at any address, aligned or not.
uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

void StorePointer(uint8_t* p, const void* v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace

// When the table is absent or the number is past its end, id keeps its old value.
bool BufferIdTable::Find(uint32_t number, uint32_t& id) const
{
    if (records_ == nullptr || number >= count_)
        return false;
    // The id is the first word of a table record. Widening the number first keeps the product from
    // wrapping at 32 bits.
    id = Load32(records_ + std::size_t(number) * recordSize_);
    return true;
}

// The first kept node sits at the very start of the block, so the pointer handed out is also the
// block's address, and nodes, records and data share one lifetime.
DecodeResult PacketDecoder::Decode(tvPacket** out)
{
    *out = nullptr;
    DecodeResult result;
    const uint32_t size = ring_.Size();
    if (!ring_.IsAllocated() || size == 0)
        return result;

    // The receive thread publishes bytes before the write index, and sets the overflow flag
    // only after storing the index that met the read index.
    const uint32_t r = ring_.ReadIndex() % size;
    const uint32_t w = ring_.WriteIndex() % size;
    // Equal indices mean empty unless the overflow flag says full. With size 100, r 80 and w 20,
    // 40 bytes wait: 20 up to the end and 20 from the start. Bytes that arrive later are left for
    // the next call.
    const uint32_t available = ring_.Overflow() ? size : (w >= r ? w - r : size - r + w);
    result.readIndex = r;
    result.writeIndex = w;
    result.available = available;
    if (available == 0)
        return result;

    // Widened before the multiplication, so that doubling cannot wrap at 32 bits. 100 waiting
    // bytes ask for a block of 200.
    const uint64_t capacity = uint64_t(available) * kBlockFactor;
    uint8_t* block = reinterpret_cast<uint8_t*>(allocate_(capacity));
    if (block == nullptr) {
        // Nothing has been taken from the ring yet, so the same bytes are still there for a later
        // call.
        result.status = DecodeStatus::NoMemory;
        result.stop = DecodeResult::Stop::NoMemory;
        return result;
    }

    const RingReader ring(ring_.Data(), size);
    uint32_t consumed = 0; // P: ring bytes taken from r
    uint64_t used = 0;     // O: block bytes holding nodes
    uint32_t pos = r;      // (r + P) wrapped
    tvPacket* previous = nullptr;
    tvPacket* first = nullptr;

    for (;;) {
        // A remainder shorter than the smallest record is a normal end: it stays in the ring until
        // more bytes follow it.
        if (consumed + kMinRecordBytes > available || used + kMinNodeBytes > capacity) {
            result.stop = DecodeResult::Stop::End;
            break;
        }
        const uint32_t kind = ring.Word(pos);
        const uint32_t bodyPos = ring.Advance(pos, kHeaderBytes);
        const uint32_t body = BodyBytes(kind, Layout::Bits64);
        // Noted on each pass for the log. The index points just behind the header, not at it.
        result.stopIndex = bodyPos;
        result.stopHeader = kind;
        // Without a body size there is no telling where the next record begins, so the walk cannot
        // step over this one.
        if (body == 0) {
            result.stop = DecodeResult::Stop::Invalid;
            break;
        }

        // This cannot wrap below zero, because the check at the top of the loop left room for at
        // least a smallest record, header included.
        const uint32_t left = available - consumed - kHeaderBytes;
        if (body > left || used + kNodeBytes + body > capacity) {
            result.stop = DecodeResult::Stop::Incomplete;
            // Tells which limit was hit: true when the ring held the whole body and the block had
            // no room for it.
            result.blockFull = body <= left;
            break;
        }
        uint8_t* node = block + used;
        uint8_t* record = node + kNodeBytes;
        // The copy is provisional. used grows only at the end of the pass, so the bytes of a
        // record that is filtered out are overwritten by the next one.
        ring.Copy(record, bodyPos, body);

        uint32_t data = 0;
        // The payload length stands in the body and can be read only after the copy, hence a
        // second check of both limits with the data included.
        if (HasData(kind)) {
            data = DataBytes(PayloadLengthWords(Load32(record + LengthWordOffset(kind))), Layout::Bits64);
            if (body + data > left || used + kNodeBytes + body + data > capacity) {
                result.stop = DecodeResult::Stop::Incomplete;
                result.blockFull = body + data <= left;
                break;
            }
        }

        bool valid = true;
        switch (kind) {
        case tvPacketTypeInfo:
            valid = Load32(record + offsetof(tvInfoPacket, controllerIndex)) == 0;
            // The filter is told at the packet's place in the stream, so the restart affects only
            // the frames behind it.
            if (valid)
                filter_.RestartSearch();
            break;
        case tvPacketTypeFlexRay:
            valid = Load32(record + offsetof(tvFlexRayFrame, controllerIndex)) == 0;
            if (valid
                && !filter_.Accept(Load32(record + offsetof(tvFlexRayFrame, channel)),
                                   Load32(record + offsetof(tvFlexRayFrame, header)) & FrameHeader::FrameId)) {
                // A filtered frame leaves the ring but makes no node: consumed grows and used does
                // not. A call can therefore move the read index and still return no packet.
                const uint32_t skip = kHeaderBytes + body + data;
                consumed += skip;
                pos = ring.Advance(pos, skip);
                ++result.filtered;
                continue;
            }
            break;
        case tvPacketTypeTxAcknowledge: {
            // In this record the controllerIndex field selects the id table, and bufferId arrives
            // as a number within that table, to be replaced by the id found there. A number beyond
            // the count or without an entry makes the record invalid, as does another buffer kind.
            const uint32_t number = Load32(record + offsetof(tvTxAcknowledgePacket, bufferId));
            const uint32_t bufferKind = Load32(record + offsetof(tvTxAcknowledgePacket, controllerIndex));
            uint32_t id = 0;
            if (bufferKind == TxAckSelfSyncBuffer)
                valid = number < SelfSyncBufferCount && bufferIds_.selfSync.Find(number, id);
            else if (bufferKind == TxAckRegularBuffer)
                valid = number < RegularBufferCount && bufferIds_.regular.Find(number, id);
            else
                valid = false;
            if (valid)
                Store32(record + offsetof(tvTxAcknowledgePacket, bufferId), id);
            break;
        }
        default:
            break;
        }
        if (!valid) {
            result.stop = DecodeResult::Stop::Invalid;
            break;
        }

        if (const uint32_t padding = PaddingOffset(kind))
            Store32(record + padding, 0);
        if (HasData(kind)) {
            const uint32_t slot =
                kind == tvPacketTypeFlexRay ? offsetof(tvFlexRayFrame, data) : offsetof(tvTxAcknowledgePacket, data);
            // The slot holds card bytes after the copy, so it must be set even without data. The
            // data goes right behind the body in the same block.
            StorePointer(record + slot, data != 0 ? record + body : nullptr);
            if (data != 0)
                ring.Copy(record + body, ring.Advance(bodyPos, body), data);
        }

        tvPacket header{};
        header.type = tvPacketType(kind);
        header.payload = record;
        header.next = nullptr;
        std::memcpy(node, &header, sizeof header);
        tvPacket* current = reinterpret_cast<tvPacket*>(node);
        // previous moves only when a node is kept, so the list links across filtered frames.
        if (previous != nullptr)
            previous->next = current;
        else
            first = current;
        previous = current;
        ++result.packets;

        const uint32_t step = kHeaderBytes + body + data;
        // The ring side counts the header and the block side the node in its place, so a record
        // adds 20 bytes more to used than to consumed.
        consumed += step;
        pos = ring.Advance(pos, step);
        used += kNodeBytes + body + data;
    }

    // Packets decoded before the invalid record are still handed out, so Receive can return an
    // error together with a list.
    if (result.stop == DecodeResult::Stop::Invalid)
        result.status = DecodeStatus::InvalidRecord;
    result.consumed = consumed;
    // A full ring can be consumed entirely: size 100, r 80 and consumed 100 give a step of 0, and
    // the read index stays at 80.
    if (consumed > 0) {
        // One step under the ring's lock, so a receive round cannot mark the ring full against
        // the read index this call leaves behind.
        ring_.ConsumeTo(ring.Advance(r, consumed % size));
    }
    // Without a kept node nobody else would hold the block, so it is freed here.
    if (first != nullptr)
        *out = first;
    else
        tv::FreeBlock(block);
    return result;
}

// An empty ring and a cut-off record both give 0. A caller sees from the null pointer that there
// was no packet.
tvErrorValue PacketDecoder::Receive(tvPacket** out)
{
    const DecodeResult result = Decode(out);
    Log(result);
    switch (result.status) {
    case DecodeStatus::Ok:
        return 0;
    case DecodeStatus::NoMemory:
        return tv::MakeError(103);
    case DecodeStatus::InvalidRecord:
        return tv::MakeError(99);
    }
    // Reached only by a value outside the enumeration; it keeps a return on every path.
    return tv::MakeError(99);
}

// The lines come after the decoding, in the order the decoding met their events, so the hot loop
// pays for no logging.
void PacketDecoder::Log(const DecodeResult& result) const
{
    tv::Tracer* tracer = GetCardTracer();
    const bool debug = tv::Tracer::IsEnabled(tracer, tv::LevelDebug);
    using Stop = DecodeResult::Stop;

    if (debug) {
        tv::TraceDebug(tracer, "[CardBaseUSB::Receive]start");
        if (result.available != 0)
            tv::TraceDebug(tracer, "[CardBaseUSB::Receive]ridx:0x%X, widx:0x%X, 0x%X Bytes Data available.",
                           result.readIndex, result.writeIndex, result.available);
        // The count covers kept nodes, so filtered frames have no line here.
        for (uint32_t i = 0; i < result.packets; ++i)
            tv::TraceDebug(tracer, "[CardBaseUSB::Receive] validPacket.");
    }

    switch (result.stop) {
    case Stop::Empty:
    case Stop::NoMemory:
        return;
    case Stop::End:
        if (debug) {
            tv::TraceDebug(tracer, "numBytesMemoryProcessed 0x%X, minPacketSizeCard 0x%X, maxBytesMemoryAvailable 0x%X",
                           result.consumed, kMinRecordBytes, result.available);
            tv::TraceDebug(tracer, "enoughMemoryBytes false");
        }
        break;
    case Stop::Incomplete:
        if (result.stopHeader == tvPacketTypeCAN) {
            tv::TraceInfo(tracer, result.blockFull ? "[CardBaseUSB::Receive] tvPacketTypeCAN: ! enoughUserBytes"
                                                   : "[CardBaseUSB::Receive] tvPacketTypeCAN: ! enoughMemoryBytes");
            tv::TraceInfo(tracer,
                          "[CardBaseUSB::Receive] numBytesMemoryProcessed 0x%X, sizeof(tvCANPacket) + "
                          "packetEndPaddingBytes) 0x%X, maxBytesMemoryAvailable 0x%X",
                          result.consumed + kHeaderBytes, uint32_t(sizeof(tvCANPacket)), result.available);
        }
        break;
    case Stop::Invalid:
        // The same size test as in Decode separates an unknown kind from a known one with bad
        // content. Just the unknown kind gets the error lines and the dump.
        if (BodyBytes(result.stopHeader, Layout::Bits64) == 0) {
            tv::TraceError(tracer, "[CardBaseUSB::Receive] Bug: invalid Packet.");
            tv::TraceError(tracer, "[CardBaseUSB::Receive] idx:0x%X - dwTvPacketHeader:0x%X.", result.stopIndex,
                           result.stopHeader);
            if (debug) {
                const uint8_t* bytes = ring_.Data();
                // A tail shorter than 16 bytes is left out: a ring of 40 bytes gives lines for 0
                // and 16.
                for (uint32_t i = 0; i + 16 <= ring_.Size(); i += 16)
                    tv::TraceDebug(
                        tracer, "[CardBaseUSB::Receive [Receive Buffer]](idx:0x%8X) 0x%08X 0x%08X 0x%08X 0x%08X", i,
                        Load32(bytes + i), Load32(bytes + i + 4), Load32(bytes + i + 8), Load32(bytes + i + 12));
            }
        }
        break;
    }

    // Nothing is rewound here, because Decode never counted the failing record. The "before" value
    // is made by adding the header to the final count.
    if (result.stop == Stop::Incomplete || result.stop == Stop::Invalid) {
        if (debug) {
            tv::TraceDebug(
                tracer,
                "[CardBaseUSB::Receive] we have to correct the memory counter. numBytesMemoryProcessed before: 0x%X",
                result.consumed + kHeaderBytes);
            tv::TraceDebug(tracer, "[CardBaseUSB::Receive] numBytesMemoryProcessed after: 0x%X", result.consumed);
            tv::TraceDebug(tracer, "[CardBaseUSB::Receive] uiTvPacketHeaderSizeCard 0x%X, bytesToRewindOnMemory 0x%X",
                           kHeaderBytes, kHeaderBytes);
        }
    }
    // Works out the same index that Decode gave the ring: size 100, readIndex 80 and consumed 40
    // give 20.
    if (result.consumed > 0)
        tv::TraceInfo(tracer, "[CardBaseUSB::Receive]new idxRead after receive:0x%X.",
                      (result.readIndex + result.consumed) % ring_.Size());
}

} // namespace tvb
