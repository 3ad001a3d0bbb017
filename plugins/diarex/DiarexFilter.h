#pragma once

#include <QSortFilterProxyModel>

class Diarex;

// What the log view shows of its model: the rows whose shown flag (column 5) is set, and only the
// columns "Timestamp", "Source" and "Message". Nothing is sorted.
class DiarexFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DiarexFilter(QObject* parent = nullptr);
    ~DiarexFilter() override;

    // What the log model answers for every message, without mapping the row: the view asks
    // for each row at every layout change.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The index the proxy makes, without its look-up per call: every top-level row of a log
    // model points where the first one does, which is kept until the proxy's rows or columns
    // change. The view asks for every row at every message.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    void setSourceModel(QAbstractItemModel* sourceModel) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex& sourceParent) const override;

private:
    // The source when it is a log model, whose rows are read directly.
    const Diarex* log_ = nullptr;
    // The top-level rows as the proxy last mapped them; `pointer` null when not known.
    struct TopLevel {
        void* pointer = nullptr;
        int rows = 0;
        int columns = 0;
    };
    mutable TopLevel top_;
};
