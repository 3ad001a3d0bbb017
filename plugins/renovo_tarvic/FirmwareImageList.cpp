/*
 * Presents a card's firmware slots as a read-only table. A fill stores the slot records and
 * occupied flags together and chooses the marked row; cell texts are worked out from them whenever
 * a view asks. Rows count from 0 and slots from 0 too, but the factory slot is left out, so row r
 * always stands for slot r + 1.
 */
#include "plugins/renovo_tarvic/FirmwareImageList.h"

#include "addonry/version/VersionNumber.h"

#include <QStringList>

namespace {

// Must match both the number of headers and the columns handled in data().
constexpr int kColumns = 5;
const QStringList kHeaders{"Index", "Activated", "Version", "FlexRay", "Can"};
const QString kNone = QStringLiteral("---");

constexpr uint32_t kActivated = 0x1;

VersionNumber versionOf(const FirmwareSlotInfo& slot)
{
    return VersionNumber(unsigned(slot.Version[0]), unsigned(slot.Version[1]), unsigned(slot.Version[2]),
                         unsigned(slot.Version[3]));
}

bool isActivated(const FirmwareSlotInfo& slot)
{
    return (slot.Flags & kActivated) != 0;
}

} // namespace

struct FirmwareImageList::Private {
    // A row, not a slot: the caller that activates an image adds 1 to it.
    int markedRow = 0;
    FirmwareSlotList slotList;

    // The factory slot is taken off the count; an empty list is handled apart, as it would give
    // -1.
    int rows() const { return slotList.images.isEmpty() ? 0 : int(slotList.images.size()) - 1; }
};

FirmwareImageList::FirmwareImageList() : d(std::make_unique<Private>()) {}

FirmwareImageList::~FirmwareImageList() = default;

int FirmwareImageList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d->rows();
}

int FirmwareImageList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant FirmwareImageList::data(const QModelIndex& index, int role) const
{
    // The row limit also protects the lookup below: with four records there are three rows, and
    // the last, row 2, reads record 3.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= d->rows() || index.column() < 0
        || index.column() >= kColumns)
        return {};
    const int slot = index.row() + 1;
    const FirmwareSlotInfo& info = d->slotList.images.at(slot);
    // A missing flag (lists of different lengths) counts as empty: nothing is shown that the card
    // did not vouch for.
    const bool occupied = d->slotList.occupied.value(slot, false);
    switch (index.column()) {
    case 0:
        return QString::number(slot);
    case 1:
        // Shown for empty slots too, since the flag does not depend on an image being there.
        return isActivated(info) ? QStringLiteral("YES") : QStringLiteral("NO");
    case 2:
        return occupied ? versionOf(info).toString(VersionNumber::Dotted) : kNone;
    case 3:
        return occupied ? QString::number(info.HeaderField0) : kNone;
    // Column 4, the one value left after the range check above.
    default:
        return occupied ? QString::number(info.HeaderField1) : kNone;
    }
}

QVariant FirmwareImageList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return kHeaders.value(section);
    if (section == d->markedRow)
        return QStringLiteral("X");
    return {};
}

Qt::ItemFlags FirmwareImageList::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void FirmwareImageList::setImageInfo(const FirmwareSlotList& slotList)
{
    d->slotList = slotList;
    // Reset first, so an earlier click does not outlive a fill. The search starts at slot 1: with
    // slot 3 activated the mark goes to row 2, and with just the factory slot activated it stays
    // at row 0.
    d->markedRow = 0;
    for (qsizetype slot = 1; slot < d->slotList.images.size(); ++slot) {
        if (isActivated(d->slotList.images.at(slot))) {
            d->markedRow = int(slot) - 1;
            break;
        }
    }
}

bool FirmwareImageList::getImageInfo(FirmwareSlotList& slotList) const
{
    // One empty list is enough to refuse, so a caller that gets true has at least one record and
    // one flag, though not necessarily equally many.
    if (d->slotList.images.isEmpty() || d->slotList.occupied.isEmpty())
        return false;
    slotList = d->slotList;
    return true;
}

int FirmwareImageList::getMarkedRow() const
{
    return d->markedRow;
}

QString FirmwareImageList::getFactoryVersion() const
{
    if (d->slotList.images.isEmpty())
        return VersionNumber(255, 255, 255, 255).toString(VersionNumber::Dotted);
    return versionOf(d->slotList.images.first()).toString(VersionNumber::Dotted);
}

// Moves the mark without touching the card. It is also called after an activation, to put back the
// mark that the refresh's fill has moved.
void FirmwareImageList::clicked(QModelIndex index)
{
    d->markedRow = index.row();
    announceLayout();
}

void FirmwareImageList::update()
{
    announceLayout();
}

void FirmwareImageList::clear()
{
    announceLayout();
}

// Views and Qt's model checks expect the announcement before every layoutChanged.
void FirmwareImageList::announceLayout()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
