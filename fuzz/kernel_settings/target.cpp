// The driver's settings file is written by users and installers. Whatever it holds, loading it
// takes only unsigned 32-bit values, names what it left out, and changes nothing when the file is
// not an object of services; a value the file does not name keeps what the registry had.
#include "driver/kernel/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tvk::Registry registry;
    const auto key = tvk::Registry::parametersKey("TVK310");
    // A key no settings file reaches: service names hold no backslash.
    const auto elsewhere = tvk::Registry::serviceKey("TVK310") + "\\Elsewhere";
    registry.setDword(elsewhere, "Sentinel", 7);
    const auto error = registry.loadSettingsText(text);
    if (error && error->empty())
        std::abort();
    if (registry.queryDword(elsewhere, "Sentinel") != 7u)
        std::abort();
    const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        if (!error || registry.queryDword(key, "EventLogLevel") || registry.queryDword(key, "Debug"))
            std::abort(); // a refused file must not have changed anything
    }
    return 0;
}
