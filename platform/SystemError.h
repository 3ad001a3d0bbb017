#pragma once

#include "platform/MessageEntry.h"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The system's error values: what a program reads as the last error after a failed open or
// device request (0 is success). Programs compare with these numbers, so they are fixed. A
// caller-visible error value is one of these or a driver status (0xE007xxxx) passed through
// unchanged; the enum's underlying type holds either.
enum class SystemError : uint32_t {
    Success = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    AccessDenied = 5,
    InvalidHandle = 6,
    NotEnoughMemory = 8,
    GeneralFailure = 31, // the catch-all: its text speaks of a device, which it most often is
    InUse = 32,
    NotSupported = 50,
    InvalidParameter = 87,
    BufferTooSmall = 122,
    AlreadyExists = 183,
    MoreData = 234,
    NoMessageText = 317, // what a caller reads for a status that has no error value of its own
    InvalidAddress = 487,
    Aborted = 995,
    Pending = 997,
    DeviceDoorOpen = 1166,
    DeviceNotConnected = 1167,
    NoSystemResources = 1450,
    Timeout = 1460,
    BadConfiguration = 1610,
    InvalidUserBuffer = 1784,
    ResourceDataNotFound = 1812,
};

constexpr uint32_t toValue(SystemError error)
{
    return static_cast<uint32_t>(error);
}
constexpr SystemError systemErrorFrom(uint32_t value)
{
    return static_cast<SystemError>(value);
}

// An error value as a number (a request's outcome, a driver status) equals the system error of
// that number.
constexpr bool operator==(uint32_t value, SystemError error)
{
    return value == toValue(error);
}

// The system error that stands for the errno of a failed system call; GeneralFailure for any
// errno without a closer one.
SystemError systemErrorFromErrno(int errnoValue);

// The system's own messages: texts of the error values that device access and the driver host
// report, as a message table holds them (line ends included). Values without a text are absent.
std::span<const MessageEntry> systemMessageTable();

// Test output and logs show the number.
std::ostream& operator<<(std::ostream& out, SystemError error);

// A failure as a platform service reports it: the caller-visible error value and, where the
// failing step knows more, why in words (a path, the system call's own message).
class Error {
public:
    Error(SystemError code, std::string reason = {}) : code_(code), reason_(std::move(reason)) {}

    SystemError code() const { return code_; }
    uint32_t value() const { return toValue(code_); }
    // Empty when the step said no more than the code.
    const std::string& reason() const { return reason_; }
    // The reason, else the system's English text of the code without its line end, else the
    // number.
    std::string text() const;

private:
    SystemError code_;
    std::string reason_;
};

// The error of the system call that just failed, from errno: its system error, and `what`
// followed by ": " and the system's message for the errno.
Error errnoError(std::string_view what);

} // namespace platform
