// Device-control requests from an untrusted caller against the driver on a simulated card of the
// input's own, and owner-id tails of opened names. Input layout:
//   byte 0      selector: 0xFF = the rest is an opened name's tail; otherwise a command of the
//               table (selector modulo its size), or with 0xFE a raw code from bytes 4-7
//   bytes 1-2   output length (modulo 4096)
//   byte 3      bit 0: interface version 2; bit 1: owner word forced to the holder's id
//   bytes 4..   the request
#include "driver/Driver.h"
#include "protocol/TVK310Protocol.h"
#include "driver/kernel/IoManager.h"
#include "driver/kernel/PciBus.h"
#include "driver/kernel/Registry.h"
#include "driver/kernel/Runtime.h"
#include "platform/ProcessInfo.h"
#include "devicehost/SimPciDevice.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The driver on a card of its own for each input: what one input leaves running (a timer that
// keeps sending, a flash erase half done) must not make a later one slow or differ.
struct Bench {
    platform::VirtualClock clock{1'000'000'000};
    tvk::Runtime runtime{clock};
    tvk::IoManager io;
    devicehost::SimPciDevice card{sim::pci::pmcIIProfile(777, 2, 4), clock};
    tvk::DriverObject driver{u"\\Driver\\TVK310"};
    tvk::PciBus bus{io};
    tvk::Handle handle;
    uint32_t pid = platform::currentProcessId();

    Bench()
    {
        runtime.registry().setDword(tvk::Registry::parametersKey("TVK310"), "EventLogLevel", 0);
        if (tvdDriverEntry(driver, tvk::Registry::serviceKey("TVK310")) != tvk::Status::Success)
            std::abort();
        size_t slot = 0;
        if (bus.plugIn(card, driver, slot) != tvk::Status::Success)
            std::abort();
        const std::string name = std::string(tvd::kUserNamePrefix) + "0\\" + std::to_string(pid);
        if (io.open(name, handle) != tvk::Status::Success)
            std::abort();
    }
    // Closed, removed and unloaded as the system does, so that the driver's clean-up runs too: it
    // leaves none of its memory behind, whatever the requests were.
    ~Bench()
    {
        io.close(handle);
        bus.remove(0);
        tvdDriverUnload(driver);
        runtime.pump();
        if (!runtime.pool().leakReport().empty())
            __builtin_trap();
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    if (data[0] == 0xFF) {
        std::u16string tail;
        for (size_t i = 4; i + 1 < size; i += 2)
            tail.push_back(char16_t(data[i] | data[i + 1] << 8));
        (void)tvdOwnerIdFromFileName(tail);
        return 0;
    }
    uint32_t code = 0;
    std::vector<uint8_t> in(data + 4, data + size);
    if (data[0] == 0xFE) {
        if (in.size() >= 4)
            std::memcpy(&code, in.data(), 4);
    } else {
        code = tvd::kCommandTable[data[0] % tvd::kCommandTable.size()].code;
    }
    const size_t outLength = (size_t(data[1]) | size_t(data[2]) << 8) % 4096;
    Bench b;
    TVD_DEVICE_EXTENSION* ext = tvdExtension(*b.bus.physicalDevice(0)->attachedDevice);
    ext->ulInterfaceVersion = (data[3] & 1) ? 2 : 1;
    if ((data[3] & 2) && in.size() >= 4)
        std::memcpy(in.data(), &b.pid, 4);
    std::vector<uint8_t> out(outLength);
    b.io.deviceControl(b.handle, code, in.empty() ? nullptr : in.data(), in.size(), out.empty() ? nullptr : out.data(),
                       outLength);
    b.runtime.pump();
    return 0;
}
