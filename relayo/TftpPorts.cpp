/*
 * Computes the TFTP ports in use by adding one atomic base, 0 until a test stores another, to the
 * fixed ports.
 */
#include "relayo/TftpPorts.h"

#include <atomic>

namespace relayo {
namespace {

std::atomic<unsigned short> portBase{0};

} // namespace

unsigned short FirmwareTftpPortInUse()
{
    return static_cast<unsigned short>(FirmwareTftpPort + portBase.load());
}

unsigned short FpgaTftpPortInUse()
{
    return static_cast<unsigned short>(FpgaTftpPort + portBase.load());
}

void SetTftpPortBaseForTests(unsigned short base)
{
    portBase.store(base);
}

} // namespace relayo
