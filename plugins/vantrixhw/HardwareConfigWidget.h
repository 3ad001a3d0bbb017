#pragma once

#include <QFrame>
#include <QString>

class CommunicationControllerList;

// Everything the user configures for one card, on tabs: the general page with the card's
// information and controller table, a page per FlexRay and CAN controller, the transmit view and
// the trigger page. Shown in the dock of its hardware object.
class HardwareConfigWidget : public QFrame {
    Q_OBJECT
public:
    // The transmit view becomes one of the tabs, and a child of this widget.
    HardwareConfigWidget(QWidget* transmitView, QWidget* parent);
    ~HardwareConfigWidget() override;

    void setControllerList(CommunicationControllerList* list);
    void setTriggerPage(QWidget* page);

public slots:
    void setHardwareInfo(QString info);
    // Brings the controller pages in line with the controller list.
    void update();
};
