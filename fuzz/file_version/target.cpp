// Version records and version strings are read from any file a caller names, so the ELF walk must
// hold on any bytes.
#include "platform/FileVersion.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto version = platform::parseEmbeddedVersion({data, size});
    if (version)
        (void)version->text();
    (void)platform::parseEmbeddedVersionStrings({data, size});
    return 0;
}
