#pragma once

#include "sim/pci/PciCardProfile.h"

#include <array>
#include <cstdint>

namespace sim::pci {

// The card's 256-byte PCI configuration space. Dword-granular with byte enables, as the bus
// delivers configuration cycles.
class PciConfigSpace {
public:
    enum Register : uint32_t {
        RegId = 0x00,      // vendor id low, device id (card type) high
        RegCommand = 0x04, // command low, status high
        RegClass = 0x08,
        RegBar0 = 0x10,
        RegBar1 = 0x14,
        RegBar2 = 0x18,
        RegBar3 = 0x1C,
        RegSubsystem = 0x2C,
        RegInterrupt = 0x3C,    // line in bits 0-7, pin in bits 8-15
        RegBridgeAck = 0x68,    // Cardbus: bit 15 set while the card's interrupt is pending, W1C
        RegBridgeEnable = 0x6C, // Cardbus: bit 15 lets the interrupt through
    };
    struct Command {
        static constexpr uint32_t Io = 1u << 0;
        static constexpr uint32_t Memory = 1u << 1;
        static constexpr uint32_t BusMaster = 1u << 2;
        static constexpr uint32_t Writable = 0x0547; // io, memory, master, parity, SERR, INTx disable
    };
    struct Bridge {
        static constexpr uint32_t Interrupt = 1u << 15;
    };
    static constexpr uint32_t kSize = 256;
    static constexpr uint32_t kClassCode = 0x02800001; // other network controller, revision 1

    explicit PciConfigSpace(const PciCardProfile& profile);

    // byteEnables: bit i set = byte i of the dword takes part. Offsets are rounded down to a dword.
    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value, uint32_t byteEnables = 0xF);

    uint16_t command() const { return static_cast<uint16_t>(command_); }
    bool memoryEnabled() const { return (command_ & Command::Memory) != 0; }
    bool busMasterEnabled() const { return (command_ & Command::BusMaster) != 0; }
    bool bridgeInterruptEnabled() const { return (bridgeEnable_ & Bridge::Interrupt) != 0; }
    uint32_t bar(int index) const { return bars_[index]; }

    // The bus driver's view when it assigns resources: base address of each window and the line.
    void assign(const std::array<uint32_t, 4>& baseAddresses, uint8_t interruptLine);
    // The card's interrupt condition as the bridge latches it (Cardbus models).
    void setInterruptPending(bool pending);
    // What a card that lost power keeps of its configuration: the ids and nothing the host wrote.
    void loseConfiguration();

private:
    uint32_t barMask(int index) const;

    const PciCardProfile& profile_;
    uint32_t command_ = 0;
    std::array<uint32_t, 4> bars_{};
    uint8_t interruptLine_ = 0;
    uint32_t bridgeEnable_ = 0;
    bool bridgeLatched_ = false;
    bool interruptPending_ = false;
};

} // namespace sim::pci
