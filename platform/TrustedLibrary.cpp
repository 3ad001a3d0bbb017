#include "platform/TrustedLibrary.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string untrusted(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return path + " belongs to user " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return path + " is writable by group or others (mode " + mode + ")";
    }
    return {};
}

} // namespace

std::string distrustedLibrary(const std::string& path)
{
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr)
        return {};
    const std::string file(real);
    if (std::string why = untrusted(file); !why.empty())
        return why;
    const std::string::size_type slash = file.rfind('/');
    return untrusted(slash == 0 ? std::string("/") : file.substr(0, slash));
}

} // namespace platform
