#include "interfaces/VantrixHardwareIF.h"

namespace iVantrixHardware {

VantrixHardwareIF::~VantrixHardwareIF() = default;

bool VantrixHardwareIF::deliveringPackets() const
{
    return false;
}

VantrixHardwareFactoryIF::~VantrixHardwareFactoryIF() = default;

} // namespace iVantrixHardware
