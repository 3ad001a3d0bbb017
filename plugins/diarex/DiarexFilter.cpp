#include "plugins/diarex/DiarexFilter.h"

#include "plugins/diarex/Diarex.h"

DiarexFilter::DiarexFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

DiarexFilter::~DiarexFilter() = default;

void DiarexFilter::setSourceModel(QAbstractItemModel* sourceModel)
{
    log_ = qobject_cast<const Diarex*>(sourceModel);
    QSortFilterProxyModel::setSourceModel(sourceModel);
}

Qt::ItemFlags DiarexFilter::flags(const QModelIndex& index) const
{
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
    return sourceColumn >= Diarex::TimestampColumn && sourceColumn <= Diarex::MessageColumn;
}
