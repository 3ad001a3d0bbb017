#include "plugins/firmware/FirmwareWidget.h"

#include "interfaces/ItemDelegateComboBoxIF.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "plugins/firmware/FirmwareFactory.h"
#include "plugins/firmware/ImageList.h"
#include "plugins/firmware/TableView.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

namespace {

constexpr int kRowHeight = 20;
constexpr int kHeaderHeight = 20;
constexpr int kDefaultColumnWidth = 150;
constexpr int kColumnWidths[ImageList::ColumnCount] = {150, 65, 52, 50, 50};

} // namespace

FirmwareWidget::FirmwareWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QGridLayout(this);
    view_ = new TableView(this);

    view_->setAlternatingRowColors(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setAcceptDrops(true);

    if (iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF* widgetSet = FirmwareFactory::widgetSet())
        view_->setItemDelegateForColumn(ImageList::DeviceColumn, widgetSet->createItemDelegateComboBox(this));

    connect(view_, &QAbstractItemView::clicked, this, &FirmwareWidget::itemClicked);
    connect(view_, &TableView::sigCurrentChanged, this, &FirmwareWidget::sigCurrentChanged);

    layout->addWidget(view_, 0, 0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHeaderView* rows = view_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(kRowHeight);
    QHeaderView* columns = view_->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Fixed);
    columns->setDefaultSectionSize(kDefaultColumnWidth);
    columns->setSectionsClickable(false);
    columns->setFixedHeight(kHeaderHeight);
    view_->setCornerButtonEnabled(false);
}

FirmwareWidget::~FirmwareWidget() = default;

void FirmwareWidget::setModel(QAbstractItemModel* model)
{
    view_->setModel(model);
    for (int column = 0; column < ImageList::ColumnCount; ++column)
        view_->setColumnWidth(column, kColumnWidths[column]);
}

void FirmwareWidget::setIndex(int row, int column)
{
    QAbstractItemModel* model = view_->model();
    view_->setCurrentIndex(model != nullptr ? model->index(row, column) : QModelIndex());
}

void FirmwareWidget::setEditEnabled(bool enabled)
{
    setAcceptDrops(enabled);
}

void FirmwareWidget::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void FirmwareWidget::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void FirmwareWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void FirmwareWidget::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls())
            emit fileToAdd(url.toLocalFile());
    }
    event->acceptProposedAction();
}
