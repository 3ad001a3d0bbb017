#pragma once

#include "plugins/vantrixhw/trigger/TriggerRecord.h"

#include <QByteArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

// Line records for the tests of the trigger object and its editors: built from the words the
// plug-in fills, compared byte by byte, printed by those words.
struct Words {
    uint32_t condition = 0;
    uint32_t edge = 0;
    uint32_t cycle = 0;
    uint32_t slotA = 0;
    uint32_t slotB = 0;
    uint32_t line = 0;
    int32_t cc = 0;
};

inline tvTriggerConfigurationEx Record(const Words& words)
{
    tvTriggerConfigurationEx record{};
    record.Conditions = words.condition;
    record.OnEdge = words.edge;
    record.Cycle = words.cycle;
    record.SlotA = words.slotA;
    record.SlotB = words.slotB;
    TriggerRecord::setLineToConfigure(record, words.line);
    TriggerRecord::setGeneratingCc(record, words.cc);
    return record;
}

inline bool operator==(const tvTriggerConfigurationEx& a, const tvTriggerConfigurationEx& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void PrintTo(const tvTriggerConfigurationEx& record, std::ostream* out)
{
    const tvTriggerConfigurationEx words = Record({record.Conditions, record.OnEdge, record.Cycle, record.SlotA,
                                                   record.SlotB, TriggerRecord::lineToConfigure(record),
                                                   TriggerRecord::generatingCc(record)});
    *out << std::hex << "{Condition 0x" << record.Conditions << std::dec << ", onEdge " << record.OnEdge
         << ", onCycle " << record.Cycle << ", onSlotChA " << record.SlotA << ", onSlotChB " << record.SlotB
         << ", line " << TriggerRecord::lineToConfigure(record) << ", cc " << TriggerRecord::generatingCc(record)
         << (std::memcmp(&words, &record, sizeof record) == 0 ? "" : ", other words set") << "}";
}

// The record a card call was given.
inline tvTriggerConfigurationEx RecordOf(const QByteArray& bytes)
{
    tvTriggerConfigurationEx record{};
    EXPECT_EQ(bytes.size(), qsizetype(sizeof record));
    std::memcpy(&record, bytes.constData(), std::min(size_t(bytes.size()), sizeof record));
    return record;
}

// The record and line of the latest emission a spy on (cfg, index) saw.
inline tvTriggerConfigurationEx LastRecord(const QSignalSpy& spy)
{
    EXPECT_FALSE(spy.isEmpty());
    return spy.isEmpty() ? tvTriggerConfigurationEx{} : spy.last().at(0).value<tvTriggerConfigurationEx>();
}

inline int LastIndex(const QSignalSpy& spy)
{
    return spy.isEmpty() ? -1 : spy.last().at(1).toInt();
}
