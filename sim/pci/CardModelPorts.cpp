#include "sim/pci/CardModelPorts.h"

namespace sim::pci {

uint32_t FlexRayBlockPort::peek(uint32_t offset)
{
    // Only the E-Ray itself has read side effects worth avoiding; the card's own additions in the
    // block are plain storage.
    if (offset < FrBlock::FilterId)
        return block_.eray().peek(offset);
    return block_.read(offset);
}

uint32_t FlashPort::read(uint32_t offset)
{
    if (sim::Flash::isRegister(offset))
        return flash_.readRegister(offset);
    if (images_ && sim::ImageTable::isRegister(offset))
        return images_->read(offset);
    return 0;
}

void FlashPort::write(uint32_t offset, uint32_t value)
{
    if (sim::Flash::isRegister(offset))
        flash_.writeRegister(offset, value);
    else if (images_ && sim::ImageTable::isRegister(offset))
        images_->write(offset, value);
}

} // namespace sim::pci
