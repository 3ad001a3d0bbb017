#pragma once

#include "interfaces/BrowserHardwareIF.h"
#include "relayo/RelayoCom.h"

#include <QString>

// The update program's object for the one network device: its address and the values last read
// from it (interface version, hardware configuration, MAC address). It reads the device when it
// is built and on every update() through libRelayo.so, synchronously, and feeds its pages through
// signals. It has no firmware transfer.
class Hardware_Pocklet : public iUpdaterHardware::BrowserHardwareIF {
    Q_OBJECT

public:
    // The device's TCP port.
    static constexpr int kPort = 1500;

    // Takes the address from the application property "IpAddress" and reads the device.
    Hardware_Pocklet();
    ~Hardware_Pocklet() override;

    // The serial number is shown from the hardware configuration, not through this.
    quint64 getSerialNumber() override;
    int getDeviceType() override;
    QString getFirmwareVersion() override;
    QString getDeviceTypeName() override;
    QString getHardwareName() override;
    // A new page, wired to this object and showing its values.
    QWidget* createWidget(QWidget* parent) override;

signals:
    void signalAddress(QString address);
    void signalInterfaceVersion(quint32 version);
    void signalHardwareInfo(COM_HwConfig hwInfo);
    void signalMacAddress(COM_MacAddress mac);

public slots:
    // FirmwareOk at once: the device takes no firmware from here.
    firmwareReturn writeFirmware() override;
    // Reads version, hardware configuration and MAC address, in that order, each on its own
    // request. 0, or the first failing COM_ result (6 for an entry point that is not bound); what
    // was read before the failure stays stored.
    int update();
    // Each stores and announces only a value that differs from the stored one; a new address is
    // also written to the application property "IpAddress".
    void setAddress(QString address);
    void setInterfaceVersion(quint32 version);
    void setHardwareInfo(COM_HwConfig hwInfo);
    void setMacAddress(COM_MacAddress mac);

private:
    QString address_;
    quint32 interfaceVersion_ = 0;
    COM_HwConfig hwConfig_{};
    COM_MacAddress mac_{};
};
