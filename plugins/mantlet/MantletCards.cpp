// The wrapper's own card operations: card maps, lookups, error texts, termination, bit rate and
// the version check. They reach the card API through the forwarding operations only, and the
// check of the card families, which has no forwarding operation, through its entry point.
#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/MantletForward.h"

#include <cstring>
#include <mutex>

namespace {

// The card API's codes, answered bare (not composed into an error value) by the lookups and
// setFRBaudRate.
constexpr tvErrorValue kUnknownCard = 111;
constexpr tvErrorValue kInvalidParameter = 102;

constexpr uint32_t kCodeMask = 0xFFFF;
// The channels of a controller: A, B, and both at once.
constexpr int32_t kChannelA = 1;
constexpr int32_t kChannelB = 2;
constexpr int32_t kBothChannels = 3;

constexpr uint32_t kBusFlexRay = 0;
constexpr uint32_t kBusCan = 1;

// The E-Ray's PRTC1 register, whose bits 14-15 select the bit rate.
constexpr uint32_t kPrtc1 = 0x90;

// Enumerates the cards and copies the first, in ascending card id, that `match` accepts into info:
// 0, kUnknownCard when none does (info untouched), or the enumeration's error.
template <class Match>
tvErrorValue firstCard(iMantlet::MantletIF& wrapper, TarvicInfo& info, Match match)
{
    iMantlet::CardMap cards;
    if (const tvErrorValue result = wrapper.getEnumTarvics(cards); result != 0)
        return result;
    for (const TarvicInfo& card : std::as_const(cards)) {
        if (match(card)) {
            info = card;
            return 0;
        }
    }
    return kUnknownCard;
}

} // namespace

template <class Record>
tvErrorValue Mantlet::takeList(Record* list, int32_t kind, iMantlet::CardMap& cards)
{
    // A library without cards may answer an empty list: nothing to enter, nothing to release.
    if (list == nullptr)
        return 0;
    for (const Record* record = list; record != nullptr; record = record->Next)
        cards.insert(record->CardId, TarvicInfo(record));
    return tvFreeMemory(kind, list);
}

tvErrorValue Mantlet::getEnumTarvics(iMantlet::CardMap& cards)
{
    // Older generations only when the newer function is missing; any other error is the answer.
    tvErrorValue result = getEnumTarvicsV3(cards, true);
    if (result == mantlet::kNotImplemented)
        result = getEnumTarvicsV2(cards);
    if (result == mantlet::kNotImplemented)
        result = getEnumTarvicsV1(cards);
    if (result == 0)
        noteUnreachableFamilies();
    return result;
}

void Mantlet::noteUnreachableFamilies()
{
    // The cards of a family the card API cannot reach are missing from the list, and the card API
    // says why only on standard error: its reason becomes the last error, for the card plug-ins
    // to show after they listed the cards, once for each reason in a row.
    const tvErrorValue outage = mantlet::forward(entries_.tvbCheckCardFamilies);
    const QString why = outage == 0 || outage == mantlet::kNotImplemented ? QString() : getErrorText(outage);
    std::lock_guard lock(errorLock_);
    if (why == reportedOutage_)
        return;
    reportedOutage_ = why;
    if (!why.isEmpty())
        lastError_ = why;
}

tvErrorValue Mantlet::getEnumTarvicsV1(iMantlet::CardMap& cards)
{
    tvCardInfoV2* list = nullptr;
    if (const tvErrorValue result = tvbGetEnumTarvics(&list); result != 0)
        return result;
    return takeList(list, tvMemoryCardInfoV2List, cards);
}

tvErrorValue Mantlet::getEnumTarvicsV2(iMantlet::CardMap& cards)
{
    tvCardInfoV3* list = nullptr;
    if (const tvErrorValue result = tvbGetEnumTarvicsV2(&list); result != 0)
        return result;
    takeList(list, tvMemoryCardInfoV3List, cards);
    return 0;
}

tvErrorValue Mantlet::getEnumTarvicsV3(iMantlet::CardMap& cards, bool includeOpened)
{
    tvCardInfo* list = nullptr;
    if (const tvErrorValue result = tvbGetEnumTarvicsV3(&list, includeOpened); result != 0)
        return result;
    takeList(list, tvMemoryCardInfoList, cards);
    return 0;
}

tvErrorValue Mantlet::refreshInfo(TarvicInfo& info)
{
    return getInfoByIdentifier(info, info.getIdentifier());
}

tvErrorValue Mantlet::getInfoByCardId(TarvicInfo& info, uint32_t cardId)
{
    info.clear();
    return firstCard(*this, info, [&](const TarvicInfo& card) { return card.getCardId() == cardId; });
}

tvErrorValue Mantlet::getInfoBySerialNumber(TarvicInfo& info, uint64_t serialNumber)
{
    info.clear();
    // Of two cards with one serial number the lower card id answers.
    return firstCard(*this, info, [&](const TarvicInfo& card) { return card.getSerialNumber() == serialNumber; });
}

tvErrorValue Mantlet::getInfoByIdentifier(TarvicInfo& info, const QString& identifier)
{
    const tvErrorValue result =
        firstCard(*this, info, [&](const TarvicInfo& card) { return card.getIdentifier() == identifier; });
    if (result == kUnknownCard)
        info = TarvicInfo();
    return result;
}

