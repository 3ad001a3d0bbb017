#include "driver/kernel/Status.h"

namespace tvk {

uint32_t toLastError(Status s)
{
    const uint32_t v = toU32(s);
    if (v & 0x20000000u)
        return v; // the driver's own statuses reach the caller unchanged
    struct Map {
        Status status;
        uint32_t error;
    };
    // One table for every status of this layer, after the platform's documented mapping.
    static constexpr Map kMap[] = {
        {Status::Success, 0},
        {Status::Pending, 997},
        {Status::MoreProcessingRequired, 234},
        {Status::Unsuccessful, 31},
        {Status::NotImplemented, 1},
        {Status::InvalidParameter, 87},
        {Status::InvalidDeviceRequest, 1},
        {Status::DeletePending, 5},
        {Status::ObjectNameNotFound, 2},
        {Status::ObjectNameCollision, 183},
        {Status::InsufficientResources, 1450},
        {Status::DeviceNotConnected, 1167},
        {Status::NoMemory, 8},
        {Status::NotSupported, 50},
        {Status::Cancelled, 995},
        {Status::InvalidUserBuffer, 1784},
        {Status::InvalidHandle, 6},
        {Status::ResourceDataNotFound, 1812},
        {Status::DeviceConfigurationError, 1610},
        {Status::NotMappedData, 487},
        {Status::Timeout, 1460},
        {Status::DeviceDoorOpen, 1166},
    };
    for (const auto& m : kMap)
        if (m.status == s)
            return m.error;
    return kLastErrorUnmapped;
}

} // namespace tvk
