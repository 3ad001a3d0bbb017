#pragma once

#include "relayo/RelayoCom.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class Widget_PockletClass;
}

// The page of the network device: its address with an "Update" button, the maker's logo, the MAC
// address, serial number, interface and hardware versions and one line per module slot. It keeps
// no device state: the device model pushes every value into its slots, and the page tells the
// model of address edits and update requests through its two signals.
class Widget_Pocklet : public QWidget {
    Q_OBJECT

public:
    explicit Widget_Pocklet(QWidget* parent = nullptr);
    ~Widget_Pocklet() override;

signals:
    // The entry's whole text after each change the user makes; never when a slot sets it.
    void signalAddress(QString address);
    void signalUpdate();
    void logMessage(QString source, QString message, int type = 1);

public slots:
    // Leaves the entry, its cursor and its selection alone when it already holds `address`.
    void setAddress(QString address);
    // Serial number, hardware version and the module-slot lines; a slot code without a name
    // leaves its line as it is.
    void setHardwareInfo(COM_HwConfig hwInfo);
    void setInterfaceVersion(quint32 version);
    void setMacAddress(COM_MacAddress mac);

private:
    std::unique_ptr<Ui::Widget_PockletClass> ui;
};
