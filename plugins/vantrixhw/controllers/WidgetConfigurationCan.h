#pragma once

#include <QWidget>

class QCheckBox;
class QGridLayout;

// The settings page of one CAN controller: enable, silent mode and bus termination, above the
// bit-timing calculator's widget. It holds nothing but what it shows: the check boxes report user
// clicks as signals, and the controller answers with the slots, which never echo.
class WidgetConfigurationCan : public QWidget {
    Q_OBJECT
public:
    explicit WidgetConfigurationCan(QWidget* parent);
    ~WidgetConfigurationCan() override;

    // Puts the calculator's widget in place of the one shown (a placeholder at first); the page
    // owns it from then on. Null changes nothing.
    void setCalculatorWidget(QWidget* widget);
    QWidget* calculatorWidget() const;

signals:
    void enabledChanged(bool enabled);
    void terminationEnabled(bool enabled);
    void signalSilentModeChanged(bool enabled);

public slots:
    // Greys everything but the enable box while the controller is off.
    void setCCEnabled(bool enabled);
    void setTermination(bool enabled);
    void setTerminationAvailable(bool available);
    void setSilentMode(bool enabled);

private:
    QWidget* calculatorWidget_;
    QGridLayout* mainLayout_;
    QCheckBox* enableCheck_;
    QCheckBox* silentCheck_;
    QCheckBox* terminationCheck_;
    bool enabled_ = false;
    bool terminationAvailable_ = false;
};
