#include "plugins/ledgero/TraceWidget.h"

#include "ui_TraceWidget.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include <optional>

namespace {

constexpr int kStartWidthsDelay = 10; // ms
const QSize kIconSize(15, 15);
constexpr int kSpinBoxWidth = 60;

// The widest text each of the narrow columns shows: the largest time stamp, the largest extended
// CAN identifier (wider than any frame id with its cycle), a controller on both channels, the
// longest length.
constexpr std::array<const char*, ledgeroconfig::kColumnStates> kWidestTexts = {
    "4294.967295", "536870911.- (ext)", "FR1 A+B", "127", "", ""};

// The width `text` needs in a cell of `view`, its margins included.
int CellWidth(const QTreeView* view, const char* text)
{
    if (*text == '\0')
        return 0;
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return view->fontMetrics().horizontalAdvance(QString::fromLatin1(text)) + 2 * margin + 2;
}

} // namespace

struct TraceWidget::Private {
    Ui::TraceWidgetClass ui;
    std::array<int, ledgeroconfig::kColumnStates> widths = kStartWidths;
    bool widthsSet = false;
    bool loggingEnabled = false;
    QString loggingError;
    // Column states handed in before the columns existed.
    std::optional<std::array<ledgeroconfig::ColumnState, ledgeroconfig::kColumnStates>> pendingColumns;
};

TraceWidget::TraceWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Private>())
{
    Ui::TraceWidgetClass& ui = d->ui;
    ui.setupUi(this);
    ui.treeView_Trace->setAlternatingRowColors(true);
    ui.treeView_Trace->header()->setSectionResizeMode(QHeaderView::Interactive);
    // The spin box's width was chosen for a smaller font: never so narrow that "5000 ms" is cut.
    ui.spinBox_UpdateRate->setFixedWidth(std::max(kSpinBoxWidth, ui.spinBox_UpdateRate->sizeHint().width()));

    connect(ui.pushButton_Clear, &QPushButton::clicked, this, &TraceWidget::clearData);
    connect(ui.pushButton_RowColor, &QPushButton::toggled, this, &TraceWidget::setAlternatingRowColor);
    connect(ui.comboBox_Mode, &QComboBox::currentIndexChanged, this, &TraceWidget::modelSelected);
    connect(ui.pushButton_Pause, &QPushButton::toggled, this, &TraceWidget::pause);
    connect(ui.pushButton_Filter, &QPushButton::clicked, this, &TraceWidget::showFilterDialog);
    connect(ui.pushButton_Logging, &QPushButton::clicked, this, &TraceWidget::showLogDialog);
    connect(ui.spinBox_UpdateRate, &QSpinBox::valueChanged, this, &TraceWidget::changeUpdateRate);
    connect(ui.pushButton_Hex_Dec, &QPushButton::toggled, this, &TraceWidget::hex);
    connect(ui.pushButton_Hex_Dec, &QPushButton::toggled, this, &TraceWidget::setHex);

    ui.pushButton_RowColor->setIcon(QIcon(QStringLiteral(":/Ledgero/altrow.png")));
    ui.pushButton_RowColor->setIconSize(kIconSize);
    ui.pushButton_Pause->setIcon(QIcon(QStringLiteral(":/Ledgero/pause.png")));
    ui.pushButton_Pause->setIconSize(kIconSize);
    ui.pushButton_Logging->setIcon(QIcon(QStringLiteral(":/icon_state/Critical.png")));

    QTimer::singleShot(kStartWidthsDelay, this, &TraceWidget::updateWidth);
}

TraceWidget::~TraceWidget() = default;

void TraceWidget::setModel(QAbstractItemModel* model)
{
    QTreeView* view = d->ui.treeView_Trace;
    view->setModel(model);
    // The view and its header make a selection model for every other model they are given and
    // keep the ones they no longer use, each still listening to its model: a trace switched
    // between its tables would gather them.
    const auto dropUnused = [](QObject* owner, const QItemSelectionModel* used) {
        for (QItemSelectionModel* selection : owner->findChildren<QItemSelectionModel*>(Qt::FindDirectChildrenOnly)) {
            if (selection != used)
                delete selection;
        }
    };
    dropUnused(view, view->selectionModel());
    dropUnused(view->header(), view->header()->selectionModel());
    applyColumnStates();
}

