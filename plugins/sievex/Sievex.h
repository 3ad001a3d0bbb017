#pragma once

#include "interfaces/SievexIF.h"
#include "plugins/sievex/FilterSettings.h"

#include <cstdint>

// The packet filter of one trace: its rules and the count of packets accepted since monitoring
// started. Lives in its host's thread and is owned by its host's trace object.
class Sievex : public iSievex::SievexIF {
    Q_OBJECT

public:
    explicit Sievex(QObject* parent);

    void showDialog(QWidget* parent) override;
    void save(QDomNode& node) override;
    void load(const QDomNode& node) override;
    bool accept(TarvicPacket* packet) override;

    const FilterSettings& settings() const { return settings_; }
    void setSettings(const FilterSettings& settings) { settings_ = settings; }
    // -1 while not monitoring; else the packets accepted since monitoringStart, counted only while
    // startUpOnly is set.
    int counter() const { return counter_; }

    // Whether the rules let every record through (a new filter's rules do; the pause after the
    // start-up packets aside): every kind, channel and flag shown, no frame-id or CAN-id filter, the
    // eight CAN controllers enabled; what no rules show aside (legacy triggers, frames on neither
    // FlexRay channel, CAN controllers past the eighth). Its trace then keeps whole runs and
    // copies none; a trace asks through the meta-object (iSievex::kTakesEveryRecord).
    Q_INVOKABLE bool takesEveryRecord() const;

    // Whether the rules show a record, whatever the monitoring state; reads nothing outside the
    // record's 304 bytes.
    static bool passes(const FilterSettings& settings, const uint8_t* record);

public slots:
    void monitoringStart() override;
    void monitoringStop() override;

private:
    FilterSettings settings_;
    int counter_ = -1;
};
