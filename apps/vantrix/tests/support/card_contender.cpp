// Another program on the same cards, as a user runs one beside the analyser: it opens and closes
// the first PCI-family card OPENS times and lists the cards, those in use included, LISTINGS times,
// taking turns, and prints what it met in one line:
//   opens N refused R listings M usb U [refusals: 0x... ...]
// U counts the listings that held a USB card.
//
//   card_contender OPENS LISTINGS

#include "cardapi/api/tvBase.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kCardTypeUsb = 14;

struct Listing {
    uint32_t pciCardId = 0; // the first PCI-family card's
    bool usb = false;
    bool ok = false;
};

Listing List()
{
    Listing listing;
    tvCardInfo* cards = nullptr;
    if (tvbGetEnumTarvicsV3(&cards, 1) != 0)
        return listing;
    listing.ok = true;
    for (const tvCardInfo* card = cards; card != nullptr; card = card->Next) {
        if (card->CardType == kCardTypeUsb)
            listing.usb = true;
        else if (listing.pciCardId == 0)
            listing.pciCardId = card->CardId;
    }
    tvFreeMemory(tvMemoryCardInfoList, cards);
    return listing;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: card_contender OPENS LISTINGS\n");
        return 2;
    }
    const int opens = std::atoi(argv[1]);
    const int listings = std::atoi(argv[2]);
    const Listing first = List();
    if (!first.ok || first.pciCardId == 0) {
        std::fprintf(stderr, "card_contender: no PCI-family card listed\n");
        return 1;
    }
    int opened = 0, refused = 0, listed = 0, withUsb = 0;
    std::string refusals;
    for (int turn = 0; turn < opens || turn < listings; ++turn) {
        if (turn < opens) {
            tvHandle handle = nullptr;
            const tvErrorValue result = tvbOpen(&handle, first.pciCardId);
            ++opened;
            if (result != 0) {
                ++refused;
                char value[16];
                std::snprintf(value, sizeof value, " 0x%x", result);
                refusals += value;
            } else {
                tvbClose(handle);
            }
        }
        if (turn < listings) {
            const Listing listing = List();
            listed += listing.ok ? 1 : 0;
            withUsb += listing.usb ? 1 : 0;
        }
    }
    std::printf("opens %d refused %d listings %d usb %d%s%s\n", opened, refused, listed, withUsb,
                refusals.empty() ? "" : " refusals:", refusals.c_str());
    return 0;
}
