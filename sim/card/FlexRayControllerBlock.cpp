/*
 * Decodes register accesses to one controller block and passes them to the right owner. The
 * block's own filter, transmit and descriptor registers are matched first; what remains goes by
 * address range to the main E-Ray, the optional second E-Ray or the descriptor words. The channel
 * lists are reached in two steps, an id register first and then the channel register that acts on
 * that id.
 */
#include "sim/card/FlexRayControllerBlock.h"

namespace sim {

using namespace FrBlock;

FlexRayControllerBlock::FlexRayControllerBlock(Scheduler& scheduler, bool selfSync, Violations* violations)
    : eray_(scheduler, violations)
{
    if (selfSync) {
        selfSync_ = std::make_unique<ERay>(scheduler, violations);
        selfSync_->setSelfSyncUnit(true);
    }
    reset();
}

void FlexRayControllerBlock::reset()
{
    eray_.reset();
    if (selfSync_)
        selfSync_->reset();
    // After a reset each id is accepted on both channels and blocked on none.
    acceptChannels_.fill(3);
    blockChannels_.fill(0);
    filterId_ = transmitId_ = 0;
    descriptors_.fill(0);
    selfSyncDescriptors_.fill(0);
}

uint32_t FlexRayControllerBlock::read(uint32_t offset)
{
    // The two low bits are dropped, so an access at 0x781 reaches the register at 0x780.
    offset &= ~3u;
    switch (offset) {
    case FilterId:
        return filterId_;
    case FilterChannels:
        return acceptChannels_[filterId_];
    case TransmitId:
        return transmitId_;
    case TransmitChannels:
        return blockChannels_[transmitId_];
    case SelfSyncDescriptor:
    case SelfSyncDescriptor + 4:
        return selfSyncDescriptors_[(offset - SelfSyncDescriptor) / 4];
    default:
        break;
    }
    if (offset < SelfSyncBase)
        return eray_.read(offset);
    // Without a second E-Ray its range reads as 0, and write() drops what is sent there.
    if (offset < Descriptor)
        return selfSync_ ? selfSync_->read(offset - SelfSyncBase) : 0;
    if (offset < Descriptor + 4 * 128)
        return descriptors_[(offset - Descriptor) / 4];
    return 0;
}

void FlexRayControllerBlock::write(uint32_t offset, uint32_t value)
{
    offset &= ~3u;
    switch (offset) {
    case FilterId:
        // Eleven bits are kept, so the index always lies within the 2048 entries of the lists.
        filterId_ = value & 0x7FF;
        return;
    case FilterChannels:
        // Id 0 addresses every id.
        if (filterId_ == 0)
            acceptChannels_.fill(uint8_t(value & 3));
        else
            acceptChannels_[filterId_] = uint8_t(value & 3);
        return;
    case TransmitId:
        transmitId_ = value & 0x7FF;
        return;
    case TransmitChannels:
        // Id 0 sets the whole list, as with the filter; a read with id 0 gives entry 0, which that
        // fill also set.
        if (transmitId_ == 0)
            blockChannels_.fill(uint8_t(value & 3));
        else
            blockChannels_[transmitId_] = uint8_t(value & 3);
        return;
    case SelfSyncDescriptor:
    case SelfSyncDescriptor + 4:
        selfSyncDescriptors_[(offset - SelfSyncDescriptor) / 4] = value;
        return;
    default:
        break;
    }
    if (offset < SelfSyncBase)
        eray_.write(offset, value);
    else if (offset < Descriptor) {
        if (selfSync_)
            selfSync_->write(offset - SelfSyncBase, value);
    } else if (offset < Descriptor + 4 * 128) {
        // The bound 4 * 128 ends this range at 0x11FF, just below the self-synchronisation
        // descriptors at 0x1200.
        descriptors_[(offset - Descriptor) / 4] = value;
    }
}

} // namespace sim
