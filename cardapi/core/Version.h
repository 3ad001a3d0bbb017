#pragma once

#include <array>
#include <cstdint>

namespace tv {

// The library's own four-part version (major, minor, patch, build).
std::array<uint16_t, 4> libraryVersion();

} // namespace tv
