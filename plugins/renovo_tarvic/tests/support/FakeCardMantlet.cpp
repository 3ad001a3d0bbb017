/*
 * Answers card queries from what a test scripted, on top of the base recorder. Each override calls
 * the base first or on the way, so the call still reaches it, and then adds or replaces the
 * answer. The path for a card record is setCards, then tvbOpen, which notes the card id for the
 * handle, then getInfo, which looks the record up through that handle.
 */
#include "plugins/renovo_tarvic/tests/support/FakeCardMantlet.h"

// Starts from a zeroed record, so a field not set here reads 0; the library version is fixed at
// 6.3 for each card.
TarvicInfo FakeCardMantlet::info(const Card& card)
{
    tvCardInfo record{};
    record.CardId = card.cardId;
    record.UserCardId = card.userCardId;
    record.LibraryVersion[0] = 6;
    record.LibraryVersion[1] = 3;
    record.SerialNumber = card.serialNumber;
    record.CardType = uint32_t(card.deviceType);
    for (size_t part = 0; part < card.firmware.size(); ++part)
        record.FirmwareVersion[part] = card.firmware[part];
    return TarvicInfo(&record);
}

tvFWImageInfo FakeCardMantlet::slot(std::array<uint32_t, 4> version, uint8_t flexRay, uint8_t can, bool activated)
{
    tvFWImageInfo record{};
    record.HeaderField0 = flexRay;
    record.HeaderField1 = can;
    for (size_t part = 0; part < version.size(); ++part)
        record.Version[part] = version[part];
    record.Flags = activated ? 1 : 0;
    return record;
}

// An erased slot reads all ones but for the update part, which the card does not report.
tvFWImageInfo FakeCardMantlet::emptySlot()
{
    // 15 is all ones in four bits, as 255 is in eight; the third version part stays 0.
    return slot({255, 255, 0, 255}, 0xF, 0xF);
}

void FakeCardMantlet::setCards(const iMantlet::CardMap& cards)
{
    // The base gets the cards for its own answers, and the copy below serves getInfo; both must be
    // set together or the two would disagree.
    FakeMantlet::setCards(cards);
    cards_ = cards;
}

void FakeCardMantlet::setLoaded(bool loaded)
{
    loaded_ = loaded;
}

void FakeCardMantlet::setSlots(uint32_t cardId, const FirmwareSlotList& slotList)
{
    slots_.insert(cardId, slotList);
}

bool FakeCardMantlet::isLoaded()
{
    // Called so that the base sees the call; its answer is dropped for the scripted one.
    FakeMantlet::isLoaded();
    return loaded_;
}

tvErrorValue FakeCardMantlet::getEnumTarvics(iMantlet::CardMap& cards)
{
    // An unset property converts to 0, so the first enumeration stores 1. It is counted before the
    // base answers, so a failing enumeration counts too.
    setProperty("enumerations", property("enumerations").toInt() + 1);
    return FakeMantlet::getEnumTarvics(cards);
}

tvErrorValue FakeCardMantlet::tvbOpen(tvHandle* handle, uint32_t cardId)
{
    const tvErrorValue result = FakeMantlet::tvbOpen(handle, cardId);
    // Only a successful open is noted. A handle value given out again then stands for the card
    // opened last.
    if (result == 0 && handle != nullptr)
        openedFor_.insert(*handle, cardId);
    return result;
}

tvErrorValue FakeCardMantlet::getInfo(TarvicInfo& info, tvHandle handle)
{
    const tvErrorValue result = FakeMantlet::getInfo(info, handle);
    // A handle not noted by tvbOpen keeps the base's answer. A noted card id that is no longer in
    // cards_ yields a default record.
    if (result == 0 && openedFor_.contains(handle))
        info = cards_.value(openedFor_.value(handle));
    return result;
}

tvErrorValue FakeCardMantlet::getImageInfo(uint32_t cardId, FirmwareSlotList& slotList)
{
    const tvErrorValue result = FakeMantlet::getImageInfo(cardId, slotList);
    // A card without scripted slots yields empty lists here, so the appends add nothing.
    const FirmwareSlotList scripted = slots_.value(cardId);
    slotList.images.append(scripted.images);
    slotList.occupied.append(scripted.occupied);
    return result;
}
