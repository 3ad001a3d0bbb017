#pragma once

#include <QItemDelegate>

// Draws the enable column of the controller table as a bare check indicator, centred in the cell:
// checked for a non-zero value. Nothing else of the cell is drawn, and nothing is edited here
// (a click goes to the controller list).
class CheckBoxDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit CheckBoxDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // The indicator's edge in pixels.
    static constexpr int kIndicatorSize = 13;

private slots:
    void emitCommitData();
};
