#pragma once

#include <QItemDelegate>

// The cycle column of the transmit table: a check box for cyclic sending with the interval in
// milliseconds as its text, edited inline.
class ItemDelegateTimer : public QItemDelegate {
    Q_OBJECT
public:
    explicit ItemDelegateTimer(QObject* parent);
    ~ItemDelegateTimer() override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // A disabled cell stays blank.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
