/*
 * Holds the timer, the flags and the number base of a table model and turns ticks, base changes,
 * start and stop into refreshes. Each goes through relayout(), which asks heldBack() first: with
 * the view hidden only the change is made and a refresh is noted as owed, which setViewShown()
 * later makes good. Otherwise finishRelayout() publishes new rows, moves the persistent indexes
 * and ends the layout change. Cells are read separately, from data() through record() to
 * cellText().
 */
#include "plugins/ledgero/FrameModelBase.h"

#include <QTimer>

struct FrameModelBase::Private {
    QTimer timer;
    bool limited = false;
    int base = 16;
    bool viewShown = true;
    bool refreshOwed = false; // held back while the view was not shown
};

FrameModelBase::FrameModelBase(QObject* parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<Private>())
{
    d->timer.setInterval(kDefaultInterval);
    connect(&d->timer, &QTimer::timeout, this, &FrameModelBase::update);
}

// Defined here because the unique_ptr needs the complete Private to delete it.
FrameModelBase::~FrameModelBase() = default;

void FrameModelBase::setInterval(int ms)
{
    d->timer.setInterval(ms);
}

int FrameModelBase::interval() const
{
    return d->timer.interval();
}

void FrameModelBase::start()
{
    d->timer.start();
    // The flag can change the row count, so it is set between the two layout signals.
    relayout([this] { d->limited = true; });
}

void FrameModelBase::stop()
{
    d->timer.stop();
    relayout([this] { d->limited = false; });
}

bool FrameModelBase::isLimited() const
{
    return d->limited;
}

void FrameModelBase::setBase(int base)
{
    d->base = base;
    update();
}

int FrameModelBase::base() const
{
    return d->base;
}

void FrameModelBase::setViewShown(bool shown)
{
    // Set before relayout(), which would otherwise find the view still hidden and hold the refresh
    // back again.
    d->viewShown = shown;
    if (shown && d->refreshOwed)
        relayout();
}

bool FrameModelBase::isViewShown() const
{
    return d->viewShown;
}

bool FrameModelBase::heldBack()
{
    if (d->viewShown)
        return false;
    d->refreshOwed = true;
    return true;
}

void FrameModelBase::update()
{
    relayout();
}

int FrameModelBase::columnCount(const QModelIndex&) const
{
    return kColumns;
}

QVariant FrameModelBase::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    // Same order as the cases in cellText().
    static const char* const headers[kColumns] = {"Timestamp", "ID.Cycle", "Ch", "Length", "Data", "Flags", "HeaderCrc"};
    if (section >= 0 && section < kColumns)
        return QString::fromLatin1(headers[section]);
    return QStringLiteral("Row %1").arg(section);
}

Qt::ItemFlags FrameModelBase::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QAbstractItemModel::flags(index);
}

QVariant FrameModelBase::cellText(const TarvicPacket& record, int column) const
{
    switch (column) {
    case 0:
        return record.timestampText();
    case 1:
        return record.idCycleText();
    case 2:
        return record.channelText();
    case 3:
        return record.lengthText();
    case 4:
        return record.dataText(d->base);
    case 5:
        return record.flagsText();
    case 6:
        return record.headerCrcText();
    default:
        return {};
    }
}

QVariant FrameModelBase::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.model() != this || index.column() >= kColumns)
        return {};
    const TarvicPacket* shown = record(index.row());
    return shown != nullptr ? cellText(*shown, index.column()) : QVariant();
}

void FrameModelBase::finishRelayout()
{
    d->refreshOwed = false;
    // Comes before rowCount() and rowAfterRelayout(), which must answer for the new rows.
    publish();
    const QModelIndexList before = persistentIndexList();
    if (!before.isEmpty()) {
        const int rows = rowCount();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            const int row = rowAfterRelayout(index.row());
            // With 800 records, start() cuts a FrameModelList to 500 rows, so an index at row 600
            // becomes invalid.
            after.push_back(row >= 0 && row < rows ? createIndex(row, index.column()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged();
}
