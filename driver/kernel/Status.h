#pragma once

#include <cstdint>

namespace tvk {

// Completion statuses. The numeric values are the ones callers of the device see, so they are
// fixed; the driver's own statuses (its message ids, 0xE007xxxx) pass through unchanged.
enum class Status : uint32_t {
    Success = 0x00000000,
    Pending = 0x00000103,
    MoreProcessingRequired = 0xC0000016,
    Unsuccessful = 0xC0000001,
    NotImplemented = 0xC0000002,
    InvalidParameter = 0xC000000D,
    InvalidDeviceRequest = 0xC0000010,
    DeletePending = 0xC0000056,
    ObjectNameNotFound = 0xC0000034,
    ObjectNameCollision = 0xC0000035,
    InsufficientResources = 0xC000009A,
    DeviceNotConnected = 0xC000009D,
    NoMemory = 0xC0000017,
    NotSupported = 0xC00000BB,
    Cancelled = 0xC0000120,
    InvalidUserBuffer = 0xC00000E8,
    InvalidHandle = 0xC0000008,
    ResourceDataNotFound = 0xC0000089,
    DeviceConfigurationError = 0xC0000182,
    NotMappedData = 0xC0000088,
    Timeout = 0x00000102,
    DeviceDoorOpen = 0x80000289,
};

constexpr Status statusFrom(uint32_t value) { return static_cast<Status>(value); }
constexpr uint32_t toU32(Status s) { return static_cast<uint32_t>(s); }

// Severity is in the top two bits: 0 success, 1 informational, 2 warning, 3 error.
constexpr bool isError(Status s) { return (toU32(s) >> 30) == 3u; }
constexpr bool isSuccess(Status s) { return (toU32(s) >> 30) <= 1u; }

// The caller-visible error code of a completion status, as a user-mode program reads it after a
// failed device request: statuses with the customer bit pass unchanged, the others are mapped.
uint32_t toLastError(Status s);

} // namespace tvk
