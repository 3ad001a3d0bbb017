#pragma once

// The simulated E-Ray's own knowledge of its registers: the fields it acts on, and each register's
// value after reset and the bits a write may set. Written from the controller's description, apart
// from the card API's register map, so that a wrong bit in the library's map shows up against the
// model instead of being mirrored by it.

#include "protocol/ERayRegisters.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

namespace ERayField {
namespace Eir {
inline constexpr uint32_t Cna = 1u << 1, Rfo = 1u << 7, Iiba = 1u << 9, Ioba = 1u << 10, Mhf = 1u << 11, Eda = 1u << 16,
                          Edb = 1u << 24;
inline constexpr uint32_t Flags = 0x07070FFF; // every error flag: bits 0-11, 16-18 (channel A), 24-26 (channel B)
} // namespace Eir
namespace Sir {
inline constexpr uint32_t Wst = 1u << 0, Cycs = 1u << 2, Txi = 1u << 3, Rxi = 1u << 4, Rfne = 1u << 5, Ti0 = 1u << 8,
                          Mtsa = 1u << 17;
inline constexpr uint32_t Flags = 0x0303FFFF; // every status flag: bits 0-17, 24-25 (channel B)
} // namespace Sir
namespace T0c {
inline constexpr uint32_t T0rc = 0x1, T0ms = 0x2, T0cc = 0x7Fu << 8, T0mo = 0x3FFFu << 16;
}
namespace Succ1 {
inline constexpr uint32_t Cmd = 0xF, Pbsy = 1u << 7, Txst = 1u << 8, Txsy = 1u << 9, Csa = 0x1Fu << 11,
                          Pta = 0x1Fu << 16, Wucs = 1u << 21, Tsm = 1u << 22, Hcse = 1u << 23, Mtsa = 1u << 24,
                          Mtsb = 1u << 25, Ccha = 1u << 26, Cchb = 1u << 27;
}
namespace Succ2 {
inline constexpr uint32_t Lt = 0x1FFFFF, Ltn = 0xFu << 24;
}
namespace Succ3 {
inline constexpr uint32_t Wcp = 0xF, Wcf = 0xFu << 4;
}
namespace Nemc {
inline constexpr uint32_t Nml = 0xF;
}
namespace Prtc1 {
inline constexpr uint32_t Tsst = 0xF, Casm = 0x7Fu << 4, Spp = 0x3u << 12, Brp = 0x3u << 14, Rxw = 0x1FFu << 16,
                          Rwp = 0x3Fu << 26;
}
namespace Prtc2 {
inline constexpr uint32_t Rxi = 0x3F, Rxl = 0x3Fu << 8, Txi = 0xFFu << 16, Txl = 0x3Fu << 24;
}
namespace Mhdc {
inline constexpr uint32_t Sfdl = 0x7F, Slt = 0x1FFFu << 16;
}
namespace Gtuc1 {
inline constexpr uint32_t Ut = 0xFFFFF;
}
namespace Gtuc2 {
inline constexpr uint32_t Mpc = 0x3FFF, Snm = 0xFu << 16;
}
namespace Gtuc3 {
inline constexpr uint32_t Uioa = 0xFF, Uiob = 0xFFu << 8, Mioa = 0x7Fu << 16, Miob = 0x7Fu << 24;
}
namespace Gtuc4 {
inline constexpr uint32_t Nit = 0x3FFF, Ocs = 0x3FFFu << 16;
}
namespace Gtuc5 {
inline constexpr uint32_t Dca = 0xFF, Dcb = 0xFFu << 8, Cdd = 0x1Fu << 16, Dec = 0xFFu << 24;
}
namespace Gtuc6 {
inline constexpr uint32_t Asr = 0x7FF, Mod = 0x7FFu << 16;
}
namespace Gtuc7 {
inline constexpr uint32_t Ssl = 0x3FF, Nss = 0x3FFu << 16;
}
namespace Gtuc8 {
inline constexpr uint32_t Msl = 0x3F, Nms = 0x1FFFu << 16;
}
namespace Gtuc9 {
inline constexpr uint32_t Apo = 0x3F, Mapo = 0x1Fu << 8, Dsi = 0x3u << 16;
}
namespace Gtuc10 {
inline constexpr uint32_t Moc = 0x3FFF, Mrc = 0x7FFu << 16;
}
namespace Gtuc11 {
inline constexpr uint32_t Eocc = 0x3, Ercc = 0x3u << 8, Eoc = 0x7u << 16, Erc = 0x7u << 24;
}
namespace Ccsv {
inline constexpr uint32_t Pocs = 0x3F, Wsv = 0x7u << 16;
}
namespace Mrc {
// SEC (secure buffers) is stored but never acted on.
inline constexpr uint32_t Fdb = 0xFF, Ffb = 0xFFu << 8, Lcb = 0xFFu << 16, Sec = 0x3u << 24, Splm = 1u << 26;
} // namespace Mrc
namespace Frf {
inline constexpr uint32_t Ch = 0x3, Fid = 0x7FFu << 2, Cyf = 0x7Fu << 16, Rss = 1u << 23, Rnf = 1u << 24;
}
namespace Frfm {
inline constexpr uint32_t Mfid = 0x7FFu << 2; // set bits are not compared
}
namespace Mhdf {
inline constexpr uint32_t Tbfa = 1u << 4, Wahp = 1u << 8; // static payload length; header partition or RAM end
}
namespace Fsr {
inline constexpr uint32_t Rfne = 0x1, Rfo = 0x4, Rffl = 0xFFu << 8;
}
namespace Ibcm {
inline constexpr uint32_t Lhsh = 0x1, Ldsh = 0x2, Stxrh = 0x4;
}
namespace Ibcr {
inline constexpr uint32_t Ibrh = 0x7F, Ibsyh = 0x8000;
}
namespace Obcm {
inline constexpr uint32_t Rhss = 0x1, Rdss = 0x2;
}
namespace Obcr {
inline constexpr uint32_t Obrs = 0x7F, View = 0x100, Req = 0x200, Obsys = 0x8000;
}
// Header section words as written through WRHS1-3 and kept in the message RAM.
namespace Header1 {
inline constexpr uint32_t Fid = 0x7FF, Cyc = 0x7Fu << 16, Cha = 1u << 24, Chb = 1u << 25, Cfg = 1u << 26,
                          Ppit = 1u << 27, Txm = 1u << 28, Mbi = 1u << 29;
}
namespace Header2 {
inline constexpr uint32_t Crc = 0x7FF, Plc = 0x7Fu << 16, Plr = 0x7Fu << 24;
}
namespace Header3 {
inline constexpr uint32_t Dp = 0x7FF, Rcc = 0x3Fu << 16, Rci = 1u << 24, Sfi = 1u << 25, Syn = 1u << 26, Nfi = 1u << 27,
                          Ppi = 1u << 28;
}
namespace Mbs {
inline constexpr uint32_t Vfra = 0x1, Vfrb = 0x2, Seoa = 1u << 2, Seob = 1u << 3, Ceoa = 1u << 4, Ceob = 1u << 5,
                          Mlst = 1u << 12, Ccs = 0x3Fu << 16;
inline constexpr uint32_t SlotErrors = Seoa | Seob | Ceoa | Ceob;
} // namespace Mbs
} // namespace ERayField

