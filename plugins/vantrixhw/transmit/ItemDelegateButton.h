#pragma once

#include <QItemDelegate>

// The send column of the transmit table: a "TX" button. It edits nothing; the view sends on a
// click in this column.
class ItemDelegateButton : public QItemDelegate {
    Q_OBJECT
public:
    explicit ItemDelegateButton(QObject* parent);
    ~ItemDelegateButton() override;

    // A disabled cell stays blank.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
