/*
 * Paints a cell's number as a check indicator and leaves the editing hooks empty, so the model
 * changes only through other paths.
 */
#include "plugins/vantrixhw/controllers/CheckBoxDelegate.h"

#include <QRect>

CheckBoxDelegate::CheckBoxDelegate(QObject* parent) : QItemDelegate(parent) {}

void CheckBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int value = index.data(Qt::DisplayRole).toInt();
    QRect indicator(0, 0, kIndicatorSize, kIndicatorSize);
    // In a 20 by 20 cell at the origin the 13-pixel indicator covers pixels 3 to 15.
    indicator.moveCenter(option.rect.center());
    drawCheck(painter, option, indicator, value != 0 ? Qt::Checked : Qt::Unchecked);
}

void CheckBoxDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

void CheckBoxDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void CheckBoxDelegate::emitCommitData() {}
