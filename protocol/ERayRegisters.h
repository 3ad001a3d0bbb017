#pragma once

// Byte offsets of the Bosch E-Ray registers in a controller's register space. The card API's
// controller classes, the driver and the simulated E-Ray address the same controller; each keeps
// its own knowledge of what the bits mean and which of them a write may set.

#include <cstdint>

namespace BoschERay {

// The controller's register space; a card places further registers of its own behind it.
inline constexpr std::uint32_t kRegisterSpaceBytes = 0x800;

enum Register : std::uint32_t {
    TEST1 = 0x010,
    TEST2 = 0x014,
    LCK = 0x01C,
    EIR = 0x020,
    SIR = 0x024,
    EILS = 0x028,
    SILS = 0x02C,
    EIES = 0x030,
    EIER = 0x034,
    SIES = 0x038,
    SIER = 0x03C,
    ILE = 0x040,
    T0C = 0x044,
    T1C = 0x048,
    STPW1 = 0x04C,
    STPW2 = 0x050,
    SUCC1 = 0x080,
    SUCC2 = 0x084,
    SUCC3 = 0x088,
    NEMC = 0x08C,
    PRTC1 = 0x090,
    PRTC2 = 0x094,
    MHDC = 0x098,
    GTUC1 = 0x0A0,
    GTUC2 = 0x0A4,
    GTUC3 = 0x0A8,
    GTUC4 = 0x0AC,
    GTUC5 = 0x0B0,
    GTUC6 = 0x0B4,
    GTUC7 = 0x0B8,
    GTUC8 = 0x0BC,
    GTUC9 = 0x0C0,
    GTUC10 = 0x0C4,
    GTUC11 = 0x0C8,
    CCSV = 0x100,
    CCEV = 0x104,
    SCV = 0x110,
    MTCCV = 0x114,
    RCV = 0x118,
    OCV = 0x11C,
    SFS = 0x120,
    SWNIT = 0x124,
    ACS = 0x128,
    MRC = 0x300,
    FRF = 0x304,
    FRFM = 0x308,
    FCL = 0x30C,
    MHDS = 0x310,
    LDTS = 0x314,
    FSR = 0x318,
    MHDF = 0x31C,
    CREL = 0x3F0,
    ENDN = 0x3F4,
    WRHS1 = 0x500,
    WRHS2 = 0x504,
    WRHS3 = 0x508,
    IBCM = 0x510,
    IBCR = 0x514,
    MBS = 0x70C,
    OBCM = 0x710,
    OBCR = 0x714,
};

// Numbered registers: register n of a group sits at base + 4 * n, so number 1 is the first word.
enum RegisterGroupBase : std::uint32_t {
    ESID_BASE = 0x12C,
    OSID_BASE = 0x16C,
    NMV_BASE = 0x1AC,
    TXRQ_BASE = 0x31C,
    NDAT_BASE = 0x32C,
    MBSC_BASE = 0x33C,
    WRDS_BASE = 0x3FC,
    RDDS_BASE = 0x5FC,
    RDHS_BASE = 0x6FC,
};

// How many registers each group has (numbers 1 to the count).
inline constexpr std::uint32_t kStatusIdWords = 15;     // ESID, OSID
inline constexpr std::uint32_t kNmVectorWords = 3;      // NMV
inline constexpr std::uint32_t kBufferFlagWords = 4;    // TXRQ, NDAT, MBSC: one bit per message buffer
inline constexpr std::uint32_t kDataSectionWords = 64;  // WRDS, RDDS
inline constexpr std::uint32_t kHeaderSectionWords = 3; // WRHS, RDHS

constexpr std::uint32_t numbered(RegisterGroupBase base, std::uint32_t n)
{
    return base + 4 * n;
}
constexpr std::uint32_t ESID(std::uint32_t n)
{
    return numbered(ESID_BASE, n);
}
constexpr std::uint32_t OSID(std::uint32_t n)
{
    return numbered(OSID_BASE, n);
}
constexpr std::uint32_t NMV(std::uint32_t n)
{
    return numbered(NMV_BASE, n);
}
constexpr std::uint32_t TXRQ(std::uint32_t n)
{
    return numbered(TXRQ_BASE, n);
}
constexpr std::uint32_t NDAT(std::uint32_t n)
{
    return numbered(NDAT_BASE, n);
}
constexpr std::uint32_t MBSC(std::uint32_t n)
{
    return numbered(MBSC_BASE, n);
}
constexpr std::uint32_t WRDS(std::uint32_t n)
{
    return numbered(WRDS_BASE, n);
}
constexpr std::uint32_t RDDS(std::uint32_t n)
{
    return numbered(RDDS_BASE, n);
}
constexpr std::uint32_t RDHS(std::uint32_t n)
{
    return numbered(RDHS_BASE, n);
}

// The number of a group's register at a byte offset, or 0 when the offset is not one of them.
constexpr std::uint32_t numberAt(RegisterGroupBase base, std::uint32_t count, std::uint32_t offset)
{
    if (offset < numbered(base, 1) || offset > numbered(base, count) || (offset - base) % 4 != 0)
        return 0;
    return (offset - base) / 4;
}

} // namespace BoschERay