tvErrorValue Mantlet::findInfoByIdentifier(tvCardInfo* record, const QString& identifier)
{
    if (record != nullptr)
        std::memset(record, 0, sizeof(*record));
    tvCardInfo* list = nullptr;
    if (const tvErrorValue result = tvbGetEnumTarvicsV3(&list, true); result != 0)
        return result;
    tvErrorValue result = kUnknownCard;
    for (const tvCardInfo* card = list; card != nullptr; card = card->Next) {
        if (TarvicInfo(card).getIdentifier() != identifier)
            continue;
        if (record != nullptr) {
            *record = *card;
            // They point into the list released below.
            record->CcInfo = nullptr;
            record->Next = nullptr;
        }
        result = 0;
        break;
    }
    if (list != nullptr)
        tvFreeMemory(tvMemoryCardInfoList, list);
    return result;
}

tvErrorValue Mantlet::getInfo(TarvicInfo& info, tvHandle handle)
{
    tvCardInfo* record = nullptr;
    if (const tvErrorValue result = tvbGetInfoTarvic(handle, &record); result != 0)
        return result;
    if (record != nullptr) {
        info.fromApiInfoV3(*record);
        tvFreeMemory(tvMemoryCardInfoList, record);
    }
    return 0;
}

tvErrorValue Mantlet::getInfoByHandle(tvHandle handle, TarvicInfo& info)
{
    return getInfo(info, handle);
}

QString Mantlet::getErrorText(tvErrorValue error)
{
    char* text = nullptr;
    if (tvGetErrorText(error, &text) != 0)
        return QString();
    const QString converted = QString::fromLatin1(text);
    if (tvFreeMemory(tvMemoryBlockArray, text) != 0)
        return QString();
    return converted;
}

template <class PerController, class PerChannel>
tvErrorValue Mantlet::termination(tvHandle handle, uint32_t busType, uint32_t ccIndex, PerController perController,
                                  PerChannel perChannel)
{
    tvErrorValue result = perController(kBothChannels);
    if ((result & kCodeMask) != mantlet::kNotImplementedCode)
        return result;
    // The per-channel call counts every termination channel of the card from 1: the FlexRay
    // controllers' channels A and B first, then one per CAN controller.
    switch (busType) {
    case kBusFlexRay:
        result = perChannel(2 * ccIndex + 1, kBusFlexRay);
        if (result == 0)
            result = perChannel(2 * ccIndex + 2, kBusFlexRay);
        return result;
    case kBusCan: {
        TarvicInfo info;
        if (const tvErrorValue found = getInfo(info, handle); found != 0)
            return found;
        return perChannel(ccIndex + 2 * info.getFlexRayCcCountHw() + 1, kBusCan);
    }
    default:
        return 0;
    }
}

tvErrorValue Mantlet::setTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, bool on)
{
    return termination(
        handle, busType, ccIndex,
        [&](int32_t channel) { return tvbSetBusTerminationCc(handle, busType, ccIndex, channel, on); },
        [&](uint32_t index, uint32_t bus) { return tvbSetBusTermination(handle, index, bus, on); });
}

tvErrorValue Mantlet::getTermination(tvHandle handle, uint32_t busType, uint32_t ccIndex, uint8_t* state)
{
    // Both FlexRay channels are read into the one state: after success it is channel B's. The card
    // API reads one FlexRay channel at a time (a PMC-family card refuses both at once with 102, so
    // asking for both could never read anything); a CAN controller has one termination.
    return termination(
        handle, busType, ccIndex,
        [&](int32_t channel) {
            if (busType != kBusFlexRay)
                return tvbGetBusTerminationCc(handle, busType, ccIndex, channel, state);
            tvErrorValue result = tvbGetBusTerminationCc(handle, busType, ccIndex, kChannelA, state);
            if (result == 0)
                result = tvbGetBusTerminationCc(handle, busType, ccIndex, kChannelB, state);
            return result;
        },
        [&](uint32_t index, uint32_t bus) { return tvbGetBusTermination(handle, index, bus, state); });
}

tvErrorValue Mantlet::setFRBaudRate(tvHandle handle, uint32_t cc, int rateCode)
{
    uint32_t prtc1 = 0;
    switch (rateCode) {
    case tvFRBaudRate2M5:
        prtc1 = 0x8000;
        break;
    case tvFRBaudRate5M:
        prtc1 = 0x4000;
        break;
    case tvFRBaudRate10M:
        prtc1 = 0x0000;
        break;
    default:
        return kInvalidParameter;
    }
    // The whole register is written: its other fields go back to 0.
    return tvbFRSetCcRegister(handle, cc, kPrtc1, prtc1);
}

tvErrorValue Mantlet::checkVersionByCardId(uint32_t cardId)
{
    tvHandle handle = nullptr;
    if (const tvErrorValue result = tvbOpen(&handle, cardId); result != 0)
        return result;
    const tvErrorValue check = tvbCheckVersion(handle);
    const tvErrorValue close = tvbClose(handle);
    return check != 0 ? check : close;
}
