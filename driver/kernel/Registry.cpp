/*
 * Keeps 32-bit settings in a two-level map under one mutex and fills it from JSON text. Key paths
 * and value names are brought to one spelling on the way in and on each lookup, which is what
 * makes differently written names meet. Loading runs from the environment variable to the file to
 * its text, and each step hands back the message of the next.
 */
#include "driver/kernel/Registry.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tvk {
namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (auto& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::string Registry::normalise(std::string_view key)
{
    std::string k = lower(key);
    while (!k.empty() && k.back() == '\\')
        k.pop_back();
    return k;
}

std::optional<uint32_t> Registry::queryDword(std::string_view keyPath, std::string_view valueName) const
{
    std::lock_guard lock(mutex_);
    // Searched with find, so that asking for an unknown key does not create it.
    auto key = keys_.find(normalise(keyPath));
    if (key == keys_.end())
        return std::nullopt;
    auto value = key->second.find(lower(valueName));
    if (value == key->second.end())
        return std::nullopt;
    return value->second;
}

void Registry::setDword(std::string_view keyPath, std::string_view valueName, uint32_t value)
{
    std::lock_guard lock(mutex_);
    keys_[normalise(keyPath)][lower(valueName)] = value;
}

void Registry::deleteValue(std::string_view keyPath, std::string_view valueName)
{
    std::lock_guard lock(mutex_);
    auto key = keys_.find(normalise(keyPath));
    if (key != keys_.end())
        key->second.erase(lower(valueName));
}

void Registry::clear()
{
    std::lock_guard lock(mutex_);
    keys_.clear();
}

std::optional<std::string> Registry::loadSettingsText(std::string_view text)
{
    // The last argument turns exceptions off; bad text, an empty file included, gives a discarded
    // value instead.
    nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded())
        return "settings file is not valid JSON";
    if (!doc.is_object())
        return "settings file must hold an object of services";
    // A value that cannot be read is left out, so that its reader applies its default; the
    // values beside it are taken.
    std::string leftOut;
    auto leaveOut = [&](const std::string& why) { leftOut += (leftOut.empty() ? "" : "; ") + why; };
    // Gathered apart from keys_, so the lock is held only for the final merge.
    std::map<std::string, std::map<std::string, uint32_t>> parsed;
    for (auto& [service, values] : doc.items()) {
        // A backslash in the name would make the path lead to some other key.
        if (service.empty() || service.find('\\') != std::string::npos) {
            leaveOut("invalid service name \"" + service + "\" left out");
            continue;
        }
        if (!values.is_object()) {
            leaveOut("service \"" + service + "\" left out: it must hold an object of values");
            continue;
        }
        auto& key = parsed[normalise(parametersKey(service))];
        for (auto& [name, value] : values.items()) {
            // The type is tested first, as get would throw on a string. 4294967295 is taken;
            // 4294967296, -1, 1.5 and "1" are left out.
            if (!value.is_number_unsigned() || value.get<uint64_t>() > 0xFFFFFFFFu) {
                leaveOut("value \"" + name + "\" of \"" + service
                         + "\" left out (its default applies): it must be an unsigned 32-bit number");
                continue;
            }
            key[lower(name)] = value.get<uint32_t>();
        }
    }
    std::lock_guard lock(mutex_);
    // Merges: values the text does not name keep what they had.
    for (auto& [key, values] : parsed)
        for (auto& [name, v] : values)
            keys_[key][name] = v;
    // A message here does not mean failure: the valid values are already stored.
    if (!leftOut.empty())
        return leftOut;
    return std::nullopt;
}

std::optional<std::string> Registry::loadSettingsFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read settings file " + path;
    std::ostringstream text;
    text << in.rdbuf();
    return loadSettingsText(text.str());
}

std::optional<std::string> Registry::loadFromEnvironment()
{
    const char* path = std::getenv(kSettingsVariable);
    // Unset and empty both count as no file, which is not an error.
    if (!path || !*path)
        return std::nullopt;
    return loadSettingsFile(path);
}

} // namespace tvk
