#include "cardapi/core/SystemSupport.h"

#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"
#include "platform/ModuleList.h"

#include "cardapi/core/Field.h"
#include "cardapi/core/Version.h"
#include "protocol/DriverMessages.h"

#include <algorithm>
#include <cctype>

namespace tvb {
namespace {

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// The library's file name as the loader lists it.
constexpr const char* kLibraryFileName = "libtvBase.so";
// The prefix of the PCI card driver's file name.
constexpr const char* kDriverPrefix = "TVK31";
// How the system names its own folder at the start of a driver path.
constexpr std::string_view kSystemRoot = "\\SYSTEMROOT\\";

} // namespace

bool GetFileVersion(uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision, const std::string& path)
{
    auto version = platform::readFileVersion(path);
    if (!version)
        return false;
    major = version->parts[0];
    minor = version->parts[1];
    build = version->parts[2];
    revision = version->parts[3];
    return true;
}

std::string GetModulePath()
{
    const std::string wanted = upperCase(kLibraryFileName);
    for (const std::string& module : platform::loadedModules()) {
        if (upperCase(module).find(wanted) != std::string::npos)
            return module;
    }
    return {};
}

std::array<uint32_t, 4> GetOwnVersion(bool* fromFile)
{
    std::array<uint32_t, 4> v{};
    const bool found = GetFileVersion(v[0], v[1], v[2], v[3], GetModulePath());
    if (fromFile)
        *fromFile = found;
    if (found)
        return v;
    const auto built = tv::libraryVersion();
    return {built[0], built[1], built[2], built[3]};
}

std::string GetDriverFilePath(const std::string& prefix)
{
    const std::string wanted = upperCase(prefix);
    for (const auto& driver : platform::loadedDrivers()) {
        std::string path = upperCase(driver.reportedPath);
        if (path.find(wanted) == std::string::npos)
            continue;
        if (auto at = path.find(kSystemRoot); at != std::string::npos) {
            auto systemDirectory = platform::systemDirectory();
            if (!systemDirectory)
                return {};
            // The rest keeps the system's spelling, read with our separator.
            std::string rest = path.substr(at + kSystemRoot.size());
            std::replace(rest.begin(), rest.end(), '\\', '/');
            path = path.substr(0, at) + *systemDirectory + "/" + rest;
        }
        return path;
    }
    return {};
}

std::string GetErrorDescription(ModuleHandle module, uint32_t status)
{
    std::string description = "No error description exists";
    if (auto text = platform::formatMessage(module, status, platform::userLanguage())) {
        // Tables end their texts with "\r\n"; a lone "\n" would leave the "\r" in log lines.
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
        description = std::move(*text);
    }
    return description;
}

LoadSysModule::LoadSysModule()
{
    const std::string path = GetDriverFilePath(kDriverPrefix);
    if (path.empty())
        return;
    module_ = platform::MessageModule::load(path);
    // A driver that brings no table of its own still has ours: the texts are compiled from the
    // same message definitions the driver is built from.
    if (module_ && module_->table().empty())
        module_ = std::make_unique<platform::MessageModule>(tvd::driverMessages<platform::MessageEntry>());
}

LoadSysModule::~LoadSysModule() = default;

std::array<uint32_t, 4> SplitVersion(uint32_t word, bool firstPartFromBits16)
{
    return {tv::GetField(word, firstPartFromBits16 ? 0x00FF0000u : 0xFF000000u), tv::GetField(word, 0x0000FF00u), 0,
            tv::GetField(word, 0x000000FFu)};
}

} // namespace tvb
