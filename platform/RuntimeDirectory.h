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

// The suite's folder in the user's state folder, for what lasts between runs (persisted card
// state, logs of background programs): $XDG_STATE_HOME/tarvic when the variable is an absolute path,
// else ~/.local/state/tarvic. Not created here.
std::string stateDirectory();

// true for names that stay a single entry inside the runtime folder (no '/', not "." or "..").
bool isValidObjectName(std::string_view name);

// The path of the object `name` in the runtime folder. InvalidParameter for a name that is not
// valid, AccessDenied (naming the folder) when there is no private runtime folder.
Expected<std::string> runtimeObjectPath(std::string_view name);

} // namespace platform
