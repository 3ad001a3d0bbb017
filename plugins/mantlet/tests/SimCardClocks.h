#pragma once

// The simulated cards on virtual clocks, for programs that write their flash: the PCI cards'
// clock moves with the driver's waits, so a slot's erase takes no time; the USB cards' clock is
// moved on twenty times as fast as the real one, since the card API waits for a sector erase with
// pauses on the real clock, in which the card's own time must pass as on the hardware. Both must
// be chosen before the first card is opened in the process.

#include "devicehost/SimClockHooks.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace simclocks {

// A hook of a library of the build tree's lib/tarvic, or null.
inline void* hookOf(const char* library, const char* name)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/tarvic/") + library;
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

// True when the PCI cards of this process run on the virtual clock.
inline bool pciOnVirtualClock()
{
    auto useVirtual =
        reinterpret_cast<devicehost::SimPciUseVirtualClockFn>(hookOf("libTVK310Host.so", "tvSimPciUseVirtualClock"));
    return useVirtual != nullptr && useVirtual(1'000'000'000) == 1;
}

// While it lives, the USB cards' virtual clock runs twenty times as fast as the real one.
class UsbClock {
public:
    UsbClock()
    {
        using UseVirtual = int (*)(uint64_t);
        auto useVirtual = reinterpret_cast<UseVirtual>(hookOf("libtvFtd.so", "tvSimUsbUseVirtualClock"));
        advance_ = reinterpret_cast<Advance>(hookOf("libtvFtd.so", "tvSimUsbAdvanceClock"));
        if (useVirtual == nullptr || advance_ == nullptr || useVirtual(1'000'000'000) != 1)
            return;
        running_ = true;
        ticker_ = std::thread([this] {
            while (!done_.load()) {
                advance_(20'000'000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~UsbClock()
    {
        done_ = true;
        if (ticker_.joinable())
            ticker_.join();
    }
    UsbClock(const UsbClock&) = delete;
    UsbClock& operator=(const UsbClock&) = delete;

    bool isRunning() const { return running_; }

private:
    using Advance = void (*)(uint64_t);
    Advance advance_ = nullptr;
    bool running_ = false;
    std::atomic<bool> done_{false};
    std::thread ticker_;
};

} // namespace simclocks
