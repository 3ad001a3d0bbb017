#pragma once

#include "addonry/version/VersionNumber.h"
#include "cardapi/api/tvBase.h"
#include "plugins/mantlet/cardinfo/DeviceId.h"
#include "plugins/mantlet/cardinfo/VersionCC.h"

#include <QList>
#include <QString>

#include <cstdint>

// One card as the card API enumerated it: what the card plug-ins keep in their card maps, show,
// and find again by its identifier text ("Tarvic PMCII 1234": display name and serial number).
//
// Filled from the three generations of the card API's records, whose differences it evens out:
// depending on the library's version the controller counts come from fixed rules, from the
// controller records or from the count fields of the record. The card API names the records
//   tvCardInfoV2: the first generation (tvbGetEnumTarvics),
//   tvCardInfoV3: the second generation (tvbGetEnumTarvicsV2),
//   tvCardInfo:   the full record (tvbGetEnumTarvicsV3, tvbGetInfoTarvic),
// and the fill functions are named after the generation.
//
// Every fill overwrites the fields it names and leaves the others: clear a record before reusing
// it, or use a new one.
class TarvicInfo {
public:
    TarvicInfo() = default;
    // Cleared, then filled from the record; a null pointer leaves the record cleared.
    explicit TarvicInfo(const tvCardInfoV2* record);
    explicit TarvicInfo(const tvCardInfoV3* record);
    explicit TarvicInfo(const tvCardInfo* record);
    TarvicInfo(const TarvicInfo&) = default;
    TarvicInfo& operator=(const TarvicInfo&) = default;
    virtual ~TarvicInfo();

    // Numbers and versions to 0; the device id and the controller list stay.
    void clear();

    // First generation: card id, not opened, then the common part.
    void fromApiInfoV1(const tvCardInfoV2& record);
    // Second generation: card id, opened from its flags, then the common part.
    void fromApiInfoV2(const tvCardInfoV3& record);
    // The part both older generations share (everything but the card id and the flags).
    template <class OlderRecord>
    void fromApiInfo(const OlderRecord& record);
    // The full record, with its controller list.
    void fromApiInfoV3(const tvCardInfo& record);

    // "%1 %2": the device's display name and the serial number in decimal.
    QString getIdentifier() const;
    // The device id from the first device name in the text; the serial number from its first run
    // of 4 to 20 digits (unchanged when there is none, 0 when it does not fit).
    void setIdentifier(const QString& text);
    // The multi-line description of the card.
    QString toText() const;

    DeviceId getDeviceId() const { return deviceId_; }
    uint32_t getCardId() const { return cardId_; }
    uint32_t getUserCardId() const { return userCardId_; }
    bool isOpened() const { return opened_; }
    uint64_t getSerialNumber() const { return serialNumber_; }

    uint32_t getFlexRayCcCount() const { return flexRayCcCount_; }
    uint32_t getSelfSyncCcCount() const { return selfSyncCcCount_; }
    uint32_t getCanCcCount() const { return canCcCount_; }
    uint32_t getFlexRayCcCountHw() const { return flexRayCcCountHw_; }
    uint32_t getCanCcCountHw() const { return canCcCountHw_; }

    // The card API library's version as the library reports it.
    VersionNumber getApiDllVersion() const { return libraryVersion_; }
    VersionNumber getDriverVersion() const { return driverVersion_; }
    VersionNumber getFirmwareVersion() const { return firmwareVersion_; }
    VersionNumber getHardwareVersion() const { return hardwareVersion_; }
    // Of the last FlexRay controller listed.
    VersionNumber getFlexRayProtocolVersion() const { return flexRayProtocolVersion_; }
    VersionNumber getFlexRayCcVersion() const { return flexRayCcVersion_; }
    // No record carries it: always 0.0.0.0.
    VersionNumber getBusGuardianVersion() const { return busGuardianVersion_; }
    // Of the last CAN controller listed.
    VersionNumber getCanProtocolVersion() const { return canProtocolVersion_; }
    VersionNumber getCanCcVersion() const { return canCcVersion_; }

    // One element per controller record of the full record, in list order.
    QList<VersionCC> getCcVersions() const { return ccVersions_; }

private:
    // Counts and versions of one controller record (kind 2 FlexRay, kind 3 CAN; others passed over).
    void countController(const tvCcInfo& controller);

    uint32_t cardId_ = 0;
    uint32_t userCardId_ = 0;
    uint64_t serialNumber_ = 0;
    DeviceId deviceId_;
    bool opened_ = false;
    VersionNumber libraryVersion_;
    VersionNumber driverVersion_;
    VersionNumber firmwareVersion_;
    VersionNumber hardwareVersion_;
    uint32_t flexRayCcCountHw_ = 0;
    uint32_t flexRayCcCount_ = 0;
    uint32_t selfSyncCcCount_ = 0;
    VersionNumber flexRayProtocolVersion_;
    VersionNumber flexRayCcVersion_;
    VersionNumber busGuardianVersion_;
    uint32_t canCcCountHw_ = 0;
    uint32_t canCcCount_ = 0;
    VersionNumber canProtocolVersion_;
    VersionNumber canCcVersion_;
    QList<VersionCC> ccVersions_;
};

extern template void TarvicInfo::fromApiInfo<tvCardInfoV2>(const tvCardInfoV2&);
extern template void TarvicInfo::fromApiInfo<tvCardInfoV3>(const tvCardInfoV3&);
