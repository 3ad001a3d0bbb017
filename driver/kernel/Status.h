#pragma once

#include "platform/SystemError.h"

#include <cstdint>

namespace tvk {

// Completion statuses, each once: name and value. The numeric values are the ones callers of the
// device see, so they are fixed; the driver's own statuses (its message ids, 0xE007xxxx) pass
// through unchanged. The enum and kStatuses are both made from this list, so that a status added
// here is one that the check of its caller-visible code walks over.
#define TVK_STATUSES(X)                                                                                                \
    X(Success, 0x00000000)                                                                                             \
    X(Pending, 0x00000103)                                                                                             \
    X(MoreProcessingRequired, 0xC0000016)                                                                              \
    X(Unsuccessful, 0xC0000001)                                                                                        \
    X(NotImplemented, 0xC0000002)                                                                                      \
    X(InvalidParameter, 0xC000000D)                                                                                    \
    X(InvalidDeviceRequest, 0xC0000010)                                                                                \
    X(DeletePending, 0xC0000056)                                                                                       \
    X(ObjectNameNotFound, 0xC0000034)                                                                                  \
    X(ObjectNameCollision, 0xC0000035)                                                                                 \
    X(InsufficientResources, 0xC000009A)                                                                               \
    X(DeviceNotConnected, 0xC000009D)                                                                                  \
    X(NoMemory, 0xC0000017)                                                                                            \
    X(NotSupported, 0xC00000BB)                                                                                        \
    X(Cancelled, 0xC0000120)                                                                                           \
    X(InvalidUserBuffer, 0xC00000E8)                                                                                   \
    X(InvalidHandle, 0xC0000008)                                                                                       \
    X(ResourceDataNotFound, 0xC0000089)                                                                                \
    X(DeviceConfigurationError, 0xC0000182)                                                                            \
    X(NotMappedData, 0xC0000088)                                                                                       \
    X(Timeout, 0x00000102)                                                                                             \
    X(DeviceDoorOpen, 0x80000289)

enum class Status : uint32_t {
#define TVK_STATUS_ENUMERATOR(name, value) name = value,
    TVK_STATUSES(TVK_STATUS_ENUMERATOR)
#undef TVK_STATUS_ENUMERATOR
};

struct StatusName {
    Status status;
    const char* name;
};
inline constexpr StatusName kStatuses[] = {
#define TVK_STATUS_NAME(name, value) {Status::name, #name},
    TVK_STATUSES(TVK_STATUS_NAME)
#undef TVK_STATUS_NAME
};
#undef TVK_STATUSES

constexpr Status statusFrom(uint32_t value)
{
    return static_cast<Status>(value);
}
constexpr uint32_t toU32(Status s)
{
    return static_cast<uint32_t>(s);
}

// Severity is in the top two bits: 0 success, 1 informational, 2 warning, 3 error.
constexpr bool isError(Status s)
{
    return (toU32(s) >> 30) == 3u;
}
constexpr bool isSuccess(Status s)
{
    return (toU32(s) >> 30) <= 1u;
}

// What a caller reads for a status that has no caller-visible code: "no text for this message".
inline constexpr uint32_t kLastErrorUnmapped = platform::toValue(platform::SystemError::NoMessageText);

// The caller-visible error code of a completion status, as a user-mode program reads it after a
// failed device request: statuses with the customer bit pass unchanged, the others are mapped.
uint32_t toLastError(Status s);

} // namespace tvk
