#pragma once

// Fields of the records that cross the library boundary (message buffer and CAN records). The
// records are plain little-endian 32-bit words; a field is a word's byte offset and a mask inside
// that word, so the layout never depends on how a compiler packs bit-fields.

#include "cardapi/core/Field.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tvb {

static_assert(std::endian::native == std::endian::little, "records are read as native words");

struct RecordField {
    uint32_t offset; // byte offset of the 32-bit word in the record
    uint32_t mask;   // the field's bits in that word
};

template <typename Record>
uint32_t GetRecordWord(const Record& record, uint32_t offset)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof(word));
    return word;
}

template <typename Record>
void SetRecordWord(Record& record, uint32_t offset, uint32_t word)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &word, sizeof(word));
}

// The field's value shifted down to bit 0.
template <typename Record>
uint32_t GetRecordField(const Record& record, RecordField field)
{
    return tv::GetField(GetRecordWord(record, field.offset), field.mask);
}

// Replaces the field; bits of the value above the field's width are dropped.
template <typename Record>
void SetRecordField(Record& record, RecordField field, uint32_t value)
{
    SetRecordWord(record, field.offset, tv::SetField(GetRecordWord(record, field.offset), value, field.mask));
}

} // namespace tvb
