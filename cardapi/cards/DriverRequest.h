#pragma once

// How every card and controller object of the PCI-family cards talks to the driver: one
// synchronous device-control request per operation, its record zero-filled with the process's
// own id as owner id, exact lengths, and the common mapping of a failed request's status to the
// library's error value with its log line.

#include "cardapi/core/Error.h"
#include "cardapi/core/SystemSupport.h"
#include "protocol/DriverMessageIds.h"

#include <cstdint>

namespace platform {
class Device;
}
namespace tv {
class Tracer;
}

namespace tvb {

// The owner id of every request: the id of this process.
uint32_t OwnerId();

// When the driver host cannot be reached or has gone (the driver-host daemon did not start, or
// ended), says why once for the outage: an ERROR line of the tracer, or a line on the debug output
// while the tracer's errors are off, so that PCI-family cards never vanish in silence. True when
// the host is the reason; it is then the reason for every card of the family.
bool ReportUnreachableHost(tv::Tracer* tracer, const char* site);
// The driver host answers: its next outage is reported again.
void NoteReachableHost();

// A request record of a code that carries an owner id: zero-filled, owner id first.
template <typename Record>
Record OwnedRequest()
{
    Record record{};
    record.ownerId = OwnerId();
    return record;
}

struct RequestResult {
    uint32_t status = 0; // what the caller reads as the last error; 0 after success
    uint32_t bytesReturned = 0;
    bool failed = false; // a failed status, or a reply of another length than the one required
    bool ok() const { return !failed; }
};

// One request with exactly these lengths. With exactReply, a success that returns another length
// than outLength is a failure (its status stays 0). A null device fails with the invalid-handle
// value.
RequestResult SendRequest(platform::Device* device, uint32_t code, const void* in, uint32_t inLength, void* out,
                          uint32_t outLength, bool exactReply = false);

// A request without reply.
template <typename Request>
RequestResult SendRequest(platform::Device* device, uint32_t code, const Request& in)
{
    return SendRequest(device, code, &in, sizeof in, nullptr, 0);
}

// A buffered request: the driver writes the reply over the request's copy.
template <typename Record>
RequestResult SendInPlace(platform::Device* device, uint32_t code, Record& record, bool exactReply = false)
{
    return SendRequest(device, code, &record, sizeof record, &record, sizeof record, exactReply);
}

// Sees every request as it was sent and how it ended, in the thread that sent it (tests compare
// request bytes and lengths with it). Null removes the observer.
using RequestObserver = void (*)(uint32_t code, const void* in, uint32_t inLength, uint32_t outLength,
                                 const RequestResult& result);
void SetRequestObserver(RequestObserver observer);

// Where a failed request is reported: the class and operation of the access-denied line, the log
// name and description of the failure line.
struct RequestSite {
    const char* className;
    const char* operation;
    const char* logName;
    const char* description;
};

// "[Class::operation] Access denied." at ERROR.
void LogAccessDenied(tv::Tracer* tracer, const RequestSite& site);
// "[Class::logName] description what -> Error: <status text> (0x%.8X)" at ERROR.
void LogRequestFailure(tv::Tracer* tracer, ModuleHandle module, const RequestSite& site, uint32_t status,
                       const char* what = "IOCTL failed");
// The access-denied status gives 99 after its line; every other status 107 after the failure line.
tvErrorValue RequestFailure(tv::Tracer* tracer, ModuleHandle module, const RequestSite& site, uint32_t status);

inline constexpr uint32_t kStatusAccessDenied = tvd::TVD_MSG_ACCESS_DENIED;

} // namespace tvb
