#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tvk {

// The registry a driver reads its settings from: keys named by path (compared without regard to
// case or to a trailing backslash), each holding 32-bit values by name.
//
// A settings file fills it: a JSON object whose members are service names, each an object of the
// service's "Parameters" values, e.g. {"TVK310": {"EventLogLevel": 0, "Debug": 1}}.
class Registry {
public:
    static constexpr std::string_view kServicesRoot = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    // Environment variable naming the settings file that programs load.
    static constexpr const char* kSettingsVariable = "TVK310_SETTINGS";

    static std::string serviceKey(std::string_view service)
    {
        return std::string(kServicesRoot) + std::string(service);
    }
    static std::string parametersKey(std::string_view service) { return serviceKey(service) + "\\Parameters"; }

    std::optional<uint32_t> queryDword(std::string_view keyPath, std::string_view valueName) const;
    void setDword(std::string_view keyPath, std::string_view valueName, uint32_t value);
    void deleteValue(std::string_view keyPath, std::string_view valueName);
    void clear();

    // Reads a settings file into the registry. A file that is not an object of services changes
    // nothing; otherwise each valid value is taken and each bad value (or service) left out, so
    // that its reader applies its default. Returns what was refused or left out, and why.
    std::optional<std::string> loadSettingsFile(const std::string& path);
    std::optional<std::string> loadSettingsText(std::string_view json);
    // Loads the file named by the environment variable, if it is set.
    std::optional<std::string> loadFromEnvironment();

private:
    static std::string normalise(std::string_view key);

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, uint32_t>> keys_; // normalised key -> lower-case value name -> value
};

} // namespace tvk
