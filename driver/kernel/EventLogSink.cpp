/*
 * Keeps a hidden header in front of each log entry, so the bare data pointer a driver holds is
 * enough to find the object and size again. An entry ends in exactly one of writeEventLogEntry or
 * freeEventLogEntry, as both release the whole block.
 */
#include "driver/kernel/EventLogSink.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "driver/kernel/Runtime.h"

namespace tvk {
namespace {

// Bookkeeping kept in front of the bytes handed to the driver.
struct EntryHeader {
    const void* ioObject;
    size_t size;
    alignas(16) unsigned char data[1];
};
constexpr size_t kDataOffset = offsetof(EntryHeader, data);

EntryHeader* headerOf(void* entry)
{
    return reinterpret_cast<EntryHeader*>(static_cast<unsigned char*>(entry) - kDataOffset);
}

} // namespace

void* allocateEventLogEntry(const void* ioObject, size_t size)
{
    // An oversized request fails before the second test, so it does not use up a pending simulated
    // allocation failure.
    if (size > kMaxEventLogEntrySize || Runtime::current().takeEventLogAllocationFailure())
        return nullptr;
    auto* header = static_cast<EntryHeader*>(std::calloc(1, kDataOffset + size));
    if (!header)
        return nullptr;
    header->ioObject = ioObject;
    header->size = size;
    return header->data;
}

void writeEventLogEntry(void* entry)
{
    if (!entry)
        return;
    EntryHeader* header = headerOf(entry);
    const auto* bytes = static_cast<const uint8_t*>(entry);
    // The runtime gets its own copy of the bytes, so the block can be freed straight after.
    Runtime::current().writeEventLog(header->ioObject, std::vector<uint8_t>(bytes, bytes + header->size));
    std::free(header);
}

void freeEventLogEntry(void* entry)
{
    if (entry)
        std::free(headerOf(entry));
}

} // namespace tvk
