#pragma once

#include <QSortFilterProxyModel>

// What the log view shows of its model: the rows whose shown flag (column 5) is set, and only the
// columns "Timestamp", "Source" and "Message". Nothing is sorted.
class DiarexFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DiarexFilter(QObject* parent = nullptr);
    ~DiarexFilter() override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex& sourceParent) const override;
};
