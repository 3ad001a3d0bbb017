/*
 * Turns the card API's three generations of card records into one common description, and writes
 * and reads the text that identifies a card. The constructors pick the fill function by record
 * type: the two older generations meet in fromApiInfo, the full record has its own path. Either
 * path may walk the controller list through countController, which adds to the counts, so both
 * zero the FlexRay and CAN counts beforehand. The library version is set before the counts are
 * settled, because it decides where they come from.
 */
#include "plugins/mantlet/cardinfo/TarvicInfo.h"

#include <QRegularExpression>

namespace {

VersionParts partsOf(const uint32_t (&version)[4])
{
    return {version[0], version[1], version[2], version[3]};
}

constexpr uint32_t kKindFlexRay = 2;
constexpr uint32_t kKindCan = 3;

} // namespace

TarvicInfo::TarvicInfo(const tvCardInfoV2* record)
{
    // The members start from their default initialisers, so a null record needs no call of
    // clear().
    if (record != nullptr)
        fromApiInfoV1(*record);
}

TarvicInfo::TarvicInfo(const tvCardInfoV3* record)
{
    if (record != nullptr)
        fromApiInfoV2(*record);
}

TarvicInfo::TarvicInfo(const tvCardInfo* record)
{
    if (record != nullptr)
        fromApiInfoV3(*record);
}

TarvicInfo::~TarvicInfo() = default;

void TarvicInfo::clear()
{
    cardId_ = 0;
    userCardId_ = 0;
    serialNumber_ = 0;
    opened_ = false;
    flexRayCcCount_ = 0;
    selfSyncCcCount_ = 0;
    canCcCount_ = 0;
    flexRayCcCountHw_ = 0;
    canCcCountHw_ = 0;
    // A version member added to the class has to join this list, or clear() would leave its old
    // value standing.
    for (VersionNumber* version :
         {&libraryVersion_, &driverVersion_, &firmwareVersion_, &hardwareVersion_, &flexRayProtocolVersion_,
          &flexRayCcVersion_, &busGuardianVersion_, &canProtocolVersion_, &canCcVersion_})
        version->clear();
}

void TarvicInfo::fromApiInfoV1(const tvCardInfoV2& record)
{
    cardId_ = record.CardId;
    opened_ = false;
    fromApiInfo(record);
}

void TarvicInfo::fromApiInfoV2(const tvCardInfoV3& record)
{
    cardId_ = record.CardId;
    // Any set bit means opened here, while the full record tests bit 0 alone: flags of 2 give
    // opened in this generation and not opened in fromApiInfoV3.
    opened_ = record.Flags != 0;
    fromApiInfo(record);
}

template <class OlderRecord>
void TarvicInfo::fromApiInfo(const OlderRecord& record)
{
    // countController adds to the counts and sets versions just for the kinds it meets, so what an
    // earlier fill left has to go first.
    flexRayCcCount_ = 0;
    selfSyncCcCount_ = 0;
    canCcCount_ = 0;
    flexRayProtocolVersion_.clear();
    flexRayCcVersion_.clear();
    canProtocolVersion_.clear();
    canCcVersion_.clear();

    deviceId_.setType(static_cast<int>(record.CardType));
    libraryVersion_ = partsOf(record.LibraryVersion);
    driverVersion_ = partsOf(record.DriverVersion);
    firmwareVersion_ = partsOf(record.FirmwareVersion);
    hardwareVersion_ = partsOf(record.HardwareVersion);

    // Libraries before 4.0 filled no controller records: the card type tells the counts.
    if (libraryVersion_ < VersionNumber(4, 0, 0, 0)) {
        // Needs the device id set above. In this branch device 7 gets two FlexRay controllers and
        // no self-synchronisation controller, other devices one of each; the CAN count stays 0.
        const bool pmc = deviceId_ == 7;
        flexRayCcCount_ = pmc ? 2 : 1;
        selfSyncCcCount_ = pmc ? 0 : 1;
        flexRayProtocolVersion_ = partsOf(record.FlexRayProtocolVersion);
    } else {
        for (const tvCcInfo* controller = record.CcInfo; controller != nullptr; controller = controller->Next)
            countController(*controller);
    }

    busGuardianVersion_.clear();
    serialNumber_ = record.SerialNumber;
    userCardId_ = 0;
    flexRayCcCountHw_ = 0;
    canCcCountHw_ = 0;
}

// The template's body is in this file and the header declares these two instances extern, so
// another record type needs a line in both places to link.
template void TarvicInfo::fromApiInfo<tvCardInfoV2>(const tvCardInfoV2&);
template void TarvicInfo::fromApiInfo<tvCardInfoV3>(const tvCardInfoV3&);

