#pragma once

#include "interfaces/CadenzoIF.h"

#include <QList>

// A stand-in for the CAN bit-timing calculator: holds the four register values, takes them through
// setConfig with the calculator's range checks (2 and nothing kept when out of range), and makes
// a plain widget named "calculatorWidget". Each setConfig is recorded.
class FakeCadenzo : public iCadenzo::CadenzoIF {
    Q_OBJECT
public:
    using CadenzoIF::CadenzoIF;

    QWidget* createWidget(QWidget* parent) override;
    TimingRegister getConfiguration() override { return current; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The single setters are not used by the card plug-in: they take nothing.
    int setSJW(int) override { return 0; }
    int setBRP(int) override { return 0; }
    int setTSeg1(int) override { return 0; }
    int setTSeg2(int) override { return 0; }
    int setSamplePoint(int) override { return 0; }
    int setBaudRate(int) override { return 0; }
    int setConfig(TimingRegister cfg) override;
    void setBaudRateFixed(bool) override {}
    void emitUpdate() override { emit updated(); }

    TimingRegister current{0, 0, 1, 10, 3, 3, 0, 0};
    QList<TimingRegister> configsSet;
};

// Makes FakeCadenzo objects; the latest one made is kept for the test.
class FakeCadenzoFactory : public iCadenzo::CadenzoFactoryIF {
    Q_OBJECT
public:
    iCadenzo::CadenzoIF* create(QObject* parent) override;
    int setLanguage(QString language) override;

    FakeCadenzo* latest = nullptr;
    int made = 0;
};
