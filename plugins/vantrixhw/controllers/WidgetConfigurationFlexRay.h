#pragma once

#include "cardapi/api/tvBase.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class WidgetConfigurationFlexRayClass;
}

// The settings page of one FlexRay controller: monitoring mode, bit rate (asynchronous mode), CHI
// file (the other modes), termination, wakeup and coldstart (synchronous mode). It holds nothing
// but what it shows: user actions leave as signals, and the controller answers with the setters.
class WidgetConfigurationFlexRay : public QWidget {
    Q_OBJECT
public:
    explicit WidgetConfigurationFlexRay(QWidget* parent);
    ~WidgetConfigurationFlexRay() override;

    // Shows the path (text and tool tip) unless it is the one shown.
    void setCHIText(QString path);
    // 0 synchronous, 2 asynchronous, 3 asynchronous/synchronous; any other mode changes nothing.
    void setMode(int mode);
    // 1 2.5 MBit/s, 2 5 MBit/s, 3 10 MBit/s; any other rate changes nothing.
    void setBaudRate(int rate);
    void setWakeup(bool state);
    void setColdstart(bool state);
    QString chiPath() const;

signals:
    void newMonitoringMode(tvMonitoringModes mode);
    void newBaudRate(tvFRBaudRate rate);
    void newColdstart(bool state);
    void newWakeup(bool state);
    void newCHI(QString path);
    void terminationEnabled(bool enabled);

public slots:
    void setTermination(bool enabled);
    void setTerminationAvailable(bool available);
    // Hides QWidget::update() for the connections made by signature; the page has nothing to do.
    void update();

private slots:
    void onModeChanged(int index);
    void onBaudrateChanged(int index);
    void browseChi();

private:
    std::unique_ptr<Ui::WidgetConfigurationFlexRayClass> ui_;
    QString chiPath_;
};
