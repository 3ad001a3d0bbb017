#include "interfaces/LedgeroIF.h"

namespace iLedgero {

LedgeroIF::~LedgeroIF() = default;

void LedgeroIF::addPackets(const TarvicPacket* pPackets, int count)
{
    for (int i = 0; i < count; ++i) {
        TarvicPacket record = pPackets[i]; // addPacket may change what it is given
        addPacket(&record);
    }
}

LedgeroFactoryIF::~LedgeroFactoryIF() = default;

} // namespace iLedgero