void TraceWidget::setAlternatingRowColor(bool state)
{
    d->ui.treeView_Trace->setAlternatingRowColors(state);
}

void TraceWidget::enableFilter(bool state)
{
    d->ui.pushButton_Filter->setEnabled(state);
}

ledgeroconfig TraceWidget::getConfig()
{
    const Ui::TraceWidgetClass& ui = d->ui;
    ledgeroconfig cfg;
    cfg.updateRate = ui.spinBox_UpdateRate->value();
    cfg.hex = ui.pushButton_Hex_Dec->isChecked();
    cfg.alternatingRowColor = ui.treeView_Trace->alternatingRowColors();
    cfg.mode = ui.comboBox_Mode->currentText();
    if (d->pendingColumns) {
        cfg.columns = *d->pendingColumns;
    } else {
        for (int column = 0; column < ledgeroconfig::kColumnStates; ++column) {
            cfg.columns[size_t(column)].visible = !ui.treeView_Trace->isColumnHidden(column);
            cfg.columns[size_t(column)].size = ui.treeView_Trace->columnWidth(column);
        }
    }
    return cfg;
}

void TraceWidget::setPause(bool state)
{
    d->ui.pushButton_Pause->setChecked(state);
}

void TraceWidget::setHex(bool state)
{
    d->ui.pushButton_Hex_Dec->setChecked(state);
    // The form's context, so one translation serves the form's texts and these.
    d->ui.pushButton_Hex_Dec->setText(state ? QCoreApplication::translate("TraceWidgetClass", "Hex")
                                            : QCoreApplication::translate("TraceWidgetClass", "Dec"));
}

void TraceWidget::setConfig(ledgeroconfig cfg)
{
    setHex(cfg.hex);
    setAlternatingRowColor(cfg.alternatingRowColor);
    d->ui.spinBox_UpdateRate->setValue(cfg.updateRate);
    const int entry = d->ui.comboBox_Mode->findText(cfg.mode, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (entry >= 0)
        d->ui.comboBox_Mode->setCurrentIndex(entry);
    d->pendingColumns = cfg.columns;
    applyColumnStates();
}

void TraceWidget::setLoggingEnabled(bool state)
{
    d->loggingEnabled = state;
    showLoggingState();
}

void TraceWidget::setLoggingError(const QString& error)
{
    d->loggingError = error;
    showLoggingState();
}

void TraceWidget::showLoggingState()
{
    const bool ok = d->loggingEnabled && d->loggingError.isEmpty();
    d->ui.pushButton_Logging->setIcon(
        QIcon(ok ? QStringLiteral(":/icon_state/OK.png") : QStringLiteral(":/icon_state/Critical.png")));
    d->ui.pushButton_Logging->setToolTip(d->loggingError);
}

void TraceWidget::updateWidth()
{
    // The stored widths were chosen for a smaller font than desktops here use: a column is
    // widened where its header or its usual widest text would be cut.
    QTreeView* view = d->ui.treeView_Trace;
    for (int column = 0; column < ledgeroconfig::kColumnStates; ++column) {
        const int header = column < view->header()->count() ? view->header()->sectionSizeHint(column) : 0;
        const int width = std::max({d->widths[size_t(column)], header, CellWidth(view, kWidestTexts[size_t(column)])});
        view->setColumnWidth(column, width);
    }
    d->widthsSet = true;
    applyColumnStates();
}

void TraceWidget::applyColumnStates()
{
    QTreeView* view = d->ui.treeView_Trace;
    if (!d->pendingColumns || !d->widthsSet || view->header()->count() < ledgeroconfig::kColumnStates)
        return;
    for (int column = 0; column < ledgeroconfig::kColumnStates; ++column) {
        const ledgeroconfig::ColumnState& state = (*d->pendingColumns)[size_t(column)];
        view->setColumnHidden(column, !state.visible);
        if (state.size > 0)
            view->setColumnWidth(column, state.size);
    }
    d->pendingColumns.reset();
}
