#include "plugins/vantrixhw/transmit/WidgetConfigurationTransmit.h"

#include "interfaces/ItemDelegateComboBoxIF.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "plugins/vantrixhw/transmit/ItemDelegateButton.h"
#include "plugins/vantrixhw/transmit/ItemDelegatePayload.h"
#include "plugins/vantrixhw/transmit/ItemDelegateTimer.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"

#include <QCursor>
#include <QHeaderView>
#include <QStyle>

#include <algorithm>

namespace {

enum Column { BusColumn = 1, CcColumn, TypeColumn, IdColumn, DataColumn, TimerColumn, TxColumn };

constexpr int kRowHeight = 16;
constexpr int kColumnWidths[TransmitBufferList::kColumns] = {25, 50, 35, 70, 60, 150, 75, 30};
constexpr quint32 kLargestId = 0x1FFFFFFF;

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
    for (int column = 0; column < TransmitBufferList::kColumns; ++column)
        setColumnWidth(column, kColumnWidths[column]);
    // The largest CAN identifier in full where the font is wider than the one the widths were made for.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int idWidth = fontMetrics().horizontalAdvance(QString::number(kLargestId)) + 2 * margin;
    setColumnWidth(IdColumn, std::max(kColumnWidths[IdColumn], idWidth));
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
