#include "platform/ModuleList.h"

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

} // namespace platform
