#pragma once

#include "interfaces/FirmwareSlotList.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QHash>
#include <QVariant>

#include <array>

// The recording wrapper of the card plug-ins' tests (FakeMantlet) with what a card update reads
// besides: getInfo answers the record of the card the handle was opened for, getImageInfo appends
// the slots set for the card to the lists it is given (also when it answers an error, as the
// wrapper leaves what it read before a failure), and isLoaded answers what the test set. Built
// into a plug-in, it counts its card enumerations in the property "enumerations", which a test
// reads through the interface.
class FakeCardMantlet : public FakeMantlet {
public:
    // A card as the card API's full record reports it.
    struct Card {
        uint32_t cardId = 1;
        int deviceType = 9;
        uint64_t serialNumber = 880001;
        std::array<uint32_t, 4> firmware{6, 3, 0, 1};
        uint32_t userCardId = 0;
    };
    static TarvicInfo info(const Card& card);
    // A slot record: version parts, controller counts, the card starts from it.
    static tvFWImageInfo slot(std::array<uint32_t, 4> version, uint8_t flexRay, uint8_t can, bool activated = false);
    static tvFWImageInfo emptySlot();

    // Also what getInfo answers for a handle of the card.
    void setCards(const iMantlet::CardMap& cards);
    void setLoaded(bool loaded);
    void setSlots(uint32_t cardId, const FirmwareSlotList& slotList);

    bool isLoaded() override;
    tvErrorValue getEnumTarvics(iMantlet::CardMap& cards) override;
    tvErrorValue tvbOpen(tvHandle* handle, uint32_t cardId) override;
    tvErrorValue getInfo(TarvicInfo& info, tvHandle handle) override;
    tvErrorValue getImageInfo(uint32_t cardId, FirmwareSlotList& slotList) override;

private:
    bool loaded_ = true;
    iMantlet::CardMap cards_;
    QHash<tvHandle, uint32_t> openedFor_;
    QHash<uint32_t, FirmwareSlotList> slots_;
};
