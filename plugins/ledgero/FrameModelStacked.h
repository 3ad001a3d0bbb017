#pragma once

#include "plugins/ledgero/FrameModelBase.h"

#include <memory>

class PacketRun;

// The stacked model: the latest record of each stacking key, one row per key in ascending
// unsigned key order. A record costs one hash probe and one copy into its key's slot whatever the
// number of keys (records are taken in batches of 64, so that the cache misses of a batch
// overlap); a run taken whole waits until the table is read and then costs a probe a record and a
// copy a key; a key seen for the first time waits until the next refresh, which sorts only the new
// keys and merges them into the published rows. A cell is one index step. Records of shown rows
// keep updating between refreshes.
class FrameModelStacked : public FrameModelBase {
    Q_OBJECT
public:
    explicit FrameModelStacked(QObject* parent = nullptr);
    ~FrameModelStacked() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    const TarvicPacket* record(int row) const override;
    // Keys stored, shown or waiting for the next refresh.
    int keyCount() const;
    // What the model may take beyond what it holds now in a measurement of `keys` keys at most (its
    // records, its index, its rows and their order) with as many records as it defers waiting.
    qint64 memoryToFill(qint64 keys) const;
    // What one key costs the model at most, its record included.
    static qint64 bytesPerKey();

    // `count` records in arrival order, as AddItem of each: the look-ups of a run overlap.
    void addRecords(const TarvicPacket* records, int count);
    // The records `first` to `first + count - 1` of `run`, as AddItem of each. When they are at
    // least half of it, the table holds the run and stores only each key's latest record, once
    // something reads the table.
    void addRun(const PacketRun& run, int first, int count);

public slots:
    bool AddItem(TarvicPacket* Item) override;
    // Forgets every key and gives back the memory of the records.
    void clear() override;

protected:
    void publish() override;
    int rowAfterRelayout(int row) const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
