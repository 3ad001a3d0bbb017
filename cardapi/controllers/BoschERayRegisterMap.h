#pragma once

// The library's dictionary of the Bosch E-Ray register set for configuration texts: names, reset
// values and the bits a configuration may set. The offsets are the controller's own (protocol/).

#include "protocol/ERayRegisters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace BoschERay {

// Offsets below this are registers that a configuration text may write directly.
inline constexpr std::uint32_t kDirectRegisterLimit = 0x300;

// One register with its own name.
struct RegisterInfo {
    std::string_view name;
    std::uint32_t offset;
    std::uint32_t resetValue;
    std::uint32_t writeMask; // 0: the register is only read
    bool flag;               // carried into the map entry; nothing in the library reads it
};

// A run of numbered registers: prefix + decimal n (no leading zeros), n in [first, last].
// A group with a gap in its numbers (WRDS) has one row per run.
struct RegisterGroupInfo {
    std::string_view prefix;
    RegisterGroupBase base;
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t writeMask;
};

inline constexpr std::array<RegisterInfo, 58> kRegisters{{
    {"TEST1", TEST1, 0x300, 0x3C0033, true},
    {"TEST2", TEST2, 0, 0x4077, true},
    {"LCK", LCK, 0, 0xFFFF, true},
    {"EIR", EIR, 0, 0x7070FFF, true},
    {"SIR", SIR, 0, 0x303FFFF, true},
    {"EILS", EILS, 0, 0x7070FFF, true},
    {"SILS", SILS, 0x303FFFF, 0x303FFFF, true},
    {"EIES", EIES, 0, 0x7070FFF, true},
    {"EIER", EIER, 0, 0x7070FFF, true},
    {"SIES", SIES, 0, 0x303FFFF, true},
    {"SIER", SIER, 0, 0x303FFFF, true},
    {"ILE", ILE, 0, 0x3, true},
    {"T0C", T0C, 0, 0x3FFF7F03, true},
    {"T1C", T1C, 0x20000, 0x3FFF0003, true},
    {"STPW1", STPW1, 0, 0x7F, true},
    {"STPW2", STPW2, 0, 0, true},
    {"SUCC1", SUCC1, 0xC401080, 0xFFFFB0F, true},
    {"SUCC2", SUCC2, 0x1000504, 0xF1FFFFF, true},
    {"SUCC3", SUCC3, 0x11, 0xFF, true},
    {"NEMC", NEMC, 0, 0xF, true},
    {"PRTC1", PRTC1, 0x84C0633, 0xFDFFF7FF, true},
    {"PRTC2", PRTC2, 0xF2D0A0E, 0x3FFF3F3F, true},
    {"MHDC", MHDC, 0, 0x1FFF007F, true},
    {"GTUC1", GTUC1, 0x280, 0xFFFFF, true},
    {"GTUC2", GTUC2, 0x2000A, 0xF3FFF, true},
    {"GTUC3", GTUC3, 0x2020000, 0x7F7FFFFF, true},
    {"GTUC4", GTUC4, 0x80007, 0x3FFF3FFF, true},
    {"GTUC5", GTUC5, 0xE000000, 0xFF1FFFFF, true},
    {"GTUC6", GTUC6, 0x20000, 0x7FF07FF, true},
    {"GTUC7", GTUC7, 0x20004, 0x3FF03FF, true},
    {"GTUC8", GTUC8, 0x2, 0x1FFF003F, true},
    {"GTUC9", GTUC9, 0x101, 0x31F3F, true},
    {"GTUC10", GTUC10, 0x20005, 0x7FF3FFF, true},
    {"GTUC11", GTUC11, 0, 0x7070303, true},
    {"CCSV", CCSV, 0, 0, false},
    {"CCEV", CCEV, 0, 0, false},
    {"SCV", SCV, 0, 0, false},
    {"MTCCV", MTCCV, 0, 0, false},
    {"RCV", RCV, 0, 0, false},
    {"OCV", OCV, 0, 0, false},
    {"SFS", SFS, 0, 0, false},
    {"SWNIT", SWNIT, 0, 0, false},
    {"ACS", ACS, 0, 0x1F1F, true},
    {"MRC", MRC, 0, 0x7FFFFFF, false},
    {"FRF", FRF, 0, 0x1FF1FFF, false},
    {"FRFM", FRFM, 0, 0x1FFD, true},
    {"FCL", FCL, 0x80, 0xFF, true},
    {"MHDS", MHDS, 0x80, 0x7F, true},
    {"LDTS", LDTS, 0, 0, true},
    {"FSR", FSR, 0, 0, false},
    {"MHDF", MHDF, 0, 0x13F, true},
    {"CREL", CREL, 0, 0, false},
    {"ENDN", ENDN, 0, 0, false},
    {"IBCM", IBCM, 0, 0x7, false},
    {"IBCR", IBCR, 0, 0x7F, true},
    {"MBS", MBS, 0, 0, false},
    {"OBCM", OBCM, 0, 0x3, true},
    {"OBCR", OBCR, 0, 0x37F, true},
}};

