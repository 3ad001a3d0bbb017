#pragma once

#include "relayo/RelayoExport.h"

namespace relayo {

// The device's TFTP ports: firmware images go to 69, FPGA images to 79.
inline constexpr unsigned short FirmwareTftpPort = 69;
inline constexpr unsigned short FpgaTftpPort = 79;

// The ports the downloads use: the fixed ones above, moved by the test port base.
RELAYO_EXPORT unsigned short FirmwareTftpPortInUse();
RELAYO_EXPORT unsigned short FpgaTftpPortInUse();

// For tests only, where no private network namespace can be had: ports below 1024 need
// privilege, so a test moves both ports up by a base (0, the default, leaves them alone).
RELAYO_EXPORT void SetTftpPortBaseForTests(unsigned short base);

} // namespace relayo
