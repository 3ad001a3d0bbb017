#include "plugins/ledgero/FrameModelList.h"

#include <cstring>
#include <vector>

struct FrameModelList::Private {
    // Made with the first record, every slot the empty record: a trace that never gets a packet
    // (a thousand of them in a configuration) holds none of its 3 MB. Stored records are the
    // `count` slots before `write`, cyclically.
    std::vector<TarvicPacket> ring;
    int count = 0;
    int write = 0;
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
    return &d->ring[size_t(slot)];
}

bool FrameModelList::AddItem(TarvicPacket* Item)
{
    if (Item == nullptr)
        return false;
    if (d->ring.empty())
        d->ring.assign(kCapacity, TarvicPacket(nullptr));
    std::memcpy(static_cast<void*>(&d->ring[size_t(d->write)]), Item, sizeof(TarvicPacket));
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
