// The driver's settings file is written by users and installers. Whatever it holds, loading it
// either fills the registry with 32-bit values or leaves the registry as it was, with a reason.
#include "driver/kernel/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvk::Registry registry;
    const auto key = tvk::Registry::parametersKey("TVK310");
    registry.setDword(key, "Sentinel", 7);
    const auto error = registry.loadSettingsText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (error) {
        if (error->empty() || registry.queryDword(key, "Sentinel") != 7u)
            std::abort();
        if (registry.queryDword(key, "EventLogLevel") || registry.queryDword(key, "Debug"))
            std::abort(); // a refused file must not have changed anything
    }
    return 0;
}
