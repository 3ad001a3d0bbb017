#pragma once

// Marks the library's exported C functions; everything else in tvBase is hidden.
#define TV_EXPORT extern "C" __attribute__((visibility("default")))
