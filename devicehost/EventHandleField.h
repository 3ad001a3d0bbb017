#pragma once

// Where an event-handle request carries the caller's event: the one request whose input names an
// object of the calling process, so the daemon and its client must translate it on the way.

#include "protocol/TVK310Protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

namespace devicehost::daemon {

struct EventHandleField {
    size_t offset = 0;
    size_t width = 0; // 4 or 8
};

// The handle field of a request, by its length as the driver reads it; nullopt for every other
// request and for lengths the driver refuses anyway.
inline std::optional<EventHandleField> eventHandleField(uint32_t code, size_t inLength)
{
    if (code != tvd::IOCTL_TVD_SET_EVENT_HANDLE)
        return std::nullopt;
    if (inLength == sizeof(tvd::EventHandleRequestV1))
        return EventHandleField{offsetof(tvd::EventHandleRequestV1, handle), 4};
    if (inLength == sizeof(tvd::EventHandleRequestV2))
        return EventHandleField{offsetof(tvd::EventHandleRequestV2, handle), 8};
    return std::nullopt;
}

inline uint64_t readField(std::span<const std::byte> input, EventHandleField field)
{
    uint64_t value = 0;
    std::memcpy(&value, input.data() + field.offset, field.width); // little-endian machine
    return value;
}

inline void writeField(std::span<std::byte> input, EventHandleField field, uint64_t value)
{
    std::memcpy(input.data() + field.offset, &value, field.width);
}

// What stands in the field for a handle the driver must refuse: no descriptor of the serving
// process can have this number.
inline uint64_t invalidHandleValue(EventHandleField field)
{
    return field.width == 4 ? UINT32_MAX : UINT64_MAX;
}

// The event kind of an event-handle request (same place in both layouts).
inline uint32_t eventKind(std::span<const std::byte> input)
{
    uint32_t kind = 0;
    std::memcpy(&kind, input.data() + offsetof(tvd::EventHandleRequestV1, kind), sizeof kind);
    return kind;
}

// Whether `fd` is an eventfd of this process: what callers hand over as event handles.
inline bool isEventDescriptor(int fd)
{
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::string_view(target, size_t(n)) == "anon_inode:[eventfd]";
}

} // namespace devicehost::daemon
