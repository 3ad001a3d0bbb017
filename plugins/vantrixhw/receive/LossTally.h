#pragma once

#include "packet/TarvicPacket.h"

#include <QString>
#include <QtGlobal>

// The records a card lost on their way to the traces, as its overflow records tell: the card puts
// one where it had to drop records (its buffer full while nobody read it), with how many it
// dropped and the time stamps of the first and the last of them. Counted in the GUI thread as the
// records go out, told in the log view at most once a second while measuring and once at the stop.
class LossTally {
public:
    struct Gap {
        quint64 records = 0;
        quint32 firstUs = 0; // card time stamps, microseconds
        quint32 lastUs = 0;
        int gaps = 0;
        bool empty() const { return gaps == 0; }
    };

    // Notes `record` when it is an overflow record.
    void note(const TarvicPacket& record);

    // What was lost since the last take, and since the measurement began.
    Gap takeNew();
    const Gap& measurement() const { return measurement_; }
    bool hasNew() const { return !new_.empty(); }
    // A new measurement.
    void reset();

    // "12,345 records lost between 5.123456 s and 6.234567 s" (card time, as a trace shows it),
    // with the gaps when there were more than one.
    static QString describe(const Gap& gap);

private:
    static void add(Gap& to, quint64 records, quint32 firstUs, quint32 lastUs);

    Gap new_;
    Gap measurement_;
};
