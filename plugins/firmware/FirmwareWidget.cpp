/*
 * Wraps the image table in a widget, sizes its columns, keeps its current cell in step with the
 * image list and turns dropped files into signals. Clicks and current-cell changes of the inner
 * view are passed on as the widget's own signals. In the other direction, a reset of the list
 * leads to showCurrentRow, which puts the view back on the row the list still holds. Dropped files
 * are only announced through fileToAdd; nothing here reads them or changes the model.
 */
#include "plugins/firmware/FirmwareWidget.h"

#include "interfaces/ItemDelegateComboBoxIF.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "plugins/firmware/FirmwareFactory.h"
#include "plugins/firmware/ImageList.h"
#include "plugins/firmware/TableView.h"
#include "plugins/mantlet/cardinfo/DeviceId.h"

#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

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

    // Looked up once, here: without a bound widget set the device column keeps Qt's default
    // editor, and a later init does not change a table that already exists.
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
    // Has to follow the view's setModel: the header has no sections to resize before that, and
    // columnWidth reads the header texts from the view's model.
    for (int column = 0; column < ImageList::ColumnCount; ++column)
        view_->setColumnWidth(column, columnWidth(column));
    // A reset forgets the view's current cell while the list keeps its current row; a view without
    // a current cell makes its first cell current when it gets the focus, which would quietly
    // change the image a card is given.
    if (auto* list = qobject_cast<ImageList*>(model)) {
        connect(list, &QAbstractItemModel::modelReset, this, &FirmwareWidget::showCurrentRow);
        showCurrentRow();
    }
}

int FirmwareWidget::columnWidth(int column) const
{
    // The widths were made for a smaller font; every header and every device name stays readable.
    const QFontMetrics metrics = view_->fontMetrics();
    const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 8;
    // The table's number is a lower limit. With a frame margin of 3, padding is 2 * 3 + 8 = 14, so
    // a "Version" header 60 pixels wide needs 74 and widens the column from 65 to 74.
    int width = kColumnWidths[column];
    if (QAbstractItemModel* model = view_->model())
        width =
            std::max(width, metrics.horizontalAdvance(model->headerData(column, Qt::Horizontal).toString()) + padding);
    if (column == ImageList::DeviceColumn) {
        for (const QString& name : DeviceId::getNames(true, DeviceId::Display))
            width = std::max(width, metrics.horizontalAdvance(name) + padding);
    }
    return width;
}

void FirmwareWidget::showCurrentRow()
{
    // Other models have no current row to show and are left alone. A row without an image, such as
    // 0 in an empty list, gives an invalid index and so no current cell.
    if (auto* list = qobject_cast<ImageList*>(view_->model()))
        setIndex(list->currentRow(), 0);
}

void FirmwareWidget::setIndex(int row, int column)
{
    QAbstractItemModel* model = view_->model();
    view_->setCurrentIndex(model != nullptr ? model->index(row, column) : QModelIndex());
}

void FirmwareWidget::setEditEnabled(bool enabled)
{
    // This switch is the sole guard: the drag handlers below test no edit state and rely on Qt not
    // delivering drags to a widget that accepts no drops.
    setAcceptDrops(enabled);
}

void FirmwareWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts whatever is dragged, because Qt sends the move and drop events only after an
    // accepted enter. The content is first looked at in dropEvent, where a drop without URLs emits
    // nothing.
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
