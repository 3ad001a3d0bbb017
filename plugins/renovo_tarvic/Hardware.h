#pragma once

#include "interfaces/BrowserHardwareIF.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"

#include <QString>

#include <cstdint>
#include <memory>

class FirmwareImageList;
struct FirmwareSlotList;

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
    // A new page (TarvicWidget) without parent (the argument is not used), wired to this object
    // and showing the container's images and the slot table; the caller owns it. This object keeps
    // a guarded pointer to the page last made: the parent of its firmware operations' message
    // boxes and where they read the target slot and the user card id.
    QWidget* createWidget(QWidget* parent) override;

    // Loads a ".fwf" container into the firmware container object: the application property
    // "Firmwarefile", the firmware path and newFirmwarePath follow `path` whatever the outcome;
    // the images of the container before are gone; firmwareFileValid tells whether the container
    // was read. Only a regular file is opened, without waiting ("could not open Firmware file!",
    // the path and the reason, for a pipe, device, folder or unreadable file); a file above
    // iFirmware::kMaxImageBytes is refused unread. Each failure is logged: the user chose the file.
    // So is a container that lists no image ("Firmware file holds no image!", a warning): valid,
    // but nothing can be written from it.
    void loadFirmwareFile(const QString& path);
    // As loadFirmwareFile, for the container "Firmwarefile" names loaded again (a new card object,
    // a page refresh): a failure already logged for that file is not logged again.
    void reloadFirmwareFile(const QString& path);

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
    // Writes the container's current image: on a PMC II or USB card into the slot chosen on the
    // page (after the version and device type gates and the user's confirmation), on any other
    // card as its whole firmware. Writing the slot the card starts from asks once more, naming
    // what a cancel or failure does and another slot to activate first. The wrapper's modal
    // progress dialog runs over the page meanwhile; afterwards the card and its slot table are
    // re-read and the table's views told.
    // FirmwareFileInvalid (2) for an image below the card type's minimum or without data,
    // FirmwareAborted (7) for a device type that does not fit, an answer No, or a card with slots
    // without a page; else the wrapper's result. Each outcome is logged.
    firmwareReturn writeFirmware() override;
    // Selects the slot marked in the slot table as the one the card starts from, then re-reads
    // the card's slots (the mark stays).
    void activateImage();
    // Erases the slot chosen on the page after the user's confirmation (twice for the slot the
    // card starts from), then re-reads the card and its slot table.
    void deleteImage();
    // Writes the id typed on the page as the card's user card id and shows it.
    void setUserCardID();

private:
    void load(const QString& path, bool userChose);
    bool readFirmwareFile(const QString& path, bool userChose);
    // Logs `line` about the firmware file (type 3 error, 2 warning) unless it was told already and
    // the user did not choose the file anew.
    void reportFirmwareFile(const QString& line, bool userChose, int type = 3);
    void noteRunningAndStartSlots(FirmwareSlotList& slotList);
    bool confirmGuardedSlot(const FirmwareSlotList& slotList, int target, bool deletion);
    int targetSlot() const;
    void refreshAfterFlashing();
    void logOutcome(int result, bool deletion);

    struct Private;
    std::unique_ptr<Private> d;
};
