#include "platform/LoadedDrivers.h"

#include "platform/ModuleList.h"

#include <algorithm>
#include <cctype>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, LoadedDriver>> drivers;
    uint64_t nextId = 1;
    bool overridden = false;
    std::optional<std::string> systemDirectory;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::string normalised(std::string path)
{
    for (char& c : path)
        c = c == '\\' ? '/' : char(std::toupper(static_cast<unsigned char>(c)));
    return path;
}

// The image a loaded module exports, when the image is the module's own (dlsym also searches the
// module's dependencies, which would list a driver twice).
const TvDriverImage* ownDriverImage(const std::string& modulePath)
{
    void* handle = ::dlopen(modulePath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto* image = static_cast<const TvDriverImage*>(::dlsym(handle, kDriverImageSymbol));
    ::dlclose(handle);
    Dl_info info{};
    if (!image || ::dladdr(image, &info) == 0 || !info.dli_fname)
        return nullptr;
    std::error_code ec;
    if (!std::filesystem::equivalent(info.dli_fname, modulePath, ec))
        return nullptr;
    if (image->abiVersion != kDriverImageAbiVersion || !image->reportedPath)
        return nullptr;
    return image;
}

LoadedDriver fromImage(const TvDriverImage& image, const std::string& modulePath)
{
    LoadedDriver driver;
    driver.reportedPath = image.reportedPath;
    driver.filePath = modulePath;
    if (std::any_of(std::begin(image.version), std::end(image.version), [](uint16_t p) { return p != 0; }))
        driver.version = FileVersion{{image.version[0], image.version[1], image.version[2], image.version[3]}};
    if (image.messages)
        driver.messages = {image.messages, image.messageCount};
    return driver;
}

} // namespace

std::optional<std::string> systemDirectory()
{
    {
        Registry& r = registry();
        std::lock_guard guard(r.mutex);
        if (r.overridden)
            return r.systemDirectory;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path().parent_path().string();
}

void overrideSystemDirectory(std::optional<std::string> directory)
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.overridden = true;
    r.systemDirectory = std::move(directory);
}

void clearSystemDirectoryOverride()
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.overridden = false;
    r.systemDirectory.reset();
}

std::vector<LoadedDriver> loadedDrivers()
{
    std::vector<LoadedDriver> result;
    {
        Registry& r = registry();
        std::lock_guard guard(r.mutex);
        for (const auto& entry : r.drivers)
            result.push_back(entry.second);
    }
    for (const std::string& module : loadedModules()) {
        if (const TvDriverImage* image = ownDriverImage(module))
            result.push_back(fromImage(*image, module));
    }
    return result;
}

std::optional<LoadedDriver> findLoadedDriver(const std::string& path)
{
    static const std::string kRoot = "/SYSTEMROOT/";
    const std::string wanted = normalised(path);
    const auto sysDir = systemDirectory();
    for (auto& driver : loadedDrivers()) {
        std::string reported = normalised(driver.reportedPath);
        if (reported.rfind(kRoot, 0) == 0) {
            if (!sysDir)
                continue;
            reported = normalised(*sysDir + "/") + reported.substr(kRoot.size());
        }
        if (reported == wanted)
            return std::move(driver);
    }
    return std::nullopt;
}

DriverRegistration::DriverRegistration(LoadedDriver driver)
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    id_ = r.nextId++;
    r.drivers.emplace_back(id_, std::move(driver));
}

DriverRegistration::~DriverRegistration()
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    std::erase_if(r.drivers, [this](const auto& entry) { return entry.first == id_; });
}

} // namespace platform
