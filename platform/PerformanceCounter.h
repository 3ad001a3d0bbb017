#pragma once

#include <cstdint>

namespace platform {

// A high-resolution tick count on the monotonic clock and its ticks per second.
uint64_t performanceCounter();
uint64_t performanceFrequency();

} // namespace platform
