#include "platform/ModuleList.h"

#include <dlfcn.h>
#include <filesystem>
#include <link.h>

namespace platform {

std::vector<std::string> loadedModules()
{
    std::vector<std::string> modules;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& list = *static_cast<std::vector<std::string>*>(data);
            const bool isProgram = list.empty();
            if (isProgram) {
                // The loader leaves the program's name empty.
                std::error_code ec;
                list.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).string());
            } else if (info->dlpi_name && info->dlpi_name[0] != '\0') {
                list.push_back(info->dlpi_name);
            }
            return 0;
        },
        &modules);
    return modules;
}

std::string moduleDirectory(const void* address)
{
    Dl_info info{};
    link_map* module = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 || module == nullptr)
        return {};
    // The loader names the program by the text it was started with, which may be relative or a
    // bare name found on PATH.
    std::string path;
    if (module->l_name == nullptr || module->l_name[0] == '\0') {
        std::error_code ec;
        path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    } else {
        path = module->l_name;
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace platform
