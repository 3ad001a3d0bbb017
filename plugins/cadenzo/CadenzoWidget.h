#pragma once

#include "interfaces/TimingRegister.h"

#include <QWidget>

#include <memory>

namespace Ui {
class CadenzoWidgetClass;
}

class tv_BaudRateCalculator;

// The editor of one calculator model: the rate in kBaud, the sample point, the four register
// fields and the table of every register combination for the rate. It must not outlive its model;
// several widgets may show one model.
class CadenzoWidget : public QWidget {
    Q_OBJECT
public:
    CadenzoWidget(tv_BaudRateCalculator* model, QWidget* parent);
    ~CadenzoWidget() override;

signals:
    void newCFG(TimingRegister cfg);

public slots:
    void updateCANTimingRegister();
    void baudrateChanged();
    TimingRegister getConfiguration();
    void setBaudRateFixed(bool fixed);
    void retranslate();

private:
    void fitRateField();
    void fitRegisterList();
    void fitSamplePointLabel();
    void keepUnitsOffTheTable();

    std::unique_ptr<Ui::CadenzoWidgetClass> ui_;
    tv_BaudRateCalculator* model_;
};
