/*
 * Reads and writes two words of the trigger record that have no name of their own, by copying
 * bytes at fixed offsets, and registers the record type with Qt.
 */
#include "plugins/vantrixhw/trigger/TriggerRecord.h"

#include <cstddef>
#include <cstring>

namespace {

// Byte offsets of the 11th and 12th words, inside the header's reserved tail.
constexpr size_t kLineOffset = 40;
constexpr size_t kGeneratingCcOffset = 44;
// Both words end by byte 48, well within the 64 bytes checked here; a header with another layout
// stops the build instead of moving the words silently.
static_assert(sizeof(tvTriggerConfigurationEx) == 64);
static_assert(offsetof(tvTriggerConfigurationEx, Reserved24) + sizeof(tvTriggerConfigurationEx::Reserved24) == 64);

template <class T>
T wordAt(const tvTriggerConfigurationEx& record, size_t offset)
{
    // The bytes are copied because the record declares no member of type T at this offset, so a
    // cast pointer would break the aliasing rules.
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
    return value;
}

template <class T>
void setWordAt(tvTriggerConfigurationEx& record, size_t offset, T value)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof value);
}

} // namespace

namespace TriggerRecord {

uint32_t lineToConfigure(const tvTriggerConfigurationEx& record)
{
    return wordAt<uint32_t>(record, kLineOffset);
}

void setLineToConfigure(tvTriggerConfigurationEx& record, uint32_t line)
{
    setWordAt(record, kLineOffset, line);
}

int32_t generatingCc(const tvTriggerConfigurationEx& record)
{
    return wordAt<int32_t>(record, kGeneratingCcOffset);
}

void setGeneratingCc(tvTriggerConfigurationEx& record, int32_t ccIndex)
{
    setWordAt(record, kGeneratingCcOffset, ccIndex);
}

void registerMetaType()
{
    qRegisterMetaType<tvTriggerConfigurationEx>("tvTriggerConfigurationEx");
}

} // namespace TriggerRecord
