#include "driver/eventlog/EventLog.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "driver/kernel/EventLogSink.h"
#include "driver/kernel/Pool.h"
#include "driver/kernel/Runtime.h"

namespace {

// The registry's default when the value is missing.
std::atomic<uint32_t> gEventLogLevel{2};

// Strings begin inside the fixed part's last word, where the log's readers expect them.
constexpr uint16_t kStringOffset = 44;

} // namespace

void tvdSetEventLogLevel(uint32_t level)
{
    gEventLogLevel.store(level);
}

uint32_t tvdGetEventLogLevel()
{
    return gEventLogLevel.load();
}

bool tvdWriteEventLog(const void* ioObject, uint32_t messageId, uint32_t uniqueValue, uint32_t finalStatus,
                      const char16_t* const* strings, uint32_t stringCount)
{
    if (gEventLogLevel.load() == 0)
        return true;
    if (stringCount > 0 && !strings)
        return false;

    size_t total = sizeof(tvk::EventLogPacket);
    uint32_t* sizes = nullptr;
    if (stringCount > 0) {
        sizes = static_cast<uint32_t*>(tvk::allocatePool(stringCount * sizeof(uint32_t), tvk::poolTag("F002")));
        if (!sizes)
            return false;
        for (uint32_t i = 0; i < stringCount; ++i) {
            const size_t bytes = strings[i] ? std::char_traits<char16_t>::length(strings[i]) * 2 : 0;
            // Long strings are cut off here already, so the sum cannot wrap.
            sizes[i] = uint32_t(bytes > tvk::kMaxEventLogEntrySize ? tvk::kMaxEventLogEntrySize + 1 : bytes);
            total += sizes[i] + 2;
        }
    }
    if (total > tvk::kMaxEventLogEntrySize) {
        tvk::freePool(sizes);
        return false;
    }
    auto* entry = static_cast<uint8_t*>(tvk::allocateEventLogEntry(ioObject, total));
    if (!entry) {
        tvk::freePool(sizes);
        return false;
    }
    tvk::EventLogPacket packet{};
    packet.errorCode = messageId;
    packet.uniqueValue = uniqueValue;
    packet.finalStatus = finalStatus;
    packet.numberOfStrings = uint16_t(stringCount);
    packet.stringOffset = kStringOffset;
    std::memcpy(entry, &packet, sizeof packet);
    size_t at = kStringOffset;
    for (uint32_t i = 0; i < stringCount; ++i) {
        if (sizes[i])
            std::memcpy(entry + at, strings[i], sizes[i]);
        at += sizes[i];
        entry[at++] = 0; // the entry is zeroed, but the terminator is part of the format
        entry[at++] = 0;
    }
    tvk::freePool(sizes);
    tvk::writeEventLogEntry(entry);
    return true;
}
