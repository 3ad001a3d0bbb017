#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerBase.h"

#include <QPointer>

#include <array>
#include <cstdint>

namespace iCadenzo {
class CadenzoIF;
}
class WidgetConfigurationCan;

// One CAN controller of a card: its bit timing, held by a calculator of its own (whose widget the
// user edits on the controller's page), and silent mode. At pre-start it writes the calculator's
// registers and a receive-all message buffer to the card; at start it starts monitoring.
class CommunicationControllerCan : public CommunicationControllerBase {
    Q_OBJECT
public:
    CommunicationControllerCan(int index, Hardware* hardware, QObject* parent);
    ~CommunicationControllerCan() override;

    QWidget* createWidget(QWidget* parent) override;
    // Adds "enabled" again and, with a calculator, "BRP", "TSEG1", "TSEG2", "SJW" and "Silent".
    void save(QDomElement& element) override;
    void load(QDomElement& element) override;

    // Null when the plug-in holds no calculator factory.
    iCadenzo::CadenzoIF* calculator() const;
    bool isSilent() const;

    // The records written to the card at pre-start, byte for byte.
    static tvCANCcConfiguration makeCcConfiguration(uint16_t brp, uint16_t sjw, uint16_t tseg1, uint16_t tseg2);
    static tvCANMsgBufCfg makeReceiveAllBuffer();

public slots:
    void monitoringPreStart() override;
    void monitoringStart(bool reset) override;
    void monitoringStart() { monitoringStart(true); }
    void monitoringPostStop() override;
    // Emits signalSilentModeChanged on every call, also when nothing changed.
    void setSilentMode(bool enabled);
    void update() override;

signals:
    void signalSilentModeChanged(bool enabled);

private:
    QPointer<WidgetConfigurationCan> widget_; // belongs to its Qt parent
    iCadenzo::CadenzoIF* calculator_ = nullptr;
    bool silent_ = false;
};
