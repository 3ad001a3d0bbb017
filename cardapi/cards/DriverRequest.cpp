/*
 * Sends device-control requests and puts each outcome into a RequestResult, whose status callers
 * can hand to the logging and error mapping at the end. One atomic pointer holds the observer that
 * is shown a request after it has ended. A device that is no longer connected also leads to the
 * outage report of the PCI family, and FamilyOutage remembers what was already reported.
 */
#include "cardapi/cards/DriverRequest.h"

#include "cardapi/cards/FamilyOutage.h"
#include "cardapi/core/Tracer.h"
#include "platform/Device.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemError.h"

#include <atomic>
#include <string>
#include <vector>

namespace tvb {
namespace {
// Shared by all sending threads. SendRequest loads it once, so a request under way keeps the
// observer it started with.
std::atomic<RequestObserver> observer{nullptr};
} // namespace

uint32_t OwnerId()
{
    return platform::currentProcessId();
}

bool ReportUnreachableHost(tv::Tracer* tracer, const char* site)
{
    const std::string why = platform::Device::hostLoadError();
    // An empty text means the host is not the cause: nothing is logged and the caller must look
    // for another reason.
    if (why.empty())
        return false;
    ReportUnreachable(CardFamily::Pci, tracer, site, why);
    return true;
}

void NoteReachableHost()
{
    NoteReachable(CardFamily::Pci);
}

RequestResult SendRequest(platform::Device* device, uint32_t code, const void* in, uint32_t inLength, void* out,
                          uint32_t outLength, bool exactReply)
{
    const RequestObserver seen = observer.load(std::memory_order_acquire);
    // The reply of a buffered request may overwrite the request: the observer sees what was sent.
    std::vector<std::byte> sent;
    if (seen != nullptr && in != nullptr)
        sent.assign(static_cast<const std::byte*>(in), static_cast<const std::byte*>(in) + inLength);
    RequestResult result;
    if (device == nullptr) {
        result.status = platform::toValue(platform::SystemError::InvalidHandle);
    } else {
        const platform::Device::Result r = device->control(code, in, inLength, out, outLength);
        result.status = r.error;
        result.bytesReturned = r.bytesReturned;
    }
    // With exactReply and an outLength of 16, a success that returns 12 bytes sets failed while
    // status stays 0. Callers therefore have to test ok() and not the status.
    result.failed = result.status != 0 || (exactReply && result.bytesReturned != outLength);
    if (result.status == platform::SystemError::DeviceNotConnected)
        ReportUnreachableHost(GetCommonTracer(), "DriverRequest");
    if (seen != nullptr)
        seen(code, in ? sent.data() : nullptr, inLength, outLength, result);
    return result;
}

void SetRequestObserver(RequestObserver seen)
{
    // Release pairs with the acquire in SendRequest, so whatever was set up before this call is
    // visible to the observer. A request already under way may still call the former observer
    // after this returns.
    observer.store(seen, std::memory_order_release);
}

void LogAccessDenied(tv::Tracer* tracer, const RequestSite& site)
{
    tv::TraceError(tracer, "[%s::%s] Access denied.", site.className, site.operation);
}

void LogRequestFailure(tv::Tracer* tracer, ModuleHandle module, const RequestSite& site, uint32_t status,
                       const char* what)
{
    const std::string text = GetErrorDescription(module, status);
    tv::TraceError(tracer, "[%s::%s] %s %s -> Error: %s (0x%.8X)", site.className, site.logName, site.description, what,
                   text.c_str(), status);
}

tvErrorValue RequestFailure(tv::Tracer* tracer, ModuleHandle module, const RequestSite& site, uint32_t status)
{
    if (status == kStatusAccessDenied) {
        LogAccessDenied(tracer, site);
        return tv::MakeError(99);
    }
    LogRequestFailure(tracer, module, site, status);
    return tv::MakeError(107);
}

} // namespace tvb
