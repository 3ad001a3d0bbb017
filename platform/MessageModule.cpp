#include "platform/MessageModule.h"

#include "platform/LoadedDrivers.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

std::optional<std::string> find(std::span<const MessageEntry> table, uint32_t status, Language language)
{
    auto it = std::find_if(table.begin(), table.end(), [status](const MessageEntry& m) { return m.id == status; });
    if (it == table.end())
        return std::nullopt;
    const char* text = language == Language::German && it->german && it->german[0] ? it->german : it->english;
    if (!text)
        return std::nullopt;
    return std::string(text);
}

} // namespace

Language userLanguage()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && value[0] != '\0')
            return (value[0] == 'd' && value[1] == 'e') ? Language::German : Language::English;
    }
    return Language::English;
}

std::unique_ptr<MessageModule> MessageModule::load(const std::string& path)
{
    auto driver = findLoadedDriver(path);
    if (!driver)
        return nullptr;
    return std::make_unique<MessageModule>(driver->messages);
}

std::optional<std::string> formatMessage(const MessageModule* module, uint32_t status, Language language)
{
    if (module) {
        if (auto text = find(module->table(), status, language))
            return text;
    }
    return find(systemMessageTable(), status, language);
}

} // namespace platform
