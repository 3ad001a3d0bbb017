#pragma once

#include <QFrame>

class QAbstractItemModel;
class QPoint;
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
    // The tree view's request, in the view's coordinates; the panel shows no menu of its own.
    void customContextMenuRequested(QPoint pos);

private:
    QTreeView* treeView_ = nullptr;
};
