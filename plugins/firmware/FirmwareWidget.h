#pragma once

#include <QWidget>

class QAbstractItemModel;
class QModelIndex;
class TableView;

// The image table widget a card page shows: the table of a container object's images, and in
// edit mode a drop site for raw image files.
class FirmwareWidget : public QWidget {
    Q_OBJECT

public:
    explicit FirmwareWidget(QWidget* parent = nullptr);
    ~FirmwareWidget() override;

    // Shows the model with the table's column widths; the view's current cell follows the image
    // list's current row, also after the list was reset.
    void setModel(QAbstractItemModel* model);
    TableView* view() const { return view_; }

signals:
    void activated(const QModelIndex& index);
    void sigCurrentChanged(const QModelIndex& current, const QModelIndex& previous);
    void itemClicked(const QModelIndex& index);
    // One per dropped URL, with its local path (empty for a URL that names no local file).
    void fileToAdd(QString file);

public slots:
    // Makes the cell current; a cell that does not exist leaves no current cell.
    void setIndex(int row, int column);
    // Whether dropped files are taken.
    void setEditEnabled(bool enabled);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int columnWidth(int column) const;
    void showCurrentRow();

    TableView* view_;
};
