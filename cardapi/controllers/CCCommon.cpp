/*
 * Gives controllers their shared handles and writes their error lines to the card tracer. Both
 * constructors ask the installed accessor for the FTDI instance once and keep the result. A
 * controller built before the accessor is installed therefore keeps null.
 */
#include "cardapi/controllers/CCCommon.h"

#include "cardapi/core/Tracer.h"

#include <atomic>

namespace tvb {
namespace {
std::atomic<FtdiLibraryAccessor> ftdiAccessor{nullptr};
}

void SetFtdiLibraryAccessor(FtdiLibraryAccessor accessor)
{
    ftdiAccessor.store(accessor);
}

FTDI_ApiWrap* GetFtdiLibrary()
{
    // A single load serves both the test and the call, so a concurrent store cannot put null
    // between them.
    const FtdiLibraryAccessor accessor = ftdiAccessor.load();
    return accessor ? accessor() : nullptr;
}

CCCommon::CCCommon(platform::Device* device, ModuleHandle messageModule)
    : Tracer(GetCardTracer()), DeviceHandle(device), MessageModule(messageModule), FtdiLibrary(GetFtdiLibrary())
{
}

CCCommon::CCCommon(uint64_t usbContext) : Tracer(GetCardTracer()), USBContext(usbContext), FtdiLibrary(GetFtdiLibrary())
{
}

CCCommon::~CCCommon() = default;

void CCCommon::Log(const char* method, const char* text)
{
    tv::TraceError(Tracer, "[%s::%s] %s", Name.c_str(), method, text);
}

void CCCommon::LogLastError(const char* method, const char* text1, const char* text2, uint32_t lastError) const
{
    if (!DeviceHandle)
        return;
    const std::string description = GetErrorDescription(MessageModule, lastError);
    // The code is padded to eight hex digits: 5 ends the line as (0x00000005).
    tv::TraceError(Tracer, "[%s::%s] %s %s -> Error: %s (0x%.8X)", Name.c_str(), method, text1, text2,
                   description.c_str(), lastError);
}

} // namespace tvb
