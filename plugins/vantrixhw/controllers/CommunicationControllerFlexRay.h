#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerBase.h"

#include <QPointer>
#include <QString>

class WidgetConfigurationFlexRay;

// One FlexRay controller of a card: the user's monitoring mode, bit rate, CHI file, wakeup and
// coldstart; what the card read back of the CHI file's static segment (for the transmit buffers);
// the controller's set-up at pre-start and its monitoring start.
//
// Asynchronous mode (2) needs only the bit rate; synchronous (0) and asynchronous/synchronous (3)
// mode configure the controller from the CHI file, and fall back to asynchronous mode for the
// measurement, with a warning, when the card refuses it.
class CommunicationControllerFlexRay : public CommunicationControllerBase {
    Q_OBJECT
public:
    // A CHI text is a few kilobytes; a file beyond this is not one.
    static constexpr qint64 kMaxChiFileBytes = 1 << 20;

    CommunicationControllerFlexRay(int index, Hardware* hardware, QObject* parent);
    ~CommunicationControllerFlexRay() override;

    QWidget* createWidget(QWidget* parent) override;
    // Adds "enabled" again, "chi", "baudrate", "mode", "coldstart" and "wakeup".
    void save(QDomElement& element) override;
    void load(QDomElement& element) override;

    quint16 getStaticSlotCount() const;
    // In 16-bit words.
    quint16 getStaticPayloadLength() const;
    quint16 getDynamicPayloadLength() const;
    // The static payload length for the static frame ids 1..static slot count, else the dynamic one.
    quint16 getPayloadLength(unsigned frameId) const;

    QString chiPath() const;
    int mode() const;
    int baudRate() const;
    bool wakeup() const;
    bool coldstart() const;
    // Why the CHI file could not be read at the last attempt; empty when it was read.
    QString errorString() const;

    using CommunicationControllerBase::monitoringStart;

public slots:
    // Configures the controller from the CHI file on the card (at once, on the measurement's
    // handle while one is held) and reads back the static segment.
    void setCHI(QString path);
    void setMode(tvMonitoringModes mode);
    void setBaudRate(tvFRBaudRate rate);
    void setWakeup(bool state);
    void setColdstart(bool state);

    void monitoringPreStart() override;
    void monitoringStart(bool reset) override;
    void monitoringPostStop() override;
    // Applies the CHI file again, then tells whether termination is available.
    void update() override;

private:
    // The CHI file's bytes, empty when it cannot be read (errorString() says why).
    QByteArray readChiFile();
    // A log line about the CHI configuration with the reason the file was not read, if it was not.
    QString withReason(const QString& line) const;

    QPointer<WidgetConfigurationFlexRay> widget_; // belongs to its Qt parent
    quint16 staticSlotCount_ = 0;
    quint16 staticPayloadLength_ = 0;
    quint16 dynamicPayloadLength_ = 0;
    QString chiPath_;
    int mode_ = tvMonitoringAsynchronousDebug;
    int effectiveMode_ = tvMonitoringAsynchronousDebug;
    int baudRate_ = tvFRBaudRate10M;
    bool wakeup_ = false;
    bool coldstart_ = false;
    bool effectiveColdstart_ = false;
    bool effectiveWakeup_ = false;
    QString errorString_;
};
