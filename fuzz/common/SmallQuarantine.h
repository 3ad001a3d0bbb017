#pragma once

// For targets run under libFuzzer's -rss_limit_mb=512: the bound is there to catch the code's own
// allocations (a forged length, a decompression bomb), but AddressSanitizer's default quarantine
// keeps 256 MB of freed blocks, which with a Qt baseline fills most of it on its own. A smaller
// quarantine still catches a use of a block freed in the same input. Include in one source of a
// target.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "quarantine_size_mb=64";
}
