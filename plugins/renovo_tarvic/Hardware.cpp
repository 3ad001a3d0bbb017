#include "plugins/renovo_tarvic/Hardware.h"

#include "interfaces/FirmwareIF.h"
#include "interfaces/FirmwareSlotList.h"
#include "interfaces/MantletIF.h"
#include "interfaces/ProgramEnd.h"
#include "plugins/renovo_tarvic/CardPrompter.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/PluginState.h"
#include "plugins/renovo_tarvic/RenovoTarvicLogging.h"
#include "plugins/renovo_tarvic/TarvicWidget.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The application properties the update program and its plug-ins share.
const char* const kFirmwareFile = "Firmwarefile";
const char* const kDevelopermode = "Developermode";

// The card types with firmware slots.
constexpr int kPmcII = 9;
constexpr int kUsb = 14;
// The two Cardbus cards take each other's images.
constexpr int kVorudarII = 5;
constexpr int kVorudarIISE = 8;

// The lowest image versions the cards with slots take: an image must lie above them.
constexpr uint kPmcIIFirstVersion = 0x05010000;
constexpr uint kUsbFirstVersion = 0x06010000;

// The card API's code of a card another program holds open.
constexpr uint32_t kCardAlreadyOpen = 110;

const QString kRenovo = QStringLiteral("Renovo");
const QString kReadThis = QStringLiteral("WARNING, take a few seconds to read the following information");
const QString kWholeUpdate = QStringLiteral(
    "1. The next process will update your firmware, this operation can take few minutes. Once the update process "
    "started you may not abort the operation.\n\n"
    "2. If something wrong happened while the update was processing, or if a failure message appeared,  DO NOT "
    "UNPLUG THE TARVIC OF YOUR COMPUTER AND TRY TO UPDATE THE FIRMWARE AGAIN.\n\n"
    "3. If you unplug the tarvic while the update has not been completed, the tarvic will not be recognized by your "
    "computer anymore and a further update will not be possible.\n\n\n"
    "Proceed with the firmware update now?");
const QString kSlotUpdateAborted = QStringLiteral("Firmware slot update aborted");
const QString kSlotDeletionAborted = QStringLiteral("Firmware slot deletion aborted");
const QString kUpdateAborted = QStringLiteral("Firmwareupdate aborted");

// What the outcome lines say of each firmwareReturn, after "Error during Firmwareupdate - " or
// "Error during Firmware slot deletion - ".
const char* const kOutcomes[] = {nullptr,
                                 "File not found",
                                 "Invalid firmware file",
                                 "Reset firmware failed",
                                 "Write firmware failed",
                                 "Check of firmware failed",
                                 "Could not open Tarvic",
                                 "Aborted by user",
                                 "Function not supported by the driver"};

QVariant applicationProperty(const char* name)
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr ? application->property(name) : QVariant();
}

void setApplicationProperty(const char* name, const QVariant& value)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->setProperty(name, value);
}

constexpr uint32_t kActivated = 0x1;

bool activated(const FirmwareSlotInfo& slot)
{
    return (slot.Flags & kActivated) != 0;
}

// The slot whose activated bit is set, or -1.
int activatedSlot(const FirmwareSlotList& slotList)
{
    for (qsizetype slot = 0; slot < slotList.images.size(); ++slot)
        if (activated(slotList.images.at(slot)))
            return int(slot);
    return -1;
}

// What a write or delete of a slot would take from the card: the image it runs, the image it
// starts from at its next start, or both.
struct SlotRole {
    bool runs = false;
    bool startsFrom = false;
};

// The plain question put before a write or delete of a slot that holds the image the card starts
// from or runs: what the operation does to it and, for the image it starts from where the card
// holds an image in another user slot, which one to activate first (the activation reaches user
// slots only); for an image it only runs, which slot it starts from after `restart`.
QString guardedSlotQuestion(const FirmwareSlotList& slotList, int slot, const SlotRole& role, int startSlot,
                            const QString& restart, bool deletion)
{
    const QString question =
        (deletion ? QStringLiteral("Delete slot %1 anyway?") : QStringLiteral("Update slot %1 anyway?")).arg(slot);
    if (!role.startsFrom)
        return QStringLiteral("Slot %1 holds the image the Tarvic runs now; it starts from slot %2 after %3.\n\n%4")
            .arg(slot)
            .arg(startSlot)
            .arg(restart, question);
    QString text = QStringLiteral("Slot %1 holds the image the Tarvic starts from. ").arg(slot)
                 + (deletion ? QStringLiteral("Deleting it leaves the Tarvic without the image it starts from.")
                             : QStringLiteral("The update erases it first: if the update is cancelled or fails, the "
                                              "Tarvic is left without the image it starts from."));
    for (qsizetype other = 1; other < slotList.occupied.size(); ++other) {
        if (other != slot && slotList.occupied.at(other)) {
            text += QStringLiteral("\n\nActivate another slot first: slot %1 holds an image.").arg(other);
            break;
        }
    }
    return text + QStringLiteral("\n\n") + question;
}

