#include "plugins/ledgero/FrameModelList.h"

#include <cstring>
#include <vector>

namespace {

// The ring is made in blocks of this many records, each when the writer first reaches it: a block
// is some 30 KB, so the pages the kernel hands out for it on first touch cost the GUI thread a
// fraction of a millisecond between two looks at the clock of a drain slice, where the whole ring
// at once (3 MB, several hundred page faults, tens of milliseconds on a loaded machine) held up
// input at the start of every measurement.
constexpr int kBlock = 100;
static_assert(FrameModelList::kCapacity % kBlock == 0);
constexpr int kBlocks = FrameModelList::kCapacity / kBlock;

} // namespace

struct FrameModelList::Private {
    // A trace that never gets a packet (a thousand of them in a configuration) holds none of the
    // ring. Stored records are the `count` slots before `write`, cyclically; every block holding
    // one of them has been made.
    std::vector<std::vector<TarvicPacket>> blocks;
    int count = 0;
    int write = 0;

    TarvicPacket& slot(int index) { return blocks[size_t(index / kBlock)][size_t(index % kBlock)]; }
};

FrameModelList::FrameModelList(QObject* parent)
    : FrameModelBase(parent)
    , d(std::make_unique<Private>())
{
}

FrameModelList::~FrameModelList() = default;

int FrameModelList::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return isLimited() && d->count > kLimitedRows ? kLimitedRows : d->count;
}

const TarvicPacket* FrameModelList::record(int row) const
{
    const int rows = rowCount();
    if (row < 0 || row >= rows)
        return nullptr;
    int slot = d->write - rows + row;
    if (slot < 0)
        slot += kCapacity;
    return &d->slot(slot);
}

bool FrameModelList::AddItem(TarvicPacket* Item)
{
    if (Item == nullptr)
        return false;
    if (d->write % kBlock == 0) {
        if (d->blocks.empty())
            d->blocks.resize(kBlocks);
        std::vector<TarvicPacket>& block = d->blocks[size_t(d->write / kBlock)];
        if (block.empty())
            block.assign(kBlock, TarvicPacket(nullptr));
    }
    std::memcpy(static_cast<void*>(&d->slot(d->write)), Item, sizeof(TarvicPacket));
    d->write = d->write + 1 == kCapacity ? 0 : d->write + 1;
    if (d->count < kCapacity)
        ++d->count;
    return true;
}

void FrameModelList::clear()
{
    relayout([this] {
        d->count = 0;
        d->write = 0;
    });
}
