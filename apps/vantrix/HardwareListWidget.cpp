/*
 * Builds a panel with a button above a vertical splitter, which holds a text box over a tree view,
 * and wires all three to one model. Button presses and tree clicks run slots of the model, while
 * the model's signals fill the text box and expand tree items. Those connections name their
 * signals and slots as text, so a model lacking one still compiles and the connection fails with a
 * run-time warning.
 */
#include "apps/vantrix/HardwareListWidget.h"

#include <QAbstractItemModel>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

HardwareListWidget::HardwareListWidget(QAbstractItemModel* model, QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(1, 1, 1, 1);

    auto* splitter = new QSplitter(this);
    // Dragging the splitter handle stops at a pane's minimum size, so neither the text nor the
    // tree can be hidden that way.
    splitter->setChildrenCollapsible(false);
    splitter->setOrientation(Qt::Vertical);

    auto* updateButton = new QPushButton(this);
    updateButton->setText(QStringLiteral("update"));
    connect(updateButton, SIGNAL(clicked()), model, SLOT(update()));
    layout->addWidget(updateButton);

    auto* info = new QTextEdit(this);
    info->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    connect(model, SIGNAL(newInfoText(QString)), info, SLOT(setText(QString)));
    splitter->addWidget(info);

    treeView_ = new QTreeView(this);
    treeView_->setMouseTracking(true);
    treeView_->setRootIsDecorated(true);
    splitter->addWidget(treeView_);

    layout->addWidget(splitter);
    setLayout(layout);

    treeView_->setModel(model);
    treeView_->setDragEnabled(true);
    treeView_->setAcceptDrops(true);
    treeView_->setDropIndicatorShown(true);

    connect(treeView_, SIGNAL(doubleClicked(QModelIndex)), model, SLOT(doubleClicked(QModelIndex)));
    connect(treeView_, SIGNAL(clicked(QModelIndex)), model, SLOT(clicked(QModelIndex)));
    connect(model, SIGNAL(expand(QModelIndex)), treeView_, SLOT(expand(QModelIndex)));
    treeView_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Expands the rows the model has now, so it must come after setModel; the model's expand
    // signal can open items later.
    treeView_->expandAll();
    // A right click asks at its point of the viewport, and so does the menu key, at the current
    // item's rectangle (the view's input method rectangle, which Qt takes for it): the menu is for
    // the item there.
    connect(treeView_, &QTreeView::customContextMenuRequested, this, [this](QPoint pos) {
        const QModelIndex index = treeView_->indexAt(pos);
        // Empty space leaves the current item as it was, so a receiver must go by the index
        // passed, not by the view's current one.
        if (index.isValid() && treeView_->currentIndex() != index)
            treeView_->setCurrentIndex(index);
        emit contextMenuRequested(index, treeView_->viewport()->mapToGlobal(pos));
    });
}
