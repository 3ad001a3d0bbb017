#pragma once

#include <string>

namespace platform {

// Why the library at `path` must not be loaded, or an empty text when it may: the file it really
// is (links followed) and the folder that holds it belong to the process's user or to root, and
// neither is writable by group or others. Loading a library runs its code: a file or folder that
// someone else can write would let them choose it. Nothing at `path` is no reason (the loader
// tells that it is missing).
std::string distrustedLibrary(const std::string& path);

} // namespace platform
