#pragma once

#include "plugins/ledgero/FrameModelBase.h"

#include <chrono>
#include <memory>

// The continuous model: the latest 10,000 records in arrival order, in a ring taken once, with the
// first record, from a few made ahead with their pages present as the measurement begins, so adding a record is one copy and
// two integer updates. While refreshing it shows the newest 500 records, when idle every record
// kept; oldest first either way. Between two refreshes the rows a view reads shift by one per
// record added.
class FrameModelList : public FrameModelBase {
    Q_OBJECT
public:
    static constexpr int kCapacity = 10000;
    static constexpr int kLimitedRows = 500;

    explicit FrameModelList(QObject* parent = nullptr);
    ~FrameModelList() override;

    // A measurement is about to begin (true) or has ended (false): while the model expects
    // records and has no ring, one is made ahead for it.
    void expectRecords(bool expect);

    // Waits until the rings made ahead are there and the pages of every ring taken are present,
    // `bound` at the most; false when some are still being made.
    static bool ringsPrepared(std::chrono::milliseconds bound);
    // The rings of every model of the process and those made ahead: how many are mapped, and the
    // bytes of them the system holds (their pages present).
    struct RingMemory {
        int rings = 0;
        qint64 presentBytes = 0;
    };
    static RingMemory ringMemory();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    const TarvicPacket* record(int row) const override;

    bool AddItem(TarvicPacket* Item) override;
    // `count` records in arrival order, as AddItem of each.
    void addRecords(const TarvicPacket* records, int count);
    // Forgets every record; the next one becomes row 0.
    void clear() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
