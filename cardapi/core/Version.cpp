/*
 * Returns the four version numbers the TV_VERSION macros hold at compile time.
 */
#include "cardapi/core/Version.h"

namespace tv {

std::array<uint16_t, 4> libraryVersion()
{
    return {TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_PATCH, TV_VERSION_TWEAK};
}

} // namespace tv
