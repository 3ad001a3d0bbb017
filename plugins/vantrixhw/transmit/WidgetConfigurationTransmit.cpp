#include "plugins/vantrixhw/transmit/WidgetConfigurationTransmit.h"

#include "interfaces/ItemDelegateComboBoxIF.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "plugins/vantrixhw/transmit/ItemDelegateButton.h"
#include "plugins/vantrixhw/transmit/ItemDelegatePayload.h"
#include "plugins/vantrixhw/transmit/ItemDelegateTimer.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace {

enum Column { StateColumn, BusColumn, CcColumn, TypeColumn, IdColumn, DataColumn, TimerColumn, TxColumn };

constexpr int kRowHeight = 16;
constexpr int kColumnWidths[TransmitBufferList::kColumns] = {25, 50, 35, 70, 60, 150, 75, 30};

// The texts each column shows at its widest (the payload column: the longest CAN payload; a
// FlexRay payload of up to 127 words is cut in any width). Numbers come with as many nines too,
// for fonts whose digits differ in width.
QStringList WidestTexts(int column)
{
    switch (column) {
    case BusColumn:
        return {"add", "---", "FR", "CAN"};
    case CcColumn:
        return {"CC1", "CC2", "CC3", "CC4"};
    case TypeColumn:
        return {"Standard", "Extended", "Chan A", "Chan B", "Chan A+B"};
    case IdColumn:
        return {QString::number(0x1FFFFFFF), "999999999"};
    case DataColumn:
        return {"8: " + QStringList(8, "ff").join(' '), "8: " + QStringList(8, "88").join(' '), "8: Remote"};
    case TimerColumn:
        return {"65535", "99999"};
    case TxColumn:
        return {"TX"};
    default:
        return {};
    }
}

} // namespace

WidgetConfigurationTransmit::WidgetConfigurationTransmit(QWidget* parent) : QTableView(parent)
{
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    if (gGuiExtensionsFactory != nullptr) {
        for (int column : {BusColumn, CcColumn, TypeColumn})
            setItemDelegateForColumn(column, gGuiExtensionsFactory->createItemDelegateComboBox(this));
    }
    auto* payload = new ItemDelegatePayload(this);
    setItemDelegateForColumn(DataColumn, payload);
    // The payload dialog is a window of its own: its close exposes nothing of the table, whose data
    // cell has to show what the dialog committed.
    connect(payload, &QAbstractItemDelegate::closeEditor, viewport(), qOverload<>(&QWidget::update));
    setItemDelegateForColumn(TimerColumn, new ItemDelegateTimer(this));
    setItemDelegateForColumn(TxColumn, new ItemDelegateButton(this));
    setMouseTracking(true);
    setShowGrid(false);
    setAlternatingRowColors(true);
    connect(this, &QAbstractItemView::clicked, this, &WidgetConfigurationTransmit::onClick);
}

WidgetConfigurationTransmit::~WidgetConfigurationTransmit() = default;

void WidgetConfigurationTransmit::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    if (model != nullptr && !connect(this, SIGNAL(transmit(int)), model, SLOT(transmit(int)), Qt::UniqueConnection))
        qCWarning(lcVantrixHw) << "the transmit view's model has no transmit(int) slot";
    // The widths were chosen for a smaller font than desktops here use: each is the least, and a
    // column grows to its header and its widest cell, so a user sees every column to send in full.
    for (int column = 0; column < TransmitBufferList::kColumns; ++column) {
        const int header = model != nullptr ? horizontalHeader()->sectionSizeHint(column) : 0;
        setColumnWidth(column, std::max({kColumnWidths[column], header, cellWidth(column)}));
    }
}

int WidgetConfigurationTransmit::cellWidth(int column) const
{
    const QFontMetrics metrics = fontMetrics();
    int text = 0;
    for (const QString& widest : WidestTexts(column))
        text = std::max(text, metrics.horizontalAdvance(widest));
    // The timer and send cells are drawn as a check box and a push button by the application's
    // style (ItemDelegateTimer, ItemDelegateButton); the text cells are as wide as their delegate
    // asks for the widest text.
    const QStyle* appStyle = QApplication::style();
    switch (column) {
    case StateColumn: {
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        return style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) + 2 * margin;
    }
    case TimerColumn:
        return appStyle->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this)
             + appStyle->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this) + text;
    case TxColumn:
        return text + 2 * appStyle->pixelMetric(QStyle::PM_ButtonMargin, nullptr, this)
             + 2 * appStyle->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    default:
        break;
    }
    QAbstractItemDelegate* delegate = itemDelegateForColumn(column);
    if (delegate == nullptr)
        delegate = itemDelegate();
    QStandardItemModel sample(1, column + 1);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    for (const QString& widest : WidestTexts(column)) {
        sample.setData(sample.index(0, column), widest, Qt::DisplayRole);
        width = std::max(width, delegate->sizeHint(option, sample.index(0, column)).width());
    }
    return width;
}

void WidgetConfigurationTransmit::onClick(QModelIndex index)
{
    // A disabled timer or send cell is blank: a click on it does nothing.
    const bool enabled = (index.flags() & Qt::ItemIsEnabled) != 0;
    switch (index.column()) {
    case TimerColumn: {
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        const QRect cell = visualRect(index);
        const bool onBox = at.x() > cell.left() && at.x() < cell.left() + kTimerBoxWidth && at.y() > cell.top()
                        && at.y() < cell.top() + cell.height();
        auto* list = qobject_cast<TransmitBufferList*>(model());
        if (enabled && onBox && list != nullptr)
            list->setTimerEnabled(index.row(), !index.data(TransmitBufferList::TimerEnabledRole).toBool());
        edit(index, AllEditTriggers, nullptr);
        break;
    }
    case TxColumn:
        if (enabled)
            emit transmit(index.row());
        break;
    case BusColumn:
    case CcColumn:
    case TypeColumn:
    case IdColumn:
    case DataColumn:
        edit(index, AllEditTriggers, nullptr);
        break;
    default:
        break;
    }
}
