/*
 * Works out, from environment variables, where named runtime objects and lasting state go. An
 * object's path is built only after its name has passed the check and the runtime folder has been
 * chosen, created if it is the missing fallback, and inspected. The state folder is a plain
 * computed string, neither created nor inspected.
 */
#include "platform/RuntimeDirectory.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool isPrivateDirectory(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a link, so a symbolic link to a folder is refused too.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Only the write bits count: mode 0755 passes, 0775 does not.
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// $XDG_RUNTIME_DIR when it is an absolute path, else /tmp/tarvic-<uid>; not checked.
std::string runtimeDirectoryCandidate(bool* fallback = nullptr)
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const bool own = xdg && xdg[0] == '/';
    if (fallback)
        *fallback = !own;
    return own ? std::string(xdg) : "/tmp/tarvic-" + std::to_string(::geteuid());
}

} // namespace

std::optional<std::string> runtimeDirectory()
{
    bool fallback = false;
    std::string dir = runtimeDirectoryCandidate(&fallback);
    if (fallback)
        ::mkdir(dir.c_str(), 0700); // may exist already; checked below
    if (isPrivateDirectory(dir))
        return dir;
    return std::nullopt;
}

std::string stateDirectory()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/tarvic";
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset and gives /tmp/.local/state/tarvic.
    return std::string(home && *home ? home : "/tmp") + "/.local/state/tarvic";
}

bool isValidObjectName(std::string_view name)
{
    // A NUL byte would cut the name short in a system call.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

Expected<std::string> runtimeObjectPath(std::string_view name)
{
    if (!isValidObjectName(name))
        return Error(SystemError::InvalidParameter, "invalid object name");
    auto dir = runtimeDirectory();
    if (!dir)
        return Error(SystemError::AccessDenied,
                     runtimeDirectoryCandidate() + " is not a private folder of this user");
    return *dir + "/" + std::string(name);
}

} // namespace platform
