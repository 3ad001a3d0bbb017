#pragma once

#include "interfaces/CadenzoIF.h"

#include <QModelIndex>
#include <QVariant>

#include <cstdint>
#include <vector>

// The calculator model: one current bit-timing configuration of a 16 MHz CAN controller and the
// table of every register combination that realises its bus rate (the rows of the list model).
// All of it is exact integer arithmetic; the search works on whole 0.1 ns bit times.
class tv_BaudRateCalculator : public iCadenzo::CadenzoIF {
    Q_OBJECT
public:
    static constexpr int64_t kClockHz = 16'000'000;
    static constexpr int kMinBaudRate = 625;
    static constexpr int kMaxBaudRate = 4'000'000;

    explicit tv_BaudRateCalculator(QObject* parent);

    QWidget* createWidget(QWidget* parent) override;
    TimingRegister getConfiguration() override { return current_; }

    int getSJW() const { return current_.sjw; }
    int getBRP() const { return current_.brp; }
    int getTSeg1() const { return current_.tseg1; }
    int getTSeg2() const { return current_.tseg2; }
    int getSamplePoint() const { return current_.samplePoint; }
    int getBaudRate() const { return static_cast<int>(current_.baudRate); }
    bool isBaudRateFixed() const { return fixed_; }

    // The candidate table of the current rate, in row order.
    const std::vector<TimingRegister>& candidates() const { return table_; }
    // How many rates the last rebuild probed before it found a table.
    int64_t lastProbeCount() const { return probes_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void signalBaudRateFixed(bool fixed);

public slots:
    void update();
    int setSJW(int SJW) override;
    int setBRP(int BRP) override;
    int setTSeg1(int TSeg1) override;
    int setTSeg2(int TSeg2) override;
    int setSamplePoint(int SamplePoint) override;
    int setBaudRate(int BaudRate) override;
    void setBaudRateFixed(bool fixed) override;
    int setConfig(TimingRegister cfg) override;
    void selectConfig(const QModelIndex& index);
    void selectConfig(int index);
    void emitUpdate() override;
    void retranslate();

private:
    int setRegister(uint16_t TimingRegister::*field, int value, unsigned low, unsigned high);
    void calculateFromRegisters();
    void buildCandidateTable();
    TimingRegister findBestCandidate() const;

    std::vector<TimingRegister> table_;
    TimingRegister current_;
    bool fixed_ = false;
    int64_t probes_ = 0;
};
