// What kind of card a device is and how it is laid out: its card type, the window sizes its
// firmware decodes, the sizes of the register windows, its controller counts and where its CAN
// blocks start. Start and every device power change derive it again: a card may come back from
// D3 running another firmware image.

#include "driver/Driver.h"

#include "driver/kernel/Runtime.h"

#include <algorithm>

bool tvdReadCardType(TVD_DEVICE_EXTENSION* ext)
{
    ext->ulCardType = tvdReadConfigField(ext, tvdRegisterMap::CfgDeviceId);
    const uint32_t type = ext->ulCardType;
    return type == 5 || type == 7 || type == 8 || type == 9;
}

bool tvdCheckCardLayout(uint32_t cardType, const uint64_t barSizes[4], uint32_t barCount, uint32_t firmware)
{
    struct Layout {
        uint32_t types; // bit per card type
        uint64_t bar0, bar1, bar2, bar3; // bar3 0: any
        uint32_t firmwareMin, firmwareMax; // inclusive
    };
    constexpr uint32_t kCardbus = 1u << 5 | 1u << 8;
    static constexpr Layout kLayouts[] = {
        {kCardbus, 512, 2048, 0x200000, 0, 0, 0x103FF},
        {kCardbus, 1024, 2048, 0x200000, 0, 0, 0x203FF},
        {kCardbus, 1024, 4096, 0x100000, 0, 0, 0x300FF},
        {kCardbus, 1024, 4096, 0x100000, 2048, 0, 0x402FF},
        {1u << 7, 4096, 4096, 0x200000, 0, 0, 0x103FF},
        {1u << 7, 4096, 4096, 0x200000, 2048, 0, 0x402FF},
        {kCardbus | 1u << 7 | 1u << 9, 4096, 0x10000, 0x100000, 0, 0x50000, 0xFFFFFFFF},
    };
    if (cardType > 31 || barCount < 3)
        return false;
    for (const Layout& l : kLayouts) {
        if (!(l.types & (1u << cardType)) || barSizes[0] != l.bar0 || barSizes[1] != l.bar1 || barSizes[2] != l.bar2)
            continue;
        if (l.bar3 != 0 && (barCount < 4 || barSizes[3] != l.bar3))
            continue;
        if (firmware >= l.firmwareMin && firmware <= l.firmwareMax)
            return true;
    }
    return false;
}

void tvdDeriveCardLayout(TVD_DEVICE_EXTENSION* ext)
{
    const uint32_t fw = ext->ulFirmwareVersion;
    uint32_t fr = 0, can = 0, selfSync = 0;
    if (fw < 0x50000) {
        const bool cardbus = tvdIsCardbus(ext);
        ext->ulCardRegWindow = cardbus ? 1024 : 4096;
        ext->ulCcWindow = 4096;
        fr = cardbus ? 1 : 2;
    } else {
        ext->ulCardRegWindow = 4096;
        ext->ulCcWindow = 0x10000;
    }
    uint32_t ident = 0;
    if (fw < 0x40201) {
        if (fw >= 0x40000) {
            fr = tvdReadField(ext, tvdRegisterMap::CountsOldFr);
            can = tvdReadField(ext, tvdRegisterMap::CountsOldCan);
        }
        if (fw >= 0x30000 && fr == 1) {
            ext->bSelfSyncAvailable = 1;
            selfSync = 1;
        }
        ident = tvdRead(ext, tvdRegisterMap::Ident);
    } else {
        fr = std::min(tvdReadField(ext, tvdRegisterMap::Counts1Fr), tvdReadField(ext, tvdRegisterMap::Counts2Fr));
        can = std::min(tvdReadField(ext, tvdRegisterMap::Counts1Can), tvdReadField(ext, tvdRegisterMap::Counts2Can));
        selfSync = std::min(tvdReadField(ext, tvdRegisterMap::Counts1SelfSync),
                            tvdReadField(ext, tvdRegisterMap::Counts2SelfSync));
        if (tvdReadField(ext, tvdRegisterMap::Counts2Fr) == 1) {
            ext->bSelfSyncAvailable = 1;
            selfSync = 1;
        }
        ident = tvdRead(ext, tvdRegisterMap::SerialLow);
    }
    // Counts beyond what the per-controller arrays hold would send every later loop out of bounds.
    if (fr > kMaxFrCc || can > kMaxCanCc) {
        TVD_PRINT(ext, "tvdDeriveCardLayout() Controller counts %u/%u out of range.\n", fr, can);
        fr = 0;
        can = 0;
        selfSync = 0;
        ext->bSelfSyncAvailable = 0;
    }
    ext->ucNumFrCc = uint8_t(fr);
    ext->ucNumCanCc = uint8_t(can);
    ext->ucNumSelfSyncCc = uint8_t(std::min(selfSync, 1u));
    ext->ucReservedCount1 = ext->ucReservedCount2 = 0;
    ext->ulCanBaseOffset = fw >= 0x50000 ? uint32_t(fr) * kFrCcBlockSize : 0;
    ext->ulCardId = ((ext->ulSlot + 1) << 24) | (ident & 0xFFFFFF);
}
