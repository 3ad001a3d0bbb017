#pragma once

#include <cstdint>

namespace platform {

// The calling process's id, as the card API and the driver compare it.
uint32_t currentProcessId();

} // namespace platform
