/*
 * Answers configuration cycles from a few stored registers plus values taken from the card
 * profile. Writes pass through one merge step that limits them to the enabled bytes and the
 * writable bits, so a host can probe window sizes and set enables as on a real bus. The interrupt
 * condition is fed in from outside through setInterruptPending() and shows up in the Cardbus
 * bridge registers, which read 0 on other models. The profile is held by reference and must
 * outlive this object.
 */
#include "sim/pci/PciConfigSpace.h"

namespace sim::pci {

namespace {

// Widens each enable bit to a byte of ones: 0b0101 gives 0x00FF00FF. Bits above the fourth are
// ignored.
uint32_t byteMask(uint32_t byteEnables)
{
    uint32_t m = 0;
    for (int i = 0; i < 4; ++i)
        if (byteEnables & (1u << i))
            m |= 0xFFu << (8 * i);
    return m;
}

} // namespace

PciConfigSpace::PciConfigSpace(const PciCardProfile& profile) : profile_(profile) {}

// The writable address bits of a window. A size of 4096 gives 0xFFFFF000, which is what the host
// reads back after writing all ones. This works only for sizes that are powers of two.
uint32_t PciConfigSpace::barMask(int index) const
{
    const uint32_t size = profile_.barSizes[index];
    if (size == 0)
        return 0;
    // 32-bit non-prefetchable memory windows: the low bits are hard-wired to 0, which is how the
    // host sizes a window by writing all ones.
    return ~(size - 1) & ~0xFu;
}

uint32_t PciConfigSpace::read(uint32_t offset) const
{
    switch (offset & ~3u) {
    case RegId:
        return uint32_t(profile_.cardType()) << 16 | profile_.vendorId();
    case RegCommand:
        return command_;
    case RegClass:
        return kClassCode;
    case RegBar0:
    case RegBar1:
    case RegBar2:
    case RegBar3:
        return bars_[((offset & ~3u) - RegBar0) / 4];
    case RegSubsystem:
        return uint32_t(profile_.cardType()) << 16 | profile_.vendorId();
    case RegInterrupt:
        return 1u << 8 | interruptLine_; // pin INTA
    case RegBridgeAck:
        return profile_.cardbus() && (bridgeLatched_ || interruptPending_) ? Bridge::Interrupt : 0;
    case RegBridgeEnable:
        return profile_.cardbus() ? bridgeEnable_ : 0;
    default:
        return 0;
    }
}

void PciConfigSpace::write(uint32_t offset, uint32_t value, uint32_t byteEnables)
{
    const uint32_t m = byteMask(byteEnables);
    // A bit changes only if its byte is enabled and it is writable; the others keep their old
    // value. Writing all ones to the command register with only byte 0 enabled reaches the bits
    // 0x0547 & 0xFF = 0x47.
    auto merge = [m, value](uint32_t old, uint32_t writable) {
        return (old & ~(m & writable)) | (value & m & writable);
    };
    switch (offset & ~3u) {
    case RegCommand:
        command_ = merge(command_, Command::Writable);
        break;
    case RegBar0:
    case RegBar1:
    case RegBar2:
    case RegBar3: {
        const int i = static_cast<int>(((offset & ~3u) - RegBar0) / 4);
        bars_[i] = merge(bars_[i], barMask(i));
        break;
    }
    case RegInterrupt:
        interruptLine_ = static_cast<uint8_t>(merge(interruptLine_, 0xFF));
        break;
    case RegBridgeAck:
        if (profile_.cardbus() && (value & m & Bridge::Interrupt))
            bridgeLatched_ = false; // re-latched at once while the card still interrupts
        break;
    case RegBridgeEnable:
        if (profile_.cardbus())
            bridgeEnable_ = merge(bridgeEnable_, Bridge::Interrupt);
        break;
    default:
        break; // read-only or unimplemented
    }
}

void PciConfigSpace::assign(const std::array<uint32_t, 4>& baseAddresses, uint8_t interruptLine)
{
    for (int i = 0; i < 4; ++i)
        bars_[i] = baseAddresses[i] & barMask(i);
    interruptLine_ = interruptLine;
    command_ |= Command::Memory | Command::BusMaster;
}

// Dropping the condition leaves the latch set, so the acknowledge register keeps reporting the
// interrupt until the host writes its bit or the configuration is lost.
void PciConfigSpace::setInterruptPending(bool pending)
{
    interruptPending_ = pending;
    if (pending)
        bridgeLatched_ = true;
}

// interruptPending_ stays, as it mirrors the card's condition and is not something the host wrote.
void PciConfigSpace::loseConfiguration()
{
    command_ = 0;
    bars_ = {};
    interruptLine_ = 0;
    bridgeEnable_ = 0;
    bridgeLatched_ = false;
}

} // namespace sim::pci
