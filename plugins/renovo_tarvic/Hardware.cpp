#include "plugins/renovo_tarvic/Hardware.h"

#include "interfaces/FirmwareIF.h"
#include "interfaces/MantletIF.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/PluginState.h"
#include "plugins/renovo_tarvic/RenovoTarvicLogging.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>

namespace {

// The application properties the update program and its plug-ins share.
const char* const kFirmwareFile = "Firmwarefile";
const char* const kDevelopermode = "Developermode";

// The card types with firmware slots.
constexpr int kPmcII = 9;
constexpr int kUsb = 14;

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

} // namespace

struct Hardware::Private {
    iFirmware::FirmwareIF* firmware = nullptr; // a child of the card object
    TarvicInfo info;
    QString firmwarePath;
    QPointer<QWidget> page; // owned by the host
    FirmwareImageList slotTable;
    bool developerMode = false;
    QString error;

    bool hasSlots() const
    {
        const int type = info.getDeviceId().getType();
        return type == kPmcII || type == kUsb;
    }
};

Hardware::Hardware(const TarvicInfo& information, QObject* parent) : d(std::make_unique<Private>())
{
    setParent(parent);
    d->info = information;
    if (iFirmware::FirmwareFactoryIF* factory = PluginState::instance().firmwareFactory)
        d->firmware = factory->createFirmware(this);
    loadFirmwareFile(applicationProperty(kFirmwareFile).toString());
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
    auto* page = new QLabel(getHardwareName());
    page->setAlignment(Qt::AlignCenter);
    d->page = page;
    return page;
}

void Hardware::loadFirmwareFile(const QString& path)
{
    setApplicationProperty(kFirmwareFile, path);
    if (d->firmware == nullptr) {
        d->error = QStringLiteral("no firmware container object: the firmware container plug-in is not bound");
        return;
    }
    d->firmwarePath = path;
    emit newFirmwarePath(path);
    d->firmware->clear();
    const bool valid = readFirmwareFile(path);
    if (valid)
        d->error.clear();
    emit firmwareFileValid(valid);
}

// Reads the container at `path` into the firmware object; false (with the reason kept) when
// there is none, it cannot be read or the firmware object rejects it.
bool Hardware::readFirmwareFile(const QString& path)
{
    if (!QFile::exists(path)) {
        d->error = QString("no firmware file at \"%1\"").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        d->error = QString("\"%1\": %2").arg(path, file.errorString());
        renovotarvic::report(this, QStringLiteral("could not open Firmware file!"), 3);
        return false;
    }
    d->firmware->selectImage(0);
    // A wrong file chosen or dropped must not exhaust memory: nothing larger than the largest
    // image is a container we could use. A file is measured first; a pipe or device is read to one
    // byte past the bound.
    const qint64 cap = iFirmware::kMaxImageBytes;
    const bool measuredTooLarge = !file.isSequential() && file.size() > cap;
    const QByteArray container = measuredTooLarge ? QByteArray() : file.read(cap + 1);
    if (measuredTooLarge || container.size() > cap) {
        d->error = QString("\"%1\" is larger than %2 bytes").arg(path).arg(cap);
        renovotarvic::report(this, QStringLiteral("error on read Firmware file!"), 3);
        return false;
    }
    if (d->firmware->parseContainer(container) != 0) {
        d->error = QString("\"%1\" is no firmware container").arg(path);
        renovotarvic::report(this, QStringLiteral("error on read Firmware file!"), 3);
        return false;
    }
    return true;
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
    if (const tvErrorValue opened = mantlet->tvbOpen(&handle, cardId); opened == 0) {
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
        d->slotTable.setImageInfo(slotList);
    }
}

firmwareReturn Hardware::writeFirmware()
{
    return FirmwareNotSupported;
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
