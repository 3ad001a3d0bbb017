#include "plugins/ledgero/TraceWidget.h"

#include "ui_TraceWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

#include <optional>
#include <utility>

namespace {

constexpr int kStartWidthsDelay = 10; // ms
const QSize kIconSize(15, 15);
constexpr int kSpinBoxWidth = 60;

// An icon from a picture of the resources. A QIcon made from a file name reads and decodes the
// picture anew, a fifth of the cost of a trace's widget; the pictures wait in Qt's pixmap cache.
QIcon ResourceIcon(const QString& path)
{
    QPixmap picture;
    if (!QPixmapCache::find(path, &picture) && picture.load(path))
        QPixmapCache::insert(path, picture);
    return QIcon(picture);
}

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

// Whether every character of `text` is printable ASCII: one line, drawn from the font itself.
bool IsPlainAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// The cells as the style draws them, at the cost of what is visible. The style lays out each cell's
// whole text three times per paint (to measure it, to see whether it must be elided, to draw
// it), and a data cell holds up to 762 characters of which some 40 show. Here the style gets a
// prefix of a long text that is still wider than the cell, which it elides at the same place; a
// text that fits is laid out once and drawn as the style draws it; a row's height is measured on
// one character. What a cell shows is unchanged (the widget's tests compare the pixels with the
// plain delegate's).
class VisibleTextDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        cutToCell(opt);
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        if (!drawFitting(painter, opt, style))
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }

    // The tree view asks for a row's height (its rows are of one height: the first row's, at every
    // layout) with a rect of width -1 and reads only the height. The height of a line of printable
    // ASCII is the font's whatever its characters, so its first character is measured instead.
    // Every other question is answered in full.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (option.rect.width() >= 0)
            return QStyledItemDelegate::sizeHint(option, index);
        const QVariant hint = index.data(Qt::SizeHintRole);
        if (hint.isValid())
            return hint.toSize();
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        if (opt.text.size() > 1 && IsPlainAscii(opt.text))
            opt.text.truncate(1);
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    }

private:
    // A cell of one line of text that fits, without icon, check box or focus, in a row selected
    // whole: the style draws the cell without its text (background and selection, which then
    // depend on the cell's rect only), and the text is laid out once and drawn as the common
    // style draws it (its colour, margins, alignment and position). The common style lays out such
    // a text three times, to measure it, to see whether it must be elided and to draw it: that
    // was most of a refresh's paint. False, having drawn nothing, for every other cell and style.
    static bool drawFitting(QPainter* painter, const QStyleOptionViewItem& opt, QStyle* style)
    {
        constexpr auto kOther = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator
                                | QStyleOptionViewItem::WrapText;
        if (!(opt.features & QStyleOptionViewItem::HasDisplay) || (opt.features & kOther) || !opt.showDecorationSelected
            || (opt.state & (QStyle::State_HasFocus | QStyle::State_Editing)) || opt.direction != Qt::LeftToRight
            || opt.text.isEmpty() || !IsPlainAscii(opt.text) || style->inherits("QStyleSheetStyle"))
            return false;
        const QWidget* widget = opt.widget;
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::ManualWrap);
        textOption.setTextDirection(opt.direction);
        textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
        QTextLayout layout(opt.text, opt.font);
        layout.setTextOption(textOption);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(textRect.width());
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        if (line.naturalTextWidth() > textRect.width())
            return false; // elided: the style's own way
        QStyleOptionViewItem cell = opt;
        cell.text.clear();
        cell.features &= ~QStyleOptionViewItem::HasDisplay;
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        const QRect shown = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment,
                                                layout.boundingRect().size().toSize(), textRect);
        painter->save();
        painter->setClipRect(opt.rect);
        painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                        : QPalette::Text));
        layout.draw(painter, QPointF(textRect.x(), shown.top()));
        painter->restore();
        return true;
    }

    // Cuts the text of a cell that is elided at its right end after a prefix wider than the whole
    // cell (the style's text rect lies inside it), so the style elides the prefix where it would
    // have elided the text.
    static void cutToCell(QStyleOptionViewItem& opt)
    {
        const int cell = opt.rect.width();
        const int average = std::max(1, opt.fontMetrics.averageCharWidth());
        if (opt.textElideMode != Qt::ElideRight || opt.direction != Qt::LeftToRight || cell <= 0
            || (opt.features & QStyleOptionViewItem::WrapText))
            return;
        // Some characters beyond the cell, so that the last shown ones are shaped as in the text.
        qsizetype keep = 2 * (cell / average) + 8;
        if (opt.text.size() <= keep || !IsPlainAscii(opt.text))
            return;
        while (keep < opt.text.size()) {
            if (opt.fontMetrics.horizontalAdvance(opt.text.left(keep)) > cell + 4 * average) {
                opt.text.truncate(keep);
                return;
            }
            keep *= 2;
        }
    }
};

