#pragma once

// Byte offsets of a Bosch D_CAN controller block as the cards show it: the controller's registers
// and, behind them, the card's transmit FIFO. Whoever drives or models the controller keeps its own
// knowledge of the bits.

#include <cstdint>

namespace BoschDCan {

enum Register : std::uint32_t {
    CTL = 0x00,
    ES = 0x04,
    ERRC = 0x08, // the card's status word: error counters and state bits
    BTR = 0x0C,
    TEST = 0x14,
    CFR = 0x18,
    TXRQ1 = 0x88,
    NWDAT1 = 0x9C,
    INTPND1 = 0xB0,
    MSGVAL1 = 0xC4,
};

// The two message interface register sets, each laid out as InterfaceRegister.
inline constexpr std::uint32_t IF1 = 0x100;
inline constexpr std::uint32_t IF2 = 0x120;

// The registers of one message interface register set, from the set's first register.
enum InterfaceRegister : std::uint32_t {
    IF_CMD = 0x00,
    IF_MSK = 0x04,
    IF_ARB = 0x08,
    IF_MCTL = 0x0C,
    IF_DATA = 0x10,
    IF_DATB = 0x14,
};
inline constexpr std::uint32_t kInterfaceBytes = 0x18;

inline constexpr std::uint32_t IF1CMD = IF1 + IF_CMD;
inline constexpr std::uint32_t IF1MSK = IF1 + IF_MSK;
inline constexpr std::uint32_t IF1ARB = IF1 + IF_ARB;
inline constexpr std::uint32_t IF1MCTL = IF1 + IF_MCTL;
inline constexpr std::uint32_t IF1DATA = IF1 + IF_DATA;
inline constexpr std::uint32_t IF1DATB = IF1 + IF_DATB;
inline constexpr std::uint32_t IF2CMD = IF2 + IF_CMD;

// TXRQ, NWDAT, INTPND and MSGVAL are each this many words, one bit per message object.
inline constexpr std::uint32_t kObjectFlagWords = 4;

// The card's transmit FIFO, an addition behind the controller inside the same block.
enum CardFifoRegister : std::uint32_t {
    FIFO_ID = 0x800,
    FIFO_CTRL = 0x804,
    FIFO_DATA = 0x808,
    FIFO_DATB = 0x80C,
    FIFO_CONFIG = 0x820,
    FIFO_STATUS = 0x824,
    FIFO_COMMAND = 0x828,
    FIFO_TIMER = 0x830,
};

} // namespace BoschDCan
