#pragma once

#include "protocol/CardWordFormat.h"

#include <QString>
#include <QtGlobal>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// One received card packet as the Qt components pass it around: a self-contained 304-byte value
// flattened from a node of the card API's packet list. Records cross plug-ins and the flat
// interface by address and are read at fixed byte offsets by code built separately, so the byte
// layout is the interface:
//
//   bytes 0-3      packet type (tvPacketType; 0 for a record built from no node)
//   bytes 4-7      reserved, never written
//   bytes 8-295    fields of the packet type (TarvicPacket.cpp lists them)
//   bytes 296-303  stacking key: packets a user sees as repetitions of one thing share it
//
// All fields are little-endian. A conversion writes only the bytes of its packet type and leaves
// every other byte as it was, so storage that is reused keeps older bytes outside the fields of
// the current type.
class TarvicPacket {
public:
    static constexpr std::size_t kSize = 304;
    static constexpr std::size_t kKeyOffset = 296;
    // Room for the longest text of any record: a log line, or a column in any base.
    static constexpr std::size_t kLogLineCapacity = 3072;

    // Fills `record` from `node`; a null node gives packet type 0. The node's payload record
    // must be present for types 1-4 and 6-11, as the card API guarantees.
    static void convert(const tvPacket* node, TarvicPacket* record);

    // Starts from zeroed bytes, then converts.
    explicit TarvicPacket(const tvPacket* node);
    TarvicPacket(const TarvicPacket&) = default;
    TarvicPacket& operator=(const TarvicPacket&) = default;
    ~TarvicPacket() = default;

    TarvicPacket* pointer() { return this; }
    const TarvicPacket* constPointer() const { return this; }
    const quint64* key() const { return &key_; }

    // The columns of a trace view. `base` is the number base (16 or 10; any of 2..36, others
    // read as 10) of frame payload words, CAN data bytes and trigger numbers.
    QString timestampText() const;
    QString idCycleText() const;
    QString channelText() const;
    QString lengthText() const;
    QString dataText(int base) const;
    QString flagsText() const;
    QString headerCrcText() const;
    // The seven texts (data in base 16) joined by single blanks, ending in "\n".
    QString logLine() const;
    // The same line as Latin-1 bytes written to `out`, which has room for kLogLineCapacity bytes;
    // its length. What a log file writes, without a QString per line.
    std::size_t writeLogLine(char* out) const;

private:
    class Text;
    QString render(void (TarvicPacket::*write)(Text&) const) const;
    void writeTimestamp(Text& out) const;
    void writeIdCycle(Text& out) const;
    void writeChannel(Text& out) const;
    void writeLength(Text& out) const;
    void writeData(Text& out, int base) const;
    void writeFlags(Text& out) const;
    void writeHeaderCrc(Text& out) const;
    static void appendFlag(Text& out, bool set, const char* token);

    uint8_t bytes_[kKeyOffset];
    quint64 key_;
};

static_assert(sizeof(TarvicPacket) == TarvicPacket::kSize);
static_assert(std::is_standard_layout_v<TarvicPacket>);
static_assert(std::is_trivially_copyable_v<TarvicPacket>);
static_assert(std::is_trivially_destructible_v<TarvicPacket>);
// Records are read and written field by field as little-endian bytes with memcpy.
static_assert(std::endian::native == std::endian::little);