// A scroll bar that paints its picture again only when the picture changed. The view lays out its
// scroll bars at every refresh, restacking them, and the window repaints a restacked widget: the
// two bars of a view were drawn at every tick, a third of a refresh, their gradients filled on
// Qt's paint threads. Here a paint that follows no change shows the picture drawn last. Any
// event but a paint, and any change of the slider but steps set to what they were, forgets the
// picture; under the mouse or pressed the bar is drawn as Qt draws it (its hovered and pressed
// parts are Qt's own state).
class ScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            picture_ = QPixmap();
        return QScrollBar::event(event);
    }

    void sliderChange(SliderChange change) override
    {
        const std::pair<int, int> steps{singleStep(), pageStep()};
        if (change != SliderStepsChange || steps != steps_)
            picture_ = QPixmap();
        steps_ = steps;
        QScrollBar::sliderChange(change);
    }

    void paintEvent(QPaintEvent* event) override
    {
        if (underMouse() || isSliderDown()) {
            picture_ = QPixmap();
            QScrollBar::paintEvent(event);
            return;
        }
        if (picture_.isNull()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            option.subControls = QStyle::SC_All;
            option.activeSubControls = QStyle::SC_None;
            const qreal ratio = devicePixelRatioF();
            picture_ = QPixmap(size() * ratio);
            picture_.setDevicePixelRatio(ratio);
            picture_.fill(Qt::transparent);
            QPainter painter(&picture_);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        }
        QPainter(this).drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
    std::pair<int, int> steps_{-1, -1};
};

} // namespace

struct TraceWidget::Private {
    Ui::TraceWidgetClass ui;
    std::array<int, ledgeroconfig::kColumnStates> widths = kStartWidths;
    bool widthsSet = false;
    bool loggingEnabled = false;
    QString loggingError;
    // Column states handed in before the columns existed.
    std::optional<std::array<ledgeroconfig::ColumnState, ledgeroconfig::kColumnStates>> pendingColumns;
    // The dock the widget lies in, whose tab may be behind another's; and what shownChanged told.
    QPointer<QDockWidget> dock;
    QMetaObject::Connection dockVisibility;
    bool toldShown = false;
};

TraceWidget::TraceWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Private>())
{
    Ui::TraceWidgetClass& ui = d->ui;
    ui.setupUi(this);
    ui.treeView_Trace->setAlternatingRowColors(true);
    ui.treeView_Trace->setItemDelegate(new VisibleTextDelegate(ui.treeView_Trace));
    ui.treeView_Trace->setVerticalScrollBar(new ScrollBar(Qt::Vertical, ui.treeView_Trace));
    ui.treeView_Trace->setHorizontalScrollBar(new ScrollBar(Qt::Horizontal, ui.treeView_Trace));
    // The cells are numbers, hexadecimal bytes and short names in Latin letters, which need no
    // shaping; scripts that do are shaped all the same. Shaping was half the cost of a refresh's
    // paint. The view keeps following the font it inherits otherwise.
    QFont noShaping;
    noShaping.setStyleStrategy(QFont::PreferNoShaping);
    ui.treeView_Trace->setFont(noShaping);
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

    ui.pushButton_RowColor->setIcon(ResourceIcon(QStringLiteral(":/Ledgero/altrow.png")));
    ui.pushButton_RowColor->setIconSize(kIconSize);
    ui.pushButton_Pause->setIcon(ResourceIcon(QStringLiteral(":/Ledgero/pause.png")));
    ui.pushButton_Pause->setIconSize(kIconSize);
    ui.pushButton_Logging->setIcon(ResourceIcon(QStringLiteral(":/icon_state/Critical.png")));

    QTimer::singleShot(kStartWidthsDelay, this, &TraceWidget::updateWidth);
}

TraceWidget::~TraceWidget() = default;

void TraceWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    tellShown();
}

void TraceWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tellShown();
}

bool TraceWidget::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange)
        followDock();
    return handled;
}

bool TraceWidget::isShown() const
{
    // A dock behind another's tab stays visible to Qt: it lies beyond the window, where nothing
    // of it can be seen, and its dock says it is not visible.
    return isVisible() && (!d->dock || !d->dock->visibleRegion().isEmpty());
}

void TraceWidget::followDock()
{
    QDockWidget* dock = nullptr;
    for (QWidget* up = parentWidget(); up != nullptr && dock == nullptr; up = up->parentWidget())
        dock = qobject_cast<QDockWidget*>(up);
    if (dock == d->dock)
        return;
    disconnect(d->dockVisibility);
    d->dock = dock;
    // Told as the dock's tab comes in front or goes behind another, before the dock's place is
    // settled: asked once the event loop has laid the docks out.
    if (dock)
        d->dockVisibility = connect(dock, &QDockWidget::visibilityChanged, this,
                                    [this] { QTimer::singleShot(0, this, &TraceWidget::tellShown); });
    tellShown();
}

void TraceWidget::tellShown()
{
    const bool shown = isShown();
    if (shown == d->toldShown)
        return;
    d->toldShown = shown;
    emit shownChanged(shown);
}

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
        ResourceIcon(ok ? QStringLiteral(":/icon_state/OK.png") : QStringLiteral(":/icon_state/Critical.png")));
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
