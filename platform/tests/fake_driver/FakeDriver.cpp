// A driver stand-in module for the loaded-driver tests: it names itself like a kernel driver and
// carries its version in its file.
#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"

TV_EMBED_FILE_VERSION(3, 1, 4, 1);

extern "C" __attribute__((visibility("default"))) const TvDriverImage tvDriverImage = {
    platform::kDriverImageAbiVersion, "\\SystemRoot\\system32\\drivers\\FakeDrv.sys", {0, 0, 0, 0}, nullptr, 0};