// Numbered registers reset to 0 and carry flag false. The write data section stops at WRDS5 and
// resumes at WRDS10: the words in between (and the header section) are not configured by text.
inline constexpr std::array<RegisterGroupInfo, 10> kRegisterGroups{{
    {"ESID", ESID_BASE, 1, 15, 0},
    {"OSID", OSID_BASE, 1, 15, 0},
    {"NMV", NMV_BASE, 1, 3, 0},
    {"TXRQ", TXRQ_BASE, 1, 4, 0},
    {"NDAT", NDAT_BASE, 1, 4, 0},
    {"MBSC", MBSC_BASE, 1, 4, 0},
    {"WRDS", WRDS_BASE, 1, 5, 0xFFFFFFFF},
    {"WRDS", WRDS_BASE, 10, 59, 0xFFFFFFFF},
    {"RDDS", RDDS_BASE, 1, 64, 0},
    {"RDHS", RDHS_BASE, 1, 3, 0},
}};

constexpr std::size_t registerCount()
{
    std::size_t count = kRegisters.size();
    for (const auto& group : kRegisterGroups)
        count += group.last - group.first + 1;
    return count;
}
inline constexpr std::size_t kRegisterCount = registerCount();
static_assert(kRegisterCount == 225);

// What the map says of the register at an offset, looked up by offset rather than by name.
struct RegisterAttributes {
    std::uint32_t resetValue;
    std::uint32_t writeMask;
    bool flag;
};

// Attributes of the map register at a byte offset; nothing for offsets the map does not hold
// (gaps, WRDS6 to WRDS9, the header section WRHS1 to WRHS3).
constexpr std::optional<RegisterAttributes> attributesAt(std::uint32_t offset)
{
    for (const auto& reg : kRegisters)
        if (reg.offset == offset)
            return RegisterAttributes{reg.resetValue, reg.writeMask, reg.flag};
    for (const auto& group : kRegisterGroups)
        if (offset >= numbered(group.base, group.first) && offset <= numbered(group.base, group.last)
            && (offset - group.base) % 4 == 0)
            return RegisterAttributes{0, group.writeMask, false};
    return std::nullopt;
}

// One entry of the configuration map: where a register is and what a text assigned to it.
struct RegisterMapItem {
    std::uint32_t Offset = 0;
    std::uint32_t ResetValue = 0;
    std::uint32_t WriteMask = 0;
    std::uint32_t Value = 0;
    bool Assigned = false;
    bool Flag = false;

    // The value a configuration writes: never a bit outside the write mask.
    constexpr std::uint32_t writeValue() const { return Value & WriteMask; }
};

// Register name (upper case) to entry. std::string compares like memcmp, i.e. as unsigned bytes,
// so iteration runs "GTUC1", "GTUC10", "GTUC11", "GTUC2".
using RegisterMap = std::map<std::string, RegisterMapItem>;

// Clears the map and fills it with the 225 registers; every Value is 0 and nothing is assigned.
void buildRegisterMap(RegisterMap& map);

// True for offsets that a configuration text may write straight into the controller.
constexpr bool isDirectRegisterOffset(std::uint32_t offset)
{
    return offset < kDirectRegisterLimit;
}

} // namespace BoschERay