// Opens `path` for reading when it names a regular file; else the reason. The open itself never
// waits: a pipe named by Renovo.cfg or chosen in the file dialog would wait for a writer for ever,
// and a device could wait for its line. What the path names is asked of the open descriptor, so
// a file swapped for a pipe after a look at the name is refused too.
QString openRegularFile(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return QStringLiteral("not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

} // namespace

struct Hardware::Private {
    iFirmware::FirmwareIF* firmware = nullptr; // a child of the card object
    TarvicInfo info;
    QString firmwarePath;
    QPointer<TarvicWidget> page; // owned by the host
    FirmwareImageList slotTable;
    bool developerMode = false;
    QString error;
    // What the last refresh's open of the card answered.
    tvErrorValue lastOpen = 0;
    // The slots whose image the card runs, as far as the last refresh tells (see update()).
    QList<int> runningSlots;
    // The image count the firmware object last reported; -1 before it reported one.
    int imageCount = -1;

    bool hasSlots() const
    {
        const int type = info.getDeviceId().getType();
        return type == kPmcII || type == kUsb;
    }
    // The PMC II card's slot records mark the slot it starts from at its next start (its
    // selection); the USB card's mark the slot it runs, and it starts from what was activated
    // only once it is plugged in again.
    bool reportsStartSlot() const { return info.getDeviceId().getType() == kPmcII; }
    // What a write or delete of `slot` would take from the card; an empty slot holds nothing.
    SlotRole roleOf(const FirmwareSlotList& slotList, int slot) const
    {
        SlotRole role;
        if (slot < 0 || slot >= slotList.images.size() || !slotList.occupied.value(slot, false))
            return role;
        role.startsFrom = activated(slotList.images.at(slot));
        role.runs = runningSlots.contains(slot);
        return role;
    }
};

Hardware::Hardware(const TarvicInfo& information, QObject* parent) : d(std::make_unique<Private>())
{
    setParent(parent);
    d->info = information;
    if (iFirmware::FirmwareFactoryIF* factory = PluginState::instance().firmwareFactory)
        d->firmware = factory->createFirmware(this);
    if (d->firmware != nullptr)
        connect(d->firmware, &iFirmware::FirmwareIF::newImageCount, this, [this](int count) { d->imageCount = count; });
    reloadFirmwareFile(applicationProperty(kFirmwareFile).toString());
    if (applicationProperty(kDevelopermode).toInt() == 1) {
        d->developerMode = true;
        if (d->firmware != nullptr)
            d->firmware->setEditEnabled(true);
    }
    update();
}

Hardware::~Hardware() = default;

quint64 Hardware::getSerialNumber()
{
    return d->info.getSerialNumber();
}

int Hardware::getDeviceType()
{
    return d->info.getDeviceId().getType();
}

QString Hardware::getFirmwareVersion()
{
    return d->info.getFirmwareVersion().toString(VersionNumber::Dotted);
}

QString Hardware::getDeviceTypeName()
{
    return d->info.getDeviceId().getName(DeviceId::Display);
}

QString Hardware::getHardwareName()
{
    return d->info.getIdentifier();
}

QWidget* Hardware::createWidget(QWidget* /*parent*/)
{
    d->firmwarePath = applicationProperty(kFirmwareFile).toString();
    auto* page = new TarvicWidget(this, nullptr);
    d->page = page;
    if (d->firmware != nullptr)
        page->addImageWidget(d->firmware->createImageWidget(page));
    page->setFirmwarePath(d->firmwarePath);
    page->setSlotTableModel(&d->slotTable);
    connect(page, &TarvicWidget::logMessage, this, &iUpdaterHardware::BrowserHardwareIF::logMessage);
    connect(page, &TarvicWidget::writeFirmware, this, &Hardware::writeFirmware);
    if (d->firmware != nullptr) {
        connect(d->firmware, &iFirmware::FirmwareIF::newImageCount, page, &TarvicWidget::setImageCount);
        d->firmware->update();
    }
    page->update();
    return page;
}

void Hardware::loadFirmwareFile(const QString& path)
{
    load(path, true);
}

void Hardware::reloadFirmwareFile(const QString& path)
{
    load(path, false);
}

void Hardware::load(const QString& path, bool userChose)
{
    setApplicationProperty(kFirmwareFile, path);
    if (d->firmware == nullptr) {
        d->error = QStringLiteral("no firmware container object: the firmware container plug-in is not bound");
        return;
    }
    d->firmwarePath = path;
    emit newFirmwarePath(path);
    d->firmware->clear();
    const bool valid = readFirmwareFile(path, userChose);
    if (valid)
        d->error.clear();
    emit firmwareFileValid(valid);
}

// Reads the container at `path` into the firmware object; false (with the reason kept) when
// there is none, it cannot be read or the firmware object rejects it.
bool Hardware::readFirmwareFile(const QString& path, bool userChose)
{
    if (!QFile::exists(path)) {
        d->error = QString("no firmware file at \"%1\"").arg(path);
        return false;
    }
    QFile file;
    if (const QString refused = openRegularFile(file, path); !refused.isEmpty()) {
        d->error = QString("\"%1\": %2").arg(path, refused);
        reportFirmwareFile(QStringLiteral("could not open Firmware file! ") + d->error, userChose);
        return false;
    }
    d->firmware->selectImage(0);
    // A wrong file chosen or dropped must not exhaust memory: nothing larger than the largest
    // image is a container we could use.
    const qint64 cap = iFirmware::kMaxImageBytes;
    const bool measuredTooLarge = file.size() > cap;
    const QByteArray container = measuredTooLarge ? QByteArray() : file.read(cap + 1);
    if (measuredTooLarge || container.size() > cap) {
        d->error = QString("\"%1\" is larger than %2 bytes").arg(path).arg(cap);
        reportFirmwareFile(QStringLiteral("error on read Firmware file!"), userChose);
        return false;
    }
    d->imageCount = -1;
    if (d->firmware->parseContainer(container) != 0) {
        d->error = QString("\"%1\" is no firmware container").arg(path);
        reportFirmwareFile(QStringLiteral("error on read Firmware file!"), userChose);
        return false;
    }
    // A container that lists no image is a valid one from which nothing can be written: the
    // user is told why the write stays disabled, once, as of a failure.
    if (d->imageCount == 0) {
        reportFirmwareFile(QString("Firmware file holds no image! \"%1\"").arg(path), userChose, 2);
        return true;
    }
    PluginState::instance().firmwareFileReported.clear();
    return true;
}

// The container named by "Firmwarefile" is loaded again by every card object made and every page
// refresh: a failure the user was told of is told again only when the user chose the file anew. A
// card object being made has nobody listening yet, so what it reports tells nobody.
void Hardware::reportFirmwareFile(const QString& line, bool userChose, int type)
{
    QString& reported = PluginState::instance().firmwareFileReported;
    const QString failure = d->firmwarePath + QLatin1Char('\n') + line;
    if (!userChose && failure == reported)
        return;
    if (isSignalConnected(QMetaMethod::fromSignal(&iUpdaterHardware::BrowserHardwareIF::logMessage)))
        reported = failure;
    renovotarvic::report(this, line, type);
}

void Hardware::update()
{
    d->firmwarePath = applicationProperty(kFirmwareFile).toString();
    iMantlet::MantletIF* mantlet = PluginState::instance().mantlet;
    if (mantlet == nullptr) {
        d->error = QStringLiteral("no card API wrapper: the card API wrapper plug-in is not bound");
        return;
    }
    const uint32_t cardId = d->info.getCardId();
    tvHandle handle = nullptr;
    const tvErrorValue opened = mantlet->tvbOpen(&handle, cardId);
    d->lastOpen = opened;
    if (opened == 0) {
        mantlet->getInfo(d->info, handle);
        mantlet->tvbClose(handle);
        d->error.clear();
    } else {
        // A card another program holds keeps what was known of it.
        d->error = QString("card %1 did not open: error 0x%2").arg(cardId).arg(opened, 0, 16);
    }
    if (d->hasSlots()) {
        // The wrapper appends to the lists it is given: a fresh pair on every call. What it read
        // before a failure is shown.
        FirmwareSlotList slotList;
        mantlet->getImageInfo(cardId, slotList);
        noteRunningAndStartSlots(slotList);
        d->slotTable.setImageInfo(slotList);
    }
}

// Which slots the card runs, and the slot table's activated bits made to show the slot it starts
// from. A PMC II card marks its selection, the slot it starts from: the image it runs is the one
// whose version its firmware reports (every such slot counts, as two may hold the same version).
// A USB card marks the slot it runs; the slot activated on it since counts as the one it starts
// from, until it reports that it runs that slot (it was plugged in again).
void Hardware::noteRunningAndStartSlots(FirmwareSlotList& slotList)
{
    d->runningSlots.clear();
    if (d->reportsStartSlot()) {
        const VersionNumber firmware = d->info.getFirmwareVersion();
        for (qsizetype slot = 0; slot < slotList.images.size(); ++slot) {
            const tvFWImageInfo& image = slotList.images.at(slot);
            // The card's version words carry no update part.
            if (slotList.occupied.value(slot, false) && image.Version[0] == firmware.getMajor()
                && image.Version[1] == firmware.getMinor() && image.Version[3] == firmware.getBuild())
                d->runningSlots.append(int(slot));
        }
        return;
    }
    const int running = activatedSlot(slotList);
    if (running >= 0)
        d->runningSlots.append(running);
    QHash<quint64, int>& activatedSlots = PluginState::instance().activatedSlots;
    const auto chosen = activatedSlots.constFind(getSerialNumber());
    if (chosen == activatedSlots.cend())
        return;
    if (*chosen == running || *chosen >= slotList.images.size()) {
        activatedSlots.erase(chosen);
        return;
    }
    for (tvFWImageInfo& image : slotList.images)
        image.Flags &= ~kActivated;
    slotList.images[*chosen].Flags |= kActivated;
}

// The card as it is now, and the slot table's views told of its new contents: a fill alone
// announces nothing, so a page would show the slots as they were before.
void Hardware::refreshAfterFlashing()
{
    update();
    d->slotTable.update();
}

int Hardware::targetSlot() const
{
    if (!d->hasSlots() || d->page == nullptr)
        return 0;
    // The page lists the user slots from 1 on, and the factory slot first in developer mode.
    return d->page->getTargetSlot() + (d->developerMode ? 0 : 1);
}

void Hardware::logOutcome(int result, bool deletion)
{
    if (result < FirmwareOk || result > FirmwareNotSupported)
        return;
    if (result == FirmwareOk) {
        renovotarvic::report(this,
                             deletion ? QStringLiteral("Firmware slot deletion successful")
                                      : QStringLiteral("Firmwareupdate successful"),
                             1);
        return;
    }
    const QString what = deletion ? QStringLiteral("Firmware slot deletion") : QStringLiteral("Firmwareupdate");
    QString line = QStringLiteral("Error during %1 - %2").arg(what, kOutcomes[result]);
    // The refresh after the failed open tells why: the user can close the other program.
    iMantlet::MantletIF* mantlet = PluginState::instance().mantlet;
    if (result == FirmwareOpenFailed && mantlet != nullptr && d->lastOpen != 0
        && mantlet->tvGetErrorCode(d->lastOpen) == kCardAlreadyOpen)
        line += QStringLiteral(": in use by another program");
    renovotarvic::report(this, line, 3);
}

// Asks once more before a write or delete of the slot whose image the card runs or starts from;
// true when it is neither or the user answers Yes. No is the default: Enter pressed through the
// questions before it keeps the image.
bool Hardware::confirmGuardedSlot(const FirmwareSlotList& slotList, int target, bool deletion)
{
    const SlotRole role = d->roleOf(slotList, target);
    if (!role.runs && !role.startsFrom)
        return true;
    const QString restart = getDeviceType() == kUsb ? QStringLiteral("it is plugged in again")
                                                    : QStringLiteral("a complete shut down of the computer");
    return CardPrompter::current().ask(
        d->page, kRenovo,
        guardedSlotQuestion(slotList, target, role, std::max(activatedSlot(slotList), 0), restart, deletion),
        CardPrompter::Default::No);
}

firmwareReturn Hardware::writeFirmware()
{
    const int type = getDeviceType();
    const bool slotted = d->hasSlots();
    // The target slot is read from the page: without one there is nothing the user chose.
    if (slotted && d->page == nullptr) {
        d->error = QStringLiteral("no page to read the target slot from");
        renovotarvic::report(this, kSlotUpdateAborted, 3);
        return FirmwareAborted;
    }
    const int target = targetSlot();
    iFirmware::FirmwareIF* firmware = d->firmware;
    QWidget* page = d->page;
    CardPrompter& prompter = CardPrompter::current();

    if (slotted) {
        const uint version = firmware != nullptr ? firmware->getImageVersion(-1) : 0;
        if (type == kPmcII && version <= kPmcIIFirstVersion) {
            renovotarvic::report(this, QStringLiteral("Tarvic PMC II update requires firmware version S5V2-F or later"),
                                 3);
            return FirmwareFileInvalid;
        }
        if (type == kUsb && version <= kUsbFirstVersion) {
            renovotarvic::report(this, QStringLiteral("Tarvic USB update requires firmware version S6V2-F or later"),
                                 3);
            return FirmwareFileInvalid;
        }
    }

    const int imageType = firmware != nullptr ? firmware->getImageDeviceId(-1) : 0;
    const bool cardbusPair =
        (imageType == kVorudarIISE && type == kVorudarII) || (imageType == kVorudarII && type == kVorudarIISE);
    if (imageType != type && !cardbusPair) {
        const QString cardName = getDeviceTypeName();
        renovotarvic::report(this, QStringLiteral("Firmware file is not intended for '%1'").arg(cardName), 3);
        prompter.tell(page, CardPrompter::Icon::Warning, QStringLiteral("Invalid Device Type"),
                      QStringLiteral("The firmware file is not intended to be used with this hardware.\nYou are trying "
                                     "to use a '%1' firmware file with a '%2' hardware\n")
                          .arg(DeviceId::typeName(imageType, DeviceId::Display), cardName));
        return FirmwareAborted;
    }

    if (!slotted) {
        if (!prompter.ask(page, kReadThis, kWholeUpdate)) {
            renovotarvic::report(this, kUpdateAborted, 3);
            return FirmwareAborted;
        }
    } else {
        FirmwareSlotList slotList;
        const bool slotsKnown = d->slotTable.getImageInfo(slotList);
        if (slotsKnown && target >= 0 && target < slotList.occupied.size() && slotList.occupied.at(target)
            && !prompter.ask(page, kRenovo, QStringLiteral("Firmware slot already occupied.\n\nContinue anyway?"))) {
            renovotarvic::report(this, kSlotUpdateAborted, 3);
            return FirmwareAborted;
        }
        if (target != 0) {
            if (!prompter.ask(page, kRenovo,
                              QStringLiteral("The next process will update a firmware slot. This operation can take "
                                             "few moments. Once the update process started you should not abort the "
                                             "operation.\n\nProceed with the firmware slot update now?"))) {
                renovotarvic::report(this, kSlotUpdateAborted, 3);
                return FirmwareAborted;
            }
        } else if (!prompter.ask(page, kReadThis, QStringLiteral("Factory Image Update!\n\n") + kWholeUpdate)) {
            renovotarvic::report(this, kUpdateAborted, 3);
            return FirmwareAborted;
        }
        // The write erases the slot first: a cancel or a failure leaves the card without the image
        // it starts from.
        if (slotsKnown && !confirmGuardedSlot(slotList, target, false)) {
            renovotarvic::report(this, target != 0 ? kSlotUpdateAborted : kUpdateAborted, 3);
            return FirmwareAborted;
        }
    }

    // An image whose stored block does not unpack has no data: writing it would report success
    // for a card left as it was.
    const QByteArray data = firmware != nullptr ? firmware->getImageData(-1) : QByteArray();
    if (data.isEmpty()) {
        d->error = QStringLiteral("the current image has no data: its stored block does not unpack");
        logOutcome(FirmwareFileInvalid, false);
        return FirmwareFileInvalid;
    }
    iMantlet::MantletIF* mantlet = PluginState::instance().mantlet;
    if (mantlet == nullptr) {
        d->error = QStringLiteral("no card API wrapper: the card API wrapper plug-in is not bound");
        logOutcome(FirmwareOpenFailed, false);
        return FirmwareOpenFailed;
    }
    renovotarvic::report(this, QStringLiteral("Begin to write firmware"), 1);
    const int result = mantlet->updateFirmware(&data, uint32_t(target), false, getCardId(), page);
    refreshAfterFlashing();
    logOutcome(result, false);
    return firmwareReturn(result);
}

void Hardware::deleteImage()
{
    const int type = getDeviceType();
    if (d->hasSlots() && d->page == nullptr) {
        d->error = QStringLiteral("no page to read the target slot from");
        renovotarvic::report(this, kSlotDeletionAborted, 3);
        return;
    }
    const int target = targetSlot();
    FirmwareSlotList slotList;
    if (!d->slotTable.getImageInfo(slotList)) {
        if (type == kPmcII)
            renovotarvic::report(
                this, QStringLiteral("Tarvic PMC II slot deletion requires firmware version S5V2-F or later"), 3);
        else if (type == kUsb)
            renovotarvic::report(
                this, QStringLiteral("Tarvic USB slot deletion requires firmware version S6V2-F or later"), 3);
        return;
    }
    QWidget* page = d->page;
    CardPrompter& prompter = CardPrompter::current();
    if (target != 0) {
        if (target >= 0 && target < slotList.occupied.size() && !slotList.occupied.at(target)
            && !prompter.ask(page, kRenovo, QStringLiteral("Firmware slot already empty. Continue anyway?"))) {
            renovotarvic::report(this, kSlotDeletionAborted, 3);
            return;
        }
        if (!prompter.ask(page, kRenovo,
                          QStringLiteral("The next process will delete a firmware slot. This operation can take few "
                                         "moments. Once the deletion process started you should not abort the "
                                         "operation.\n\nProceed with the firmware slot deletion now?"))) {
            renovotarvic::report(this, kSlotDeletionAborted, 3);
            return;
        }
    } else if (!prompter.ask(
                   page, kReadThis,
                   QStringLiteral(
                       "Factory Image Deletion!\n\n1. The next process will delete your firmware, this operation can "
                       "take few minutes. Once the deletion process started you may not abort the operation.\n\n2. If "
                       "something wrong happened while the deletion was processing, or if a failure message appeared,  "
                       "DO NOT SHUT THE COMPUTER DOWN AND TRY TO UPDATE THE FIRMWARE AGAIN.\n\n3. If you shut down the "
                       "computer while the deletion has not been completed, the Tarvic will not be recognized by your "
                       "computer anymore and a further update will not be possible.\n\n\nProceed with the firmware "
                       "deletion now?"))) {
        renovotarvic::report(this, kUpdateAborted, 3);
        return;
    }
    if (!confirmGuardedSlot(slotList, target, true)) {
        renovotarvic::report(this, target != 0 ? kSlotDeletionAborted : kUpdateAborted, 3);
        return;
    }
    iMantlet::MantletIF* mantlet = PluginState::instance().mantlet;
    if (mantlet == nullptr) {
        d->error = QStringLiteral("no card API wrapper: the card API wrapper plug-in is not bound");
        logOutcome(FirmwareOpenFailed, true);
        return;
    }
    const int result = mantlet->updateFirmware(nullptr, uint32_t(target), true, getCardId(), page);
    refreshAfterFlashing();
    logOutcome(result, true);
}

void Hardware::activateImage()
{
    const int slot = d->slotTable.getMarkedRow() + 1;
    FirmwareSlotList slotList;
    if (!d->slotTable.getImageInfo(slotList))
        return;
    QWidget* page = d->page;
    CardPrompter& prompter = CardPrompter::current();
    if (slot < slotList.occupied.size() && !slotList.occupied.at(slot)) {
        renovotarvic::report(this, QStringLiteral("Tarvic FW-Image activation aborted"), 3);
        prompter.tell(page, CardPrompter::Icon::Warning, kRenovo,
                      QStringLiteral("Could not activate slot, because it is empty.\n"));
        return;
    }
    iMantlet::MantletIF* mantlet = PluginState::instance().mantlet;
    if (mantlet == nullptr) {
        d->error = QStringLiteral("no card API wrapper: the card API wrapper plug-in is not bound");
        return;
    }
    // Once started, the activation runs to its end whatever ends the program; none starts once the
    // program is to end.
    tvErrorValue r = 0;
    {
        const ProgramEnd::Operation operation(QStringLiteral("the activation of slot %1").arg(slot));
        if (!operation.admitted()) {
            renovotarvic::report(this, QStringLiteral("Tarvic FW-Image activation aborted"), 3);
            return;
        }
        r = mantlet->activateImage(getCardId(), uint32_t(slot));
    }
    // A PMC II card reports its new selection; a USB card reports the slot it runs until it is
    // plugged in again, so the slot activated here is what it starts from meanwhile.
    if (r == 0 && !d->reportsStartSlot())
        PluginState::instance().activatedSlots.insert(getSerialNumber(), slot);
    // The mark stays on the row the user activated, also when the activation failed.
    const int marked = d->slotTable.getMarkedRow();
    refreshAfterFlashing();
    if (const QModelIndex row = d->slotTable.index(marked, 0); row.isValid())
        d->slotTable.clicked(row);
    if (r != 0) {
        const uint32_t code = mantlet->tvGetErrorCode(r);
        const QString text = mantlet->getErrorText(r);
        renovotarvic::report(
            this, QStringLiteral("Tarvic FW-Image Activation failed: Error 0x%1: %2").arg(code, 0, 16).arg(text), 3);
        prompter.tell(page, CardPrompter::Icon::Critical, kRenovo,
                      QStringLiteral("An error occurred while trying to activate a firmware image.\n\nPlease refer to "
                                     "the Tarvic Instructions For Use or contact the Tarvic support team.\n"));
        return;
    }
    renovotarvic::report(this, QStringLiteral("Tarvic FW-Image activated"), 1);
    const int type = getDeviceType();
    if (type == kPmcII)
        prompter.tell(page, CardPrompter::Icon::Information, kRenovo,
                      QStringLiteral("A Tarvic FW-Image was activated.\n\nChanges will take effect after a complete "
                                     "shut down of the computer (A restart is NOT sufficient!)."));
    else if (type == kUsb)
        prompter.tell(page, CardPrompter::Icon::Information, kRenovo,
                      QStringLiteral("A Tarvic FW-Image was activated.\n\nChanges will take effect after reinserting "
                                     "the Tarvic."));
}

void Hardware::setUserCardID()
{
    const TarvicInfo& info = d->info;
    if (info.getApiDllVersion().getMajor() <= 4 || info.getFirmwareVersion().getMajor() <= 4) {
        renovotarvic::report(
            this, QStringLiteral("Setting the User Card ID requires at least driver and firmware S5V1-F"), 3);
        return;
    }
    TarvicWidget* page = d->page;
    if (page == nullptr) {
        d->error = QStringLiteral("no page to read the user card id from");
        return;
    }
    quint32 id = 0;
    if (!page->getUserCardId(&id)) {
        renovotarvic::report(this, QStringLiteral("Invalid User Card ID"), 3);
        return;
    }
    iMantlet::MantletIF* mantlet = PluginState::instance().mantlet;
    if (mantlet == nullptr) {
        d->error = QStringLiteral("no card API wrapper: the card API wrapper plug-in is not bound");
        return;
    }
    tvHandle handle = nullptr;
    if (const tvErrorValue opened = mantlet->tvbOpen(&handle, getCardId()); opened != 0) {
        renovotarvic::report(this,
                             mantlet->tvGetErrorCode(opened) == kCardAlreadyOpen
                                 ? QStringLiteral("Error while setting User Card ID - Card already opened")
                                 : QStringLiteral("Error while setting User Card ID"),
                             3);
        return;
    }
    if (const tvErrorValue set = mantlet->tvbSetUserDefinedCardId(handle, id); set != 0) {
        const uint32_t code = mantlet->tvGetErrorCode(set);
        mantlet->tvbClose(handle);
        const QString text = mantlet->getErrorText(set);
        renovotarvic::report(
            this, QStringLiteral("Error while setting User Card ID, error code: %1. %2").arg(code).arg(text), 3);
        return;
    }
    mantlet->tvbClose(handle);
    // The page re-reads the card through this object first, so it shows the new id.
    page->update();
    renovotarvic::report(this, QStringLiteral("Setting User Card ID successful"), 1);
}

TarvicInfo& Hardware::getCardInfo()
{
    return d->info;
}

FirmwareImageList& Hardware::getSlotTable()
{
    return d->slotTable;
}

bool Hardware::isDeveloperMode() const
{
    return d->developerMode;
}

uint32_t Hardware::getCardId() const
{
    return d->info.getCardId();
}

QString Hardware::getFirmwarePath() const
{
    return d->firmwarePath;
}

QWidget* Hardware::getPage() const
{
    return d->page;
}

QString Hardware::errorString() const
{
    return d->error;
}
