#pragma once

// What every communication controller object shares: its class name for log lines, the card
// tracer, and the handles through which the derived classes reach the hardware.

#include "cardapi/core/Error.h"
#include "cardapi/core/SystemSupport.h"

#include <cstdint>
#include <string>

namespace platform {
class Device;
}
namespace tv {
class Tracer;
}

namespace tvb {

// The FTDI D2XX binding of the USB transport (cards/): one instance per process.
class FTDI_ApiWrap;

// How controllers reach that one instance: the binding installs its own accessor, which makes the
// instance on first use under the compiler's one-time guard. Without an accessor the controllers
// hold null.
using FtdiLibraryAccessor = FTDI_ApiWrap* (*)();
void SetFtdiLibraryAccessor(FtdiLibraryAccessor accessor);
FTDI_ApiWrap* GetFtdiLibrary();

class CCCommon {
public:
    // PCI-family cards: the card's open driver device and the driver's message texts.
    CCCommon(platform::Device* device, ModuleHandle messageModule);
    // USB cards.
    explicit CCCommon(uint64_t usbContext);
    virtual ~CCCommon();
    CCCommon(const CCCommon&) = delete;
    CCCommon& operator=(const CCCommon&) = delete;

    virtual tvErrorValue Init() { return 0; }
    // "[Name::method] text" at ERROR.
    virtual void Log(const char* method, const char* text);

    void SetDeviceHandle(platform::Device* device) { DeviceHandle = device; }
    void SetUSBContext(uint64_t context) { USBContext = context; }

    // After a failed device request: "[Name::method] text1 text2 -> Error: <text> (0x%.8X)" with the
    // text the driver's and the system's message tables give the request's error value. Controllers
    // without a device (USB cards) log nothing.
    void LogLastError(const char* method, const char* text1, const char* text2, uint32_t lastError) const;

    const std::string& GetName() const { return Name; }
    platform::Device* GetDeviceHandle() const { return DeviceHandle; }
    ModuleHandle GetMessageModule() const { return MessageModule; }
    uint64_t GetUSBContext() const { return USBContext; }
    FTDI_ApiWrap* GetFtdi() const { return FtdiLibrary; }
    tv::Tracer* GetTracer() const { return Tracer; }

protected:
    std::string Name = "CCCommon";
    tv::Tracer* Tracer;
    platform::Device* DeviceHandle = nullptr; // the card's, never closed here
    ModuleHandle MessageModule = nullptr;     // the card's, never released here
    uint64_t USBContext = 0;
    FTDI_ApiWrap* FtdiLibrary;
};

} // namespace tvb
