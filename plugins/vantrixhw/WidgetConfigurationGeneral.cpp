/*
 * Builds a vertical splitter with a read-only text above a table and connects the table to
 * whatever model it is given. The constructor fixes the row height and puts a check-indicator
 * delegate on column 0. setControllerList then attaches the model, narrows that column and wires
 * the clicks, so a click reaches the model without passing through this page.
 */
#include "plugins/vantrixhw/WidgetConfigurationGeneral.h"

#include "plugins/vantrixhw/controllers/CheckBoxDelegate.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"

#include <QHeaderView>
#include <QTableView>
#include <QTextEdit>

namespace {
constexpr int kRowHeight = 20;
constexpr int kCheckColumnWidth = 20;
} // namespace

WidgetConfigurationGeneral::WidgetConfigurationGeneral(QWidget* parent)
    : QSplitter(Qt::Vertical, parent), infoText_(new QTextEdit(this)), controllerTable_(new QTableView(this))
{
    infoText_->setObjectName("infoText");
    infoText_->setReadOnly(true);
    controllerTable_->setObjectName("controllerTable");
    // The view does not own its delegate, so the splitter is its parent and deletes it.
    controllerTable_->setItemDelegateForColumn(0, new CheckBoxDelegate(this));
    // The styles' least section sizes would widen the 20-pixel rows and check column.
    controllerTable_->verticalHeader()->setMinimumSectionSize(kRowHeight);
    controllerTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    controllerTable_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    controllerTable_->horizontalHeader()->setMinimumSectionSize(kCheckColumnWidth);
    addWidget(infoText_);
    addWidget(controllerTable_);
}

WidgetConfigurationGeneral::~WidgetConfigurationGeneral() = default;

void WidgetConfigurationGeneral::setControllerList(QAbstractItemModel* list)
{
    controllerTable_->setModel(list);
    // The width has to follow setModel: before that the header has no section 0 to resize.
    controllerTable_->setColumnWidth(0, kCheckColumnWidth);
    if (list != nullptr
        && !connect(controllerTable_, SIGNAL(clicked(QModelIndex)), list, SLOT(onClicked(QModelIndex)),
                    Qt::UniqueConnection))
        qCWarning(lcVantrixHw) << "the controller table's clicks reach no controller list";
}

QTextEdit* WidgetConfigurationGeneral::infoText() const
{
    return infoText_;
}

QTableView* WidgetConfigurationGeneral::controllerTable() const
{
    return controllerTable_;
}

void WidgetConfigurationGeneral::setInfo(QString info)
{
    // Set as plain text, so markup characters in the information appear literally.
    infoText_->setPlainText(info);
}
