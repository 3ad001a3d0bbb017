#include "plugins/renovo_tarvic/tests/support/FakeCardMantlet.h"

#include <vector>

TarvicInfo FakeCardMantlet::info(const Card& card)
{
    tvCardInfo record{};
    record.CardId = card.cardId;
    record.UserCardId = card.userCardId;
    record.SerialNumber = card.serialNumber;
    record.CardType = uint32_t(card.deviceType);
    for (size_t part = 0; part < 4; ++part) {
        record.FirmwareVersion[part] = card.firmware[part];
        record.LibraryVersion[part] = card.library[part];
        record.DriverVersion[part] = card.driver[part];
        record.HardwareVersion[part] = card.hardware[part];
    }
    record.NumFlexRay = record.NumFlexRayOffered = card.flexRay;
    record.NumCan = record.NumCanOffered = card.can;
    // The controller list; TarvicInfo copies what it reads of it.
    std::vector<tvCcInfo> controllers(size_t(card.flexRay) + card.can);
    for (size_t i = 0; i < controllers.size(); ++i) {
        tvCcInfo& controller = controllers[i];
        const bool flexRay = i < card.flexRay;
        controller.BusType = flexRay ? 0 : 1;
        controller.Index = uint32_t(flexRay ? i : i - card.flexRay);
        controller.Kind = flexRay ? 2 : 3;
        for (size_t part = 0; part < 4; ++part)
            controller.ProtocolVersion[part] = flexRay ? card.flexRayProtocol[part] : card.canProtocol[part];
        controller.Next = i + 1 < controllers.size() ? &controllers[i + 1] : nullptr;
    }
    record.CcInfo = controllers.empty() ? nullptr : controllers.data();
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
    return slot({255, 255, 0, 255}, 0xF, 0xF);
}

void FakeCardMantlet::setCards(const iMantlet::CardMap& cards)
{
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
    FakeMantlet::isLoaded();
    return loaded_;
}

tvErrorValue FakeCardMantlet::getEnumTarvics(iMantlet::CardMap& cards)
{
    setProperty("enumerations", property("enumerations").toInt() + 1);
    return FakeMantlet::getEnumTarvics(cards);
}

tvErrorValue FakeCardMantlet::tvbOpen(tvHandle* handle, uint32_t cardId)
{
    const tvErrorValue result = FakeMantlet::tvbOpen(handle, cardId);
    if (result == 0 && handle != nullptr)
        openedFor_.insert(*handle, cardId);
    return result;
}

tvErrorValue FakeCardMantlet::getInfo(TarvicInfo& info, tvHandle handle)
{
    const tvErrorValue result = FakeMantlet::getInfo(info, handle);
    if (result == 0 && openedFor_.contains(handle))
        info = cards_.value(openedFor_.value(handle));
    return result;
}

tvErrorValue FakeCardMantlet::getImageInfo(uint32_t cardId, FirmwareSlotList& slotList)
{
    const tvErrorValue result = FakeMantlet::getImageInfo(cardId, slotList);
    const FirmwareSlotList scripted = slots_.value(cardId);
    slotList.images.append(scripted.images);
    slotList.occupied.append(scripted.occupied);
    return result;
}

void FakeCardMantlet::setCards(const QList<Card>& cards)
{
    iMantlet::CardMap map;
    records_.clear();
    for (const Card& card : cards) {
        map.insert(card.cardId, info(card));
        records_.insert(card.cardId, card);
    }
    setCards(map);
}

int FakeCardMantlet::updateFirmware(const QByteArray* image, uint32_t targetSlot, bool deleteSlot, uint32_t cardId,
                                    QWidget* parent)
{
    lastImage_ = image != nullptr ? *image : QByteArray();
    return FakeMantlet::updateFirmware(image, targetSlot, deleteSlot, cardId, parent);
}

tvErrorValue FakeCardMantlet::tvbSetUserDefinedCardId(tvHandle handle, uint32_t userCardId)
{
    const tvErrorValue result = FakeMantlet::tvbSetUserDefinedCardId(handle, userCardId);
    const uint32_t cardId = openedFor_.value(handle);
    if (result == 0 && records_.contains(cardId)) {
        records_[cardId].userCardId = userCardId;
        cards_.insert(cardId, info(records_.value(cardId)));
    }
    return result;
}
