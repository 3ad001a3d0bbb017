// What kind of card a device is and how it is laid out: its card type, the window sizes its
// firmware decodes, the sizes of the register windows, its controller counts and where its CAN
// blocks start. Start and every device power change derive it again: a card may come back from
// D3 running another firmware image.

#include "driver/Driver.h"

#include "driver/kernel/Runtime.h"
#include "protocol/CardModels.h"

#include <algorithm>

bool tvdReadCardType(TVD_DEVICE_EXTENSION* ext)
{
    ext->ulCardType = tvdReadConfigField(ext, tvdRegisterMap::CfgDeviceId);
    return tv::card::isPciFamily(ext->ulCardType);
}

bool tvdCheckCardLayout(uint32_t cardType, const uint64_t barSizes[4], uint32_t barCount, uint32_t firmware)
{
    struct Layout {
        uint32_t types;                    // bit per card type
        uint64_t bar0, bar1, bar2, bar3;   // bar3 0: any
        uint32_t firmwareMin, firmwareMax; // inclusive
    };
    using namespace tv::card;
    constexpr uint32_t kCardbus = 1u << kVorudarII | 1u << kVorudarIISE;
    constexpr uint32_t kPmcOnly = 1u << kPmc;
    constexpr uint32_t kAll = kCardbus | kPmcOnly | 1u << kPmcII;
    // Older firmware decoded other windows; each row ends with the last version that did.
    static constexpr Layout kLayouts[] = {
        {kCardbus, 512, 2048, 0x200000, 0, 0, 0x103FF},
        {kCardbus, 1024, 2048, 0x200000, 0, 0, 0x203FF},
        {kCardbus, 1024, 4096, 0x100000, 0, 0, 0x300FF},
        {kCardbus, 1024, 4096, 0x100000, 2048, 0, 0x402FF},
        {kPmcOnly, 4096, 4096, 0x200000, 0, 0, 0x103FF},
        {kPmcOnly, 4096, 4096, 0x200000, 2048, 0, 0x402FF},
        {kAll, 4096, 0x10000, 0x100000, 0, tv::firmware::kWideWindows, 0xFFFFFFFF},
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
    using namespace tv::firmware;
    const uint32_t fw = ext->ulFirmwareVersion;
    uint32_t fr = 0, can = 0, selfSync = 0;
    if (fw < kWideWindows) {
        const bool cardbus = tvdIsCardbus(ext);
        ext->ulCardRegWindow = cardbus ? 1024 : 4096;
        ext->ulCcWindow = 4096;
        fr = cardbus ? 1 : 2;
    } else {
        ext->ulCardRegWindow = 4096;
        ext->ulCcWindow = 0x10000;
    }
    uint32_t ident = 0;
    if (fw < kTwoCountRegisters) {
        if (fw >= kCountRegister) {
            fr = tvdReadField(ext, tvdRegisterMap::CountsOldFr);
            can = tvdReadField(ext, tvdRegisterMap::CountsOldCan);
        }
        if (fw >= kSelfSyncUnit && fr == 1) {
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
    ext->ulCanBaseOffset = fw >= kWideWindows ? uint32_t(fr) * kFrCcBlockSize : 0;
    ext->ulCardId = ((ext->ulSlot + 1) << 24) | (ident & 0xFFFFFF);
}
