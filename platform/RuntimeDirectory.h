#pragma once

#include "platform/Expected.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The calling user's private folder for named objects: $XDG_RUNTIME_DIR when it is set to an
// absolute path, else /tmp/tarvic-<uid> (created with mode 0700 when missing). A folder that is
// not a real directory owned by the user, or is open to others, is refused (std::nullopt).
std::optional<std::string> runtimeDirectory();

// true for names that stay a single entry inside the runtime folder (no '/', not "." or "..").
bool isValidObjectName(std::string_view name);

// The path of the object `name` in the runtime folder. InvalidParameter for a name that is not
// valid, AccessDenied when there is no private runtime folder.
Expected<std::string> runtimeObjectPath(std::string_view name);

} // namespace platform
