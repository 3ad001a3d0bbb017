#pragma once

#include "plugins/ledgero/FrameModelBase.h"

#include <memory>

class PacketRun;

// The continuous model: the latest 10,000 records in arrival order. While refreshing it shows the
// newest 500 records, when idle every record kept; oldest first either way. Between two refreshes
// the rows a view reads shift by one per record added.
//
// A row is a pointer to its record. A record of a run taken whole, or for the most part, stays in
// the run, which the model holds while a row points into it: every trace of a card shares the
// card's runs, so a thousand traces hold the card's records once and take a run with a pointer a
// record. Other records (a few of a run, or one at a time) are copied into blocks of the model's
// own. A model holds no record memory before its first record.
class FrameModelList : public FrameModelBase {
    Q_OBJECT
public:
    static constexpr int kCapacity = 10000;
    static constexpr int kLimitedRows = 500;

    explicit FrameModelList(QObject* parent = nullptr);
    ~FrameModelList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    const TarvicPacket* record(int row) const override;

    bool AddItem(TarvicPacket* Item) override;
    // `count` records in arrival order, as AddItem of each.
    void addRecords(const TarvicPacket* records, int count);
    // The records `first` to `first + count - 1` of `run`, as AddItem of each: kept in the run
    // when they are at least half of it, else copied.
    void addRun(const PacketRun& run, int first, int count);
    // Forgets every record; the next one becomes row 0.
    void clear() override;

    // The record memory this model holds: its rows, and the blocks of copies and runs its rows
    // point into (a run counted whole, shared or not); for tests and measurements.
    struct Memory {
        qint64 rowBytes = 0;
        qint64 copyBytes = 0;
        qint64 runBytes = 0;
        int runs = 0; // runs held
    };
    Memory memory() const;
    // What the model may take beyond what it holds now while it fills up to kCapacity rows: the
    // rows' chunks and, with `copies` (a filter that may take a few records of each run), the
    // blocks of copies for every row. The runs it keeps, which a card's traces share, are
    // sharedRunBytes().
    qint64 memoryToFill(bool copies) const;
    // The most of a card's runs the continuous tables of its traces hold together: runs (of up to
    // 256 records) of which they take at least half, for every row.
    static qint64 sharedRunBytes();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
