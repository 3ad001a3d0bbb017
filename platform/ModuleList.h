#pragma once

#include <string>
#include <vector>

namespace platform {

// The file names of the modules loaded in this process, the program first, then its shared objects
// in load order. Names are as the loader reports them; the program's own is its full path.
std::vector<std::string> loadedModules();

// The folder of the module (the program or a shared object) that holds `address`, without the
// trailing slash; empty when no module holds it. A shared object's folder is the one it was loaded
// from, so a library finds the files that lie beside it wherever its user's program is.
std::string moduleDirectory(const void* address);

} // namespace platform
