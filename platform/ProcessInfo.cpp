#include "platform/ProcessInfo.h"

#include <unistd.h>

namespace platform {

uint32_t currentProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

} // namespace platform
