#pragma once

#include <QTableView>

// The image table's view: it announces every change of its current cell, and in edit mode a
// single click opens the clicked cell's editor.
class TableView : public QTableView {
    Q_OBJECT

public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

signals:
    void sigCurrentChanged(const QModelIndex& current, const QModelIndex& previous);

protected slots:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

public slots:
    // Opens the editor of an editable cell, whatever the view's edit triggers; a read-only cell
    // stays as it is.
    virtual void onClick(const QModelIndex& index);
};
