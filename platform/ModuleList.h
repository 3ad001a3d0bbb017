#pragma once

#include <string>
#include <vector>

namespace platform {

// The file names of the modules loaded in this process, the program first, then its shared objects
// in load order. Names are as the loader reports them; the program's own is its full path.
std::vector<std::string> loadedModules();

} // namespace platform
