/*
 * Opens a short-lived connection to a network device for each read and passes what it learns to
 * the widget pages. update() connects with the stored address, lets readDevice() do the reads,
 * then closes. readDevice() hands its results to the public setters, which keep the last values
 * and signal changes to connected pages. Pages send address edits and read requests back the same
 * way. The address is also kept in an application property, so an object built later in the same
 * process starts with it.
 */
#include "plugins/renovo_pocklet/Hardware_Pocklet.h"

#include "addonry/version/VersionNumber.h"
#include "plugins/renovo_pocklet/Relayo.h"
#include "plugins/renovo_pocklet/Widget_Pocklet.h"

#include <QCoreApplication>
#include <QVariant>

#include <cstring>

namespace {

const char* const kAddressProperty = "IpAddress";
const QString kName = QStringLiteral("QuadrelPocklet");

// A step whose entry point is not bound fails with 6 without a call.
template <typename Function, typename... Arguments>
int call(Function function, Arguments... arguments)
{
    // Arguments are passed by value, so an array such as versionBytes arrives as a pointer and the
    // callee fills the caller's buffer.
    return function ? function(arguments...) : COM_NOT_SUPPORTED;
}

// Compared and stored byte for byte, padding included.
template <typename Record>
void zero(Record& record)
{
    std::memset(&record, 0, sizeof record);
}

// The three reads on an open connection. Each output starts zeroed: a status reply of success
// carries no payload and leaves the output as it was, and stack bytes must never pass for the
// device's values.
int readDevice(const Relayo::EntryPoints& com, COM_Handle handle, Hardware_Pocklet& model)
{
    uint8_t versionBytes[4] = {};
    if (const int result = call(com.version, handle, versionBytes); result != COM_OK)
        return result;
    VersionNumber version;
    // The reply bytes run from major to build: 1, 2, 3, 4 becomes major 1, minor 2, update 3,
    // build 4.
    version.setMajor(versionBytes[0]);
    version.setMinor(versionBytes[1]);
    version.setUpdate(versionBytes[2]);
    version.setBuild(versionBytes[3]);

    COM_HwConfig config;
    zero(config);
    if (const int result = call(com.hwConfig, handle, &config); result != COM_OK)
        return result;
    // The version waits for the configuration read: if that read fails, the model keeps both its
    // old version and its old configuration. A later MAC failure undoes neither.
    model.setHardwareInfo(config);
    model.setInterfaceVersion(version.toUInt());

    COM_MacAddress mac;
    zero(mac);
    if (const int result = call(com.mac, handle, &mac); result != COM_OK)
        return result;
    model.setMacAddress(mac);
    return COM_OK;
}

} // namespace

Hardware_Pocklet::Hardware_Pocklet()
{
    // The setters compare whole records with memcmp, so the padding needs a known starting value
    // too.
    zero(hwConfig_);
    zero(mac_);
    if (QCoreApplication* app = QCoreApplication::instance())
        setAddress(app->property(kAddressProperty).toString());
    // Must follow setAddress(), since update() connects to address_. The result is dropped, so a
    // failed read still leaves a usable object with its initial values. Signals sent from here
    // reach no page, as none can be connected yet.
    update();
}

Hardware_Pocklet::~Hardware_Pocklet() = default;

quint64 Hardware_Pocklet::getSerialNumber()
{
    return 0;
}

int Hardware_Pocklet::getDeviceType()
{
    return 0;
}

QString Hardware_Pocklet::getFirmwareVersion()
{
    return QStringLiteral("-");
}

QString Hardware_Pocklet::getDeviceTypeName()
{
    return kName;
}

QString Hardware_Pocklet::getHardwareName()
{
    return kName;
}

QWidget* Hardware_Pocklet::createWidget(QWidget* parent)
{
    auto* page = new Widget_Pocklet(parent);
    connect(page, &Widget_Pocklet::signalAddress, this, &Hardware_Pocklet::setAddress);
    connect(page, &Widget_Pocklet::signalUpdate, this, &Hardware_Pocklet::update);
    connect(page, &Widget_Pocklet::logMessage, this, &Hardware_Pocklet::logMessage);
    connect(this, &Hardware_Pocklet::signalAddress, page, &Widget_Pocklet::setAddress);
    connect(this, &Hardware_Pocklet::signalInterfaceVersion, page, &Widget_Pocklet::setInterfaceVersion);
    connect(this, &Hardware_Pocklet::signalHardwareInfo, page, &Widget_Pocklet::setHardwareInfo);
    connect(this, &Hardware_Pocklet::signalMacAddress, page, &Widget_Pocklet::setMacAddress);
    // The setters signal only changes, so a new page would stay without the values already stored
    // unless they were handed over here.
    page->setAddress(address_);
    page->setInterfaceVersion(interfaceVersion_);
    page->setHardwareInfo(hwConfig_);
    page->setMacAddress(mac_);
    return page;
}

firmwareReturn Hardware_Pocklet::writeFirmware()
{
    return FirmwareOk;
}

// Every path past the open ends with a close. The result is the caller's only news: nothing is
// logged.
int Hardware_Pocklet::update()
{
    const Relayo::EntryPoints& com = Relayo::instance()->entryPoints();
    // The named copy keeps the bytes behind constData() alive during the open call.
    const QByteArray host = address_.toLatin1();
    COM_Handle handle = nullptr;
    if (const int result = call(com.open, &handle, host.constData(), kPort); result != COM_OK)
        return result;
    // The result is held until after the close, whose own result is ignored, so the caller sees
    // how the reads ended.
    const int result = readDevice(com, handle, *this);
    call(com.close, handle);
    return result;
}

// Does not contact the device; the new address takes effect at the next update(). An address that
// a page sends comes back to it through signalAddress, and the equality test ends that loop if the
// page sends it again.
void Hardware_Pocklet::setAddress(QString address)
{
    if (address == address_)
        return;
    address_ = address;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kAddressProperty, address_);
    emit signalAddress(address_);
}

void Hardware_Pocklet::setInterfaceVersion(quint32 version)
{
    // The stored version starts at 0, so a first reading of 0 sends no signal.
    if (version == interfaceVersion_)
        return;
    interfaceVersion_ = version;
    emit signalInterfaceVersion(interfaceVersion_);
}

void Hardware_Pocklet::setHardwareInfo(COM_HwConfig hwInfo)
{
    if (std::memcmp(&hwInfo, &hwConfig_, sizeof hwConfig_) == 0)
        return;
    // Stored before the signal goes out, so a slot that calls back with the same record stops at
    // the comparison.
    std::memcpy(&hwConfig_, &hwInfo, sizeof hwConfig_);
    emit signalHardwareInfo(hwConfig_);
}

void Hardware_Pocklet::setMacAddress(COM_MacAddress mac)
{
    if (std::memcmp(&mac, &mac_, sizeof mac_) == 0)
        return;
    std::memcpy(&mac_, &mac, sizeof mac_);
    emit signalMacAddress(mac_);
}
