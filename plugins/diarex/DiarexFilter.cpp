/*
 * Narrows the log model to its enabled rows and first three columns, with shortcuts for the calls
 * a view repeats most. setSourceModel() decides whether they apply: log_ is set only for a Diarex,
 * and any other source takes the base class's path. index() fills the cache top_ on demand, and
 * the proxy's own change signals empty it.
 */
#include "plugins/diarex/DiarexFilter.h"

#include "plugins/diarex/Diarex.h"

DiarexFilter::DiarexFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // Connected before any view: the rows are forgotten before a view hears of a change.
    const auto forget = [this] { top_ = {}; };
    // Both signals of each pair are needed: a call to index() between them could fill the cache
    // again from the state that is about to end.
    connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, forget);
    connect(this, &QAbstractItemModel::layoutChanged, this, forget);
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, forget);
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsAboutToBeMoved, this, forget);
    connect(this, &QAbstractItemModel::rowsMoved, this, forget);
    connect(this, &QAbstractItemModel::columnsAboutToBeInserted, this, forget);
    connect(this, &QAbstractItemModel::columnsInserted, this, forget);
    connect(this, &QAbstractItemModel::columnsAboutToBeRemoved, this, forget);
    connect(this, &QAbstractItemModel::columnsRemoved, this, forget);
    connect(this, &QAbstractItemModel::columnsAboutToBeMoved, this, forget);
    connect(this, &QAbstractItemModel::columnsMoved, this, forget);
}

DiarexFilter::~DiarexFilter() = default;

void DiarexFilter::setSourceModel(QAbstractItemModel* sourceModel)
{
    top_ = {};
    // Set before the base call, so that filtering started by it already uses the new source; top_
    // is cleared again afterwards for the same reason.
    log_ = qobject_cast<const Diarex*>(sourceModel);
    QSortFilterProxyModel::setSourceModel(sourceModel);
    top_ = {};
}

QModelIndex DiarexFilter::index(int row, int column, const QModelIndex& parent) const
{
    if (log_ == nullptr || parent.isValid())
        return QSortFilterProxyModel::index(row, column, parent);
    if (top_.pointer == nullptr) {
        const QModelIndex first = QSortFilterProxyModel::index(0, 0, parent);
        // With no row shown there is no pointer to keep, so the base class answers and the next
        // call tries again.
        if (!first.isValid())
            return QSortFilterProxyModel::index(row, column, parent);
        top_ = {first.internalPointer(), QSortFilterProxyModel::rowCount(parent), QSortFilterProxyModel::columnCount(parent)};
    }
    if (row < 0 || column < 0 || row >= top_.rows || column >= top_.columns)
        return {};
    // The pointer must be the proxy's own, since the base class reads it back when it maps an
    // index to the source.
    return createIndex(row, column, top_.pointer);
}

Qt::ItemFlags DiarexFilter::flags(const QModelIndex& index) const
{
    // This set has to follow what Diarex::flags() gives its rows; a flag added only there would
    // not reach the view.
    if (index.isValid() && log_ != nullptr)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return QSortFilterProxyModel::flags(index);
}

bool DiarexFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The same answer as the shown column's display value, without a variant per row.
    if (log_ != nullptr && !sourceParent.isValid())
        return log_->isShown(sourceRow);
    const QModelIndex shown = sourceModel()->index(sourceRow, Diarex::ShownColumn, sourceParent);
    return sourceModel()->data(shown, Qt::DisplayRole).toBool();
}

bool DiarexFilter::filterAcceptsColumn(int sourceColumn, const QModelIndex&) const
{
    // Columns 3 to 5 are hidden from the view only; filterAcceptsRow() still reads the shown
    // column from the source.
    return sourceColumn >= Diarex::TimestampColumn && sourceColumn <= Diarex::MessageColumn;
}
