#pragma once

#include "interfaces/BrowserHardwareIF.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"

#include <QString>

#include <cstdint>
#include <memory>

class FirmwareImageList;

// One Tarvic card in the update program's hardware list: its information record, the firmware
// container object holding the images of the loaded ".fwf" file, the card's firmware slot table,
// the path of the loaded container and the page last made for it. It reaches the card only
// through the card API wrapper and the firmware factory the root bound (PluginState).
//
// Every member is used in the GUI thread only.
class Hardware : public iUpdaterHardware::BrowserHardwareIF {
    Q_OBJECT

public:
    // Makes the card's firmware container object (a child of this object), loads the container
    // named by the application property "Firmwarefile", takes developer mode from the property
    // "Developermode" (1: the container object edits, for the object's whole life) and reads the
    // card once (update()).
    Hardware(const TarvicInfo& information, QObject* parent);
    ~Hardware() override;

    // All read the information held; none touches the card.
    quint64 getSerialNumber() override;
    int getDeviceType() override;
    // Dotted; "---" when all parts are 0 or all are 255.
    QString getFirmwareVersion() override;
    // The device type's display name ("Tarvic PMCII").
    QString getDeviceTypeName() override;
    // The display name and the decimal serial number ("Tarvic PMCII 880001").
    QString getHardwareName() override;
    // A new page without parent (the argument is not used); the caller owns it. This object keeps
    // a guarded pointer to the page last made: the parent of its firmware operations' message
    // boxes. For now the page shows the card's name.
    QWidget* createWidget(QWidget* parent) override;

    // Loads a ".fwf" container into the firmware container object: the application property
    // "Firmwarefile", the firmware path and newFirmwarePath follow `path` whatever the outcome;
    // the images of the container before are gone; firmwareFileValid tells whether the container
    // was read. A file above iFirmware::kMaxImageBytes is refused unread.
    void loadFirmwareFile(const QString& path);

    // What the page reads and acts on.
    TarvicInfo& getCardInfo();
    FirmwareImageList& getSlotTable();
    bool isDeveloperMode() const;
    uint32_t getCardId() const;
    QString getFirmwarePath() const;
    // The page last made by createWidget; null before the first and once the host deleted it.
    QWidget* getPage() const;

    // Why the last container load or card refresh failed (a load or a refresh that worked
    // empties it).
    QString errorString() const;

signals:
    void newFirmwarePath(QString path);
    void firmwareFileValid(bool valid);

public slots:
    // Re-reads the card information (open, read, close; a card that does not open keeps what was
    // known) and, on cards with slots (PMC II, USB), refills the slot table without announcing it.
    void update();
    // Not written yet: FirmwareNotSupported, nothing touched.
    firmwareReturn writeFirmware() override;

private:
    bool readFirmwareFile(const QString& path);

    struct Private;
    std::unique_ptr<Private> d;
};
