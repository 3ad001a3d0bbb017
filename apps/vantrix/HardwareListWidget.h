#pragma once

#include <QFrame>
#include <QModelIndex>
#include <QPoint>

class QAbstractItemModel;
class QTreeView;

// The panel of the configuration tree: an "update" button, the information text the model fills
// and the tree view. Clicks, double clicks and context-menu requests of the view go to the model,
// which the panel reaches only through its item-model interface and its slots and signals.
class HardwareListWidget : public QFrame {
    Q_OBJECT
public:
    HardwareListWidget(QAbstractItemModel* model, QWidget* parent);

    QTreeView* treeView() const { return treeView_; }

signals:
    // A context menu asked for the item it is to act on: the item under the pointer for a right
    // click, the view's current item for the keyboard's menu key; an invalid index on empty space.
    // The item is the view's current one by then. `globalPos` is where the menu opens. The panel
    // shows no menu of its own.
    void contextMenuRequested(QModelIndex index, QPoint globalPos);

private:
    QTreeView* treeView_ = nullptr;
};
