#include "platform/MessageModule.h"

#include "platform/LoadedDrivers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

// Our wording of the system errors that device access and the driver host report.
constexpr MessageEntry kSystemMessages[] = {
    {0, "The operation succeeded.\r\n", "Der Vorgang war erfolgreich.\r\n", "SYSTEM_SUCCESS"},
    {1, "The function is not valid for this device.\r\n", "Die Funktion ist für dieses Gerät ungültig.\r\n", "SYSTEM_INVALID_FUNCTION"},
    {2, "The file or device was not found.\r\n", "Die Datei oder das Gerät wurde nicht gefunden.\r\n", "SYSTEM_NOT_FOUND"},
    {5, "Access denied.\r\n", "Zugriff verweigert.\r\n", "SYSTEM_ACCESS_DENIED"},
    {6, "The handle is not valid.\r\n", "Das Handle ist ungültig.\r\n", "SYSTEM_INVALID_HANDLE"},
    {8, "Not enough memory to complete the request.\r\n", "Nicht genügend Speicher für die Anforderung.\r\n", "SYSTEM_NO_MEMORY"},
    {31, "The device does not work.\r\n", "Das Gerät funktioniert nicht.\r\n", "SYSTEM_DEVICE_FAILURE"},
    {32, "The device is in use by another process.\r\n", "Das Gerät wird von einem anderen Prozess verwendet.\r\n", "SYSTEM_IN_USE"},
    {50, "The request is not supported.\r\n", "Die Anforderung wird nicht unterstützt.\r\n", "SYSTEM_NOT_SUPPORTED"},
    {87, "A parameter is not valid.\r\n", "Ein Parameter ist ungültig.\r\n", "SYSTEM_INVALID_PARAMETER"},
    {122, "The data area passed is too small.\r\n", "Der übergebene Datenbereich ist zu klein.\r\n", "SYSTEM_BUFFER_TOO_SMALL"},
    {995, "The operation was aborted.\r\n", "Der Vorgang wurde abgebrochen.\r\n", "SYSTEM_ABORTED"},
    {1167, "The device is not connected.\r\n", "Das Gerät ist nicht angeschlossen.\r\n", "SYSTEM_NOT_CONNECTED"},
    {1450, "Not enough system resources to complete the request.\r\n", "Nicht genügend Systemressourcen für die Anforderung.\r\n", "SYSTEM_NO_RESOURCES"},
    {1784, "The buffer passed is not valid for the request.\r\n", "Der übergebene Puffer ist für die Anforderung ungültig.\r\n", "SYSTEM_INVALID_BUFFER"},
};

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
    return find(kSystemMessages, status, language);
}

std::span<const MessageEntry> systemMessageTable()
{
    return kSystemMessages;
}

} // namespace platform
