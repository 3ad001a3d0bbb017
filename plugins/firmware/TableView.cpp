#include "plugins/firmware/TableView.h"

TableView::TableView(QWidget* parent) : QTableView(parent)
{
    connect(this, &QAbstractItemView::clicked, this, &TableView::onClick);
}

TableView::~TableView() = default;

void TableView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Qt calls this with no change too (a view given its model hears "none" after "none"), which
    // would take the current image away from the image list.
    if (current != previous)
        emit sigCurrentChanged(current, previous);
    QTableView::currentChanged(current, previous);
}

void TableView::onClick(const QModelIndex& index)
{
    edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}