// A register as the model keeps it: its value after reset and the bits a write may set (0: only read).
struct ERayRegisterModel {
    std::string_view name;
    uint32_t offset;
    uint32_t resetValue;
    uint32_t writeMask;
};

// Numbered registers 1 to count of a group; all reset to 0.
struct ERayRegisterGroupModel {
    std::string_view prefix;
    BoschERay::RegisterGroupBase base;
    uint32_t count;
    uint32_t writeMask;
};

namespace detail {
using namespace BoschERay;
using namespace ERayField;

// Masks are composed of the fields the model names; a register without named fields has the
// published register set's mask as a number.
inline constexpr std::array<ERayRegisterModel, 61> kERayRegisters{{
    {"TEST1", TEST1, 0x300, 0x3C0033},
    {"TEST2", TEST2, 0, 0x4077},
    {"LCK", LCK, 0, 0xFFFF},
    {"EIR", EIR, 0, Eir::Flags},
    {"SIR", SIR, 0, Sir::Flags},
    {"EILS", EILS, 0, Eir::Flags},
    {"SILS", SILS, Sir::Flags, Sir::Flags}, // every status interrupt starts on line 1
    {"EIES", EIES, 0, Eir::Flags},
    {"EIER", EIER, 0, Eir::Flags},
    {"SIES", SIES, 0, Sir::Flags},
    {"SIER", SIER, 0, Sir::Flags},
    {"ILE", ILE, 0, 0x3},
    {"T0C", T0C, 0, T0c::T0rc | T0c::T0ms | T0c::T0cc | T0c::T0mo},
    {"T1C", T1C, 0x20000, 0x3FFF0003},
    {"STPW1", STPW1, 0, 0x7F},
    {"STPW2", STPW2, 0, 0},
    // PBSY is set after reset; the model shows its own busy state in its place.
    {"SUCC1", SUCC1, 0x0C401080,
     Succ1::Cmd | Succ1::Txst | Succ1::Txsy | Succ1::Csa | Succ1::Pta | Succ1::Wucs | Succ1::Tsm | Succ1::Hcse
         | Succ1::Mtsa | Succ1::Mtsb | Succ1::Ccha | Succ1::Cchb},
    {"SUCC2", SUCC2, 0x01000504, Succ2::Lt | Succ2::Ltn},
    {"SUCC3", SUCC3, 0x11, Succ3::Wcp | Succ3::Wcf},
    {"NEMC", NEMC, 0, Nemc::Nml},
    {"PRTC1", PRTC1, 0x084C0633, Prtc1::Tsst | Prtc1::Casm | Prtc1::Spp | Prtc1::Brp | Prtc1::Rxw | Prtc1::Rwp},
    {"PRTC2", PRTC2, 0x0F2D0A0E, Prtc2::Rxi | Prtc2::Rxl | Prtc2::Txi | Prtc2::Txl},
    {"MHDC", MHDC, 0, Mhdc::Sfdl | Mhdc::Slt},
    {"GTUC1", GTUC1, 0x280, Gtuc1::Ut},
    {"GTUC2", GTUC2, 0x2000A, Gtuc2::Mpc | Gtuc2::Snm},
    {"GTUC3", GTUC3, 0x02020000, Gtuc3::Uioa | Gtuc3::Uiob | Gtuc3::Mioa | Gtuc3::Miob},
    {"GTUC4", GTUC4, 0x00080007, Gtuc4::Nit | Gtuc4::Ocs},
    {"GTUC5", GTUC5, 0x0E000000, Gtuc5::Dca | Gtuc5::Dcb | Gtuc5::Cdd | Gtuc5::Dec},
    {"GTUC6", GTUC6, 0x00020000, Gtuc6::Asr | Gtuc6::Mod},
    {"GTUC7", GTUC7, 0x00020004, Gtuc7::Ssl | Gtuc7::Nss},
    {"GTUC8", GTUC8, 0x2, Gtuc8::Msl | Gtuc8::Nms},
    {"GTUC9", GTUC9, 0x101, Gtuc9::Apo | Gtuc9::Mapo | Gtuc9::Dsi},
    {"GTUC10", GTUC10, 0x00020005, Gtuc10::Moc | Gtuc10::Mrc},
    {"GTUC11", GTUC11, 0, Gtuc11::Eocc | Gtuc11::Ercc | Gtuc11::Eoc | Gtuc11::Erc},
    {"CCSV", CCSV, 0, 0},
    {"CCEV", CCEV, 0, 0},
    {"SCV", SCV, 0, 0},
    {"MTCCV", MTCCV, 0, 0},
    {"RCV", RCV, 0, 0},
    {"OCV", OCV, 0, 0},
    {"SFS", SFS, 0, 0},
    {"SWNIT", SWNIT, 0, 0},
    {"ACS", ACS, 0, 0x1F1F},
    {"MRC", MRC, 0, Mrc::Fdb | Mrc::Ffb | Mrc::Lcb | Mrc::Sec | Mrc::Splm},
    {"FRF", FRF, 0, Frf::Ch | Frf::Fid | Frf::Cyf | Frf::Rss | Frf::Rnf},
    {"FRFM", FRFM, 0, Frfm::Mfid},
    {"FCL", FCL, 0x80, 0xFF},
    {"MHDS", MHDS, 0x80, 0x7F},
    {"LDTS", LDTS, 0, 0},
    {"FSR", FSR, 0, 0},
    {"MHDF", MHDF, 0, 0x13F},
    {"CREL", CREL, 0, 0},
    {"ENDN", ENDN, 0, 0},
    {"WRHS1", WRHS1, 0,
     Header1::Fid | Header1::Cyc | Header1::Cha | Header1::Chb | Header1::Cfg | Header1::Ppit | Header1::Txm
         | Header1::Mbi},
    {"WRHS2", WRHS2, 0, Header2::Crc | Header2::Plc},
    {"WRHS3", WRHS3, 0, Header3::Dp},
    {"IBCM", IBCM, 0, Ibcm::Lhsh | Ibcm::Ldsh | Ibcm::Stxrh},
    {"IBCR", IBCR, 0, Ibcr::Ibrh},
    {"MBS", MBS, 0, 0},
    {"OBCM", OBCM, 0, Obcm::Rhss | Obcm::Rdss},
    {"OBCR", OBCR, 0, Obcr::Obrs | Obcr::View | Obcr::Req},
}};

inline constexpr std::array<ERayRegisterGroupModel, 9> kERayRegisterGroups{{
    {"ESID", ESID_BASE, kStatusIdWords, 0},
    {"OSID", OSID_BASE, kStatusIdWords, 0},
    {"NMV", NMV_BASE, kNmVectorWords, 0},
    {"TXRQ", TXRQ_BASE, kBufferFlagWords, 0},
    {"NDAT", NDAT_BASE, kBufferFlagWords, 0},
    {"MBSC", MBSC_BASE, kBufferFlagWords, 0},
    {"WRDS", WRDS_BASE, kDataSectionWords, 0xFFFFFFFF},
    {"RDDS", RDDS_BASE, kDataSectionWords, 0},
    {"RDHS", RDHS_BASE, kHeaderSectionWords, 0},
}};
} // namespace detail

using detail::kERayRegisterGroups;
using detail::kERayRegisters;

// The model's register at a byte offset (a numbered one carries its group's prefix as its name);
// nothing for offsets that hold no register.
constexpr std::optional<ERayRegisterModel> eRayRegisterAt(uint32_t offset)
{
    for (const auto& reg : kERayRegisters)
        if (reg.offset == offset)
            return reg;
    for (const auto& group : kERayRegisterGroups)
        if (BoschERay::numberAt(group.base, group.count, offset) != 0)
            return ERayRegisterModel{group.prefix, offset, 0, group.writeMask};
    return std::nullopt;
}

} // namespace sim
