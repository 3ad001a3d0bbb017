#include "plugins/diarex/DiarexFilter.h"

#include "plugins/diarex/Diarex.h"

DiarexFilter::DiarexFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

DiarexFilter::~DiarexFilter() = default;

bool DiarexFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex shown = sourceModel()->index(sourceRow, Diarex::ShownColumn, sourceParent);
    return sourceModel()->data(shown, Qt::DisplayRole).toBool();
}

bool DiarexFilter::filterAcceptsColumn(int sourceColumn, const QModelIndex&) const
{
    return sourceColumn >= Diarex::TimestampColumn && sourceColumn <= Diarex::MessageColumn;
}
