#pragma once

#include <QTableView>

// The table in which the user edits and sends the transmit buffers of one card: an editor delegate
// on each editable column, editors opened by a single click, a click on the timer cell's box
// switching cyclic sending, and a click on the "Tx" column sending that row once.
class WidgetConfigurationTransmit : public QTableView {
    Q_OBJECT
public:
    // The box of a timer cell: the pixels right of its left edge that toggle cyclic sending.
    static constexpr int kTimerBoxWidth = 17;

    explicit WidgetConfigurationTransmit(QWidget* parent);
    ~WidgetConfigurationTransmit() override;

    // The transmit buffer list; its transmit(int) slot hears this view's transmit(int).
    void setModel(QAbstractItemModel* model) override;

signals:
    void transmit(int row);

private slots:
    void onClick(QModelIndex index);

private:
    // The width the widest value of `column` needs in a cell, in this view's font.
    int cellWidth(int column) const;
};
