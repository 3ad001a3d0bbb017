/*
 * Translates a completion status into the error number a user-mode caller reads. Values with bit
 * 29 set bypass the table; the rest are looked up row by row, and a value without a row gets one
 * fixed fallback code. The translation loses information, since NotImplemented and
 * InvalidDeviceRequest both become InvalidFunction.
 */
#include "driver/kernel/Status.h"

namespace tvk {

using platform::SystemError;
using platform::toValue;

uint32_t toLastError(Status s)
{
    const uint32_t v = toU32(s);
    // 0xE0070001 has bit 29 set and returns as is, while 0xC000000D has it clear and goes on to
    // the table.
    if (v & 0x20000000u)
        return v; // the driver's own statuses reach the caller unchanged
    struct Map {
        Status status;
        SystemError error;
    };
    // One table for every status of this layer, after the platform's documented mapping.
    static constexpr Map kMap[] = {
        {Status::Success, SystemError::Success},
        {Status::Pending, SystemError::Pending},
        {Status::MoreProcessingRequired, SystemError::MoreData},
        {Status::Unsuccessful, SystemError::GeneralFailure},
        {Status::NotImplemented, SystemError::InvalidFunction},
        {Status::InvalidParameter, SystemError::InvalidParameter},
        {Status::InvalidDeviceRequest, SystemError::InvalidFunction},
        {Status::DeletePending, SystemError::AccessDenied},
        {Status::ObjectNameNotFound, SystemError::FileNotFound},
        {Status::ObjectNameCollision, SystemError::AlreadyExists},
        {Status::InsufficientResources, SystemError::NoSystemResources},
        {Status::DeviceNotConnected, SystemError::DeviceNotConnected},
        {Status::NoMemory, SystemError::NotEnoughMemory},
        {Status::NotSupported, SystemError::NotSupported},
        {Status::Cancelled, SystemError::Aborted},
        {Status::InvalidUserBuffer, SystemError::InvalidUserBuffer},
        {Status::InvalidHandle, SystemError::InvalidHandle},
        {Status::ResourceDataNotFound, SystemError::ResourceDataNotFound},
        {Status::DeviceConfigurationError, SystemError::BadConfiguration},
        {Status::NotMappedData, SystemError::InvalidAddress},
        {Status::Timeout, SystemError::Timeout},
        {Status::DeviceDoorOpen, SystemError::DeviceDoorOpen},
    };
    for (const auto& m : kMap)
        if (m.status == s)
            return toValue(m.error);
    // Reached by values that statusFrom cast from a number outside the enum, and by a status added
    // to the header without a row above.
    return kLastErrorUnmapped;
}

} // namespace tvk