void TarvicInfo::fromApiInfoV3(const tvCardInfo& record)
{
    cardId_ = record.CardId;
    userCardId_ = record.UserCardId;
    opened_ = (record.Flags & 1u) != 0;
    libraryVersion_ = partsOf(record.LibraryVersion);
    driverVersion_ = partsOf(record.DriverVersion);

    serialNumber_ = record.SerialNumber;
    deviceId_.setType(static_cast<int>(record.CardType));
    firmwareVersion_ = partsOf(record.FirmwareVersion);
    hardwareVersion_ = partsOf(record.HardwareVersion);
    flexRayCcCountHw_ = record.NumFlexRay;
    canCcCountHw_ = record.NumCan;

    flexRayProtocolVersion_.clear();
    flexRayCcVersion_.clear();
    canProtocolVersion_.clear();
    canCcVersion_.clear();
    ccVersions_.clear();
    flexRayCcCount_ = 0;
    canCcCount_ = 0;

    // Two FlexRay records and one CAN record give counts of 2 and 1, with the FlexRay versions
    // taken from the second record. Records of other kinds are not counted but still get an
    // element in ccVersions_.
    for (const tvCcInfo* controller = record.CcInfo; controller != nullptr; controller = controller->Next) {
        countController(*controller);
        ccVersions_.append(VersionCC(*controller));
    }

    // Libraries after 6.1 report the usable counts themselves; the comparison is the part-wise one
    // of VersionNumber, so 7.0.0.0 does not count as newer than 6.1.0.0.
    if (libraryVersion_ > VersionNumber(6, 1, 0, 0)) {
        // The record's own counts replace the tally of the loop, while the versions found there
        // stay.
        flexRayCcCount_ = record.NumFlexRayOffered;
        canCcCount_ = record.NumCanOffered;
        selfSyncCcCount_ = record.SelfSyncOffered;
    } else if (flexRayCcCountHw_ == 1 && libraryVersion_ > VersionNumber(5, 0, 0, 0)) {
        // A card with one FlexRay controller also has the self-synchronisation controller.
        selfSyncCcCount_ = 1;
    }

    busGuardianVersion_.clear();
}

void TarvicInfo::countController(const tvCcInfo& controller)
{
    if (controller.Kind == kKindFlexRay) {
        ++flexRayCcCount_;
        flexRayProtocolVersion_ = partsOf(controller.ProtocolVersion);
        flexRayCcVersion_ = partsOf(controller.CcVersion);
    } else if (controller.Kind == kKindCan) {
        ++canCcCount_;
        canProtocolVersion_ = partsOf(controller.ProtocolVersion);
        canCcVersion_ = partsOf(controller.CcVersion);
    }
}

QString TarvicInfo::getIdentifier() const
{
    return QStringLiteral("%1 %2").arg(deviceId_.getName(DeviceId::Display)).arg(serialNumber_);
}

void TarvicInfo::setIdentifier(const QString& text)
{
    deviceId_.fromString(text);
    // The lower limit of four passes over short digit runs: in "X2 1234" the 2 is skipped and 1234
    // is taken.
    static const QRegularExpression digits(QStringLiteral("([0-9]{4,20})"));
    const QRegularExpressionMatch match = digits.match(text);
    if (!match.hasMatch())
        return;
    bool ok = false;
    // Twenty digits can exceed the signed 64-bit maximum of 9223372036854775807; ok is then false
    // and the serial number becomes 0.
    const qlonglong number = match.captured(1).toLongLong(&ok);
    serialNumber_ = ok ? static_cast<uint64_t>(number) : 0;
}

QString TarvicInfo::toText() const
{
    QString text = getIdentifier() + QStringLiteral("\n\n");
    // Padded to at least four digits: 57 becomes S0057, 12345 stays S12345.
    text += QStringLiteral("S%1\n").arg(serialNumber_, 4, 10, QLatin1Char('0'));
    text += QStringLiteral("Firmware\t\t: ") + firmwareVersion_.toString(VersionNumber::Dotted) + QLatin1Char('\n');
    text += QStringLiteral("Driver\t\t: ") + driverVersion_.toString(VersionNumber::Dotted) + QLatin1Char('\n');
    text += QStringLiteral("ApiDll\t\t: ") + libraryVersion_.toString(VersionNumber::Dotted) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    text += QStringLiteral("FlexRay CCs\t\t: %1\n").arg(flexRayCcCount_);
    // Libraries from 6.2 on report self-synchronisation controllers.
    if (libraryVersion_.toUInt() > 0x0601FFFFu)
        text += QStringLiteral("FlexRay SelfSync CCs\t: %1\n").arg(selfSyncCcCount_);
    if (flexRayCcCount_ != 0)
        text += QStringLiteral(" -Protocol\t\t: ") + flexRayProtocolVersion_.toString(VersionNumber::Dotted)
              + QLatin1Char('\n');
    text += QStringLiteral("CAN CCs\t\t: %1\n").arg(canCcCount_);
    if (canCcCount_ != 0)
        text += QStringLiteral(" -Protocol\t\t: ") + canProtocolVersion_.toString(VersionNumber::Dotted)
              + QLatin1Char('\n');
    return text;
}
