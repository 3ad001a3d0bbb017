#include "plugins/diarex/DiarexWidget.h"

#include "plugins/diarex/Diarex.h"
#include "plugins/diarex/DiarexFilter.h"

#include "ui_DiarexWidget.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

// The form's translation context, so one translation serves the form's texts and these.
constexpr char kContext[] = "DiarexWidgetClass";
constexpr int kTimestampWidth = 135;
// The widest texts the columns and buttons usually show: a time stamp, a card's identifier (the
// source of most lines; a controller's adds to it, and the message keeps the room), a count of
// five digits.
constexpr char kWidestTimestamp[] = "2000-12-31 23:59:59";
constexpr char kWidestSource[] = "Vorudar II SE 1234567";
constexpr char kWidestKind[] = "Warning [99999]";
// As often as the eye reads a list that moves, and the trace views refresh: at 1000 messages a
// second the widget paints 10 times instead of 1000.
constexpr int kRepaintInterval = 100; // ms
const QSize kIconSize(16, 16);

// The view asks its header for its size at every layout, which here is every message, and the
// header measures its texts anew each time the model's layout changes. This one keeps the size
// until something it depends on changes: the sections, which of them are hidden, the header
// texts, the font or the style.
class HeaderView final : public QHeaderView {
public:
    // Takes the settings of the header the view had.
    explicit HeaderView(const QHeaderView& like)
        : QHeaderView(Qt::Horizontal, like.parentWidget())
    {
        setSectionsMovable(like.sectionsMovable());
        setSectionsClickable(like.sectionsClickable());
        setHighlightSections(like.highlightSections());
        setStretchLastSection(like.stretchLastSection());
        setCascadingSectionResizes(like.cascadingSectionResizes());
        setDefaultAlignment(like.defaultAlignment());
        connect(this, &QHeaderView::sectionCountChanged, this, [this] { hint_ = QSize(); });
        // The stretched last section resizes at many a layout; only a hidden or shown one counts.
        connect(this, &QHeaderView::sectionResized, this, [this](int, int oldSize, int newSize) {
            if (oldSize == 0 || newSize == 0)
                hint_ = QSize();
        });
    }

    void setModel(QAbstractItemModel* model) override
    {
        if (this->model() != nullptr)
            disconnect(this->model(), &QAbstractItemModel::headerDataChanged, this, nullptr);
        hint_ = QSize();
        QHeaderView::setModel(model);
        if (model != nullptr)
            connect(model, &QAbstractItemModel::headerDataChanged, this, [this] { hint_ = QSize(); });
    }

    QSize sizeHint() const override
    {
        if (!hint_.isValid())
            hint_ = QHeaderView::sizeHint();
        return hint_;
    }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            hint_ = QSize();
        QHeaderView::changeEvent(event);
    }

private:
    mutable QSize hint_;
};

// The view's rows are of one height, the first row's, which the view measures at every layout,
// here at every message: with a rect of width -1, reading only the height. The height of a line
// of printable ASCII is the font's whatever its characters, so a cell of such a text and no font,
// check box or size of its own is answered with what the style answered for the last one of the
// same font, icon and option; the style measures the text's first character for it, once. Every
// other question is answered in full.
class RowHeightDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (option.rect.width() >= 0)
            return QStyledItemDelegate::sizeHint(option, index);
        std::array<QModelRoleData, 5> roles{QModelRoleData(Qt::SizeHintRole), QModelRoleData(Qt::FontRole),
                                            QModelRoleData(Qt::CheckStateRole), QModelRoleData(Qt::DecorationRole),
                                            QModelRoleData(Qt::DisplayRole)};
        index.multiData(roles);
        const QVariant& display = roles[4].data();
        const QVariant& decoration = roles[3].data();
        const bool plainLine = !roles[0].data().isValid() && !roles[1].data().isValid() && !roles[2].data().isValid()
                            && display.typeId() == QMetaType::QString && IsPlainLine(display.toString())
                            && (!decoration.isValid() || decoration.typeId() == QMetaType::QIcon);
        if (!plainLine)
            return QStyledItemDelegate::sizeHint(option, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const Line line{style,
                        option.font,
                        option.fontMetrics.height(),
                        int(option.features),
                        option.decorationSize,
                        option.decorationPosition,
                        decoration.isValid() ? qvariant_cast<QIcon>(decoration).cacheKey() : 0,
                        int(option.state & (QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_Open))};
        for (const auto& [known, size] : lines_) {
            if (known == line)
                return size;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.truncate(1);
        const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
        if (lines_.size() == kLines)
            lines_.erase(lines_.begin());
        lines_.emplace_back(line, size);
        return size;
    }

private:
    static bool IsPlainLine(const QString& text)
    {
        return !text.isEmpty()
            && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    }

    // What a one-line ASCII cell's size for the row height depends on.
    struct Line {
        const QStyle* style;
        QFont font;
        int fontHeight; // the font's on the screen it is measured for
        int features;
        QSize decorationSize;
        QStyleOptionViewItem::Position decorationPosition;
        qint64 icon; // its cache key, 0 for none
        int iconState; // what the icon's size may depend on
        bool operator==(const Line& other) const
        {
            return style == other.style && fontHeight == other.fontHeight && features == other.features
                && decorationSize == other.decorationSize && decorationPosition == other.decorationPosition
                && icon == other.icon && iconState == other.iconState && font == other.font;
        }
    };
    static constexpr size_t kLines = 8;
    mutable std::vector<std::pair<Line, QSize>> lines_;
};

} // namespace

DiarexWidget::DiarexWidget(Diarex* model, QWidget* parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::DiarexWidgetClass>())
{
    ui_->setupUi(this);
    QTreeView* view = ui_->treeView;

    view->setHeader(new HeaderView(*view->header()));
    filter_ = new DiarexFilter(this);
    filter_->setSourceModel(model);
    view->setModel(filter_);

    view->setAlternatingRowColors(true);
    // The widths were chosen for a smaller font than desktops here use: never so narrow that a
    // column's usual text is cut.
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
    const auto textWidth = [&](const char* text) {
        return view->fontMetrics().horizontalAdvance(QLatin1String(text)) + margins;
    };
    view->setColumnWidth(Diarex::TimestampColumn, std::max(kTimestampWidth, textWidth(kWidestTimestamp)));
    view->setColumnWidth(Diarex::SourceColumn, std::max(view->columnWidth(Diarex::SourceColumn), textWidth(kWidestSource)));
    // Every message relayouts the view, which follows the bottom: with rows of one height that
    // costs one row's measure instead of a measure of every cell of the 1000 rows.
    view->setUniformRowHeights(true);
    view->setItemDelegate(new RowHeightDelegate(view));
    // Without the cosmetic shaping of Latin text (ligatures, kerning by the font's tables), which
    // was most of the cost of painting a cell; scripts that need shaping are shaped all the same.
    QFont noShaping;
    noShaping.setStyleStrategy(QFont::PreferNoShaping);
    view->setFont(noShaping);

    connect(ui_->pushButton_Clear, &QPushButton::clicked, model, &Diarex::clear);
    // Every change scrolls to the newest row, as part of the paint it causes: a scroll lays out
    // every row of the view at once, which messages that are painted together need only once.
    repaint_.setSingleShot(true);
    connect(&repaint_, &QTimer::timeout, this, [this] {
        lastRepaint_.start();
        ui_->treeView->scrollToBottom();
        setUpdatesEnabled(true); // repaints the whole widget
    });
    connect(model, &Diarex::layoutChanged, this, &DiarexWidget::followNewest);
    // The newest row stays in view when the view's height changes after the change that showed it
    // (the host's docks come and go, its window is laid out anew), until the user scrolls away.
    QScrollBar* bar = view->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (followingNewest_)
            bar->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { followingNewest_ = value == bar->maximum(); });
    connect(model, &Diarex::newMessageCount, this, &DiarexWidget::setMessageCount);

    ui_->pushButton_Info->setIcon(QIcon(QStringLiteral(":/MessageIcons/info.png")));
    ui_->pushButton_Warning->setIcon(QIcon(QStringLiteral(":/MessageIcons/warning.png")));
    ui_->pushButton_Error->setIcon(QIcon(QStringLiteral(":/MessageIcons/error.png")));
    for (QPushButton* button : {ui_->pushButton_Info, ui_->pushButton_Warning, ui_->pushButton_Error})
        button->setIconSize(kIconSize);
    // The kind buttons are as wide as the widest with a count of five digits, 90 pixels at least.
    // Their size is fixed, so that a new count repaints the button and lays out nothing.
    QPushButton* widest = ui_->pushButton_Warning;
    widest->setText(QLatin1String(kWidestKind));
    const QSize kindSize(std::max(widest->minimumWidth(), widest->sizeHint().width()),
                         std::max(widest->minimumHeight(), widest->sizeHint().height()));
    widest->setText(QCoreApplication::translate(kContext, "Warning"));
    for (QPushButton* button : {ui_->pushButton_Info, ui_->pushButton_Warning, ui_->pushButton_Error})
        button->setFixedSize(kindSize);

    menu_ = new QMenu(this);
    menu_->clear();
    connect(menu_->addAction(QCoreApplication::translate(kContext, "Clear")), &QAction::triggered, model, &Diarex::clear);

    connect(this, qOverload<bool, bool, bool>(&DiarexWidget::enabledChanged), model, &Diarex::enabledChanged);
    for (QPushButton* button : {ui_->pushButton_Info, ui_->pushButton_Warning, ui_->pushButton_Error})
        connect(button, &QPushButton::clicked, this, qOverload<>(&DiarexWidget::enabledChanged));

    // One entry per column, up to the first empty header.
    for (int section = 0;; ++section) {
        const QString header = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        if (header.isEmpty())
            break;
        QAction* action = menu_->addAction(header);
        action->setCheckable(true);
        action->setChecked(!view->isColumnHidden(section));
        connect(action, &QAction::triggered, this, &DiarexWidget::SetRows);
    }

    connect(view, &QTreeView::customContextMenuRequested, this, &DiarexWidget::ShowContextMenu);
}

DiarexWidget::~DiarexWidget() = default;

void DiarexWidget::followNewest()
{
    followingNewest_ = true;
    if (repaint_.isActive())
        return; // the paint that waits scrolls
    if (!lastRepaint_.isValid() || lastRepaint_.elapsed() >= kRepaintInterval) {
        lastRepaint_.start();
        ui_->treeView->scrollToBottom();
        return;
    }
    // Too soon after the last: the view scrolls and paints once, when the interval is over.
    setUpdatesEnabled(false);
    repaint_.start(int(kRepaintInterval - lastRepaint_.elapsed()));
}

DiarexColumnSettings DiarexWidget::getColumnSettings() const
{
    DiarexColumnSettings settings;
    for (int column = 0; column < kDiarexShownColumns; ++column) {
        settings[size_t(column)].visible = !ui_->treeView->isColumnHidden(column);
        settings[size_t(column)].size = ui_->treeView->columnWidth(column);
    }
    return settings;
}

void DiarexWidget::setColumnSettings(const DiarexColumnSettings& settings)
{
    for (int column = 0; column < kDiarexShownColumns; ++column) {
        const DiarexColumnSetting& setting = settings[size_t(column)];
        ui_->treeView->setColumnHidden(column, !setting.visible);
        if (setting.size > 0)
            ui_->treeView->setColumnWidth(column, setting.size);
    }
    updateColumnActions();
}

void DiarexWidget::updateColumnActions()
{
    const QList<QAction*> actions = menu_->actions();
    for (int k = 1; k < actions.size(); ++k)
        actions[k]->setChecked(!ui_->treeView->isColumnHidden(k - 1));
}

void DiarexWidget::enabledChanged()
{
    emit enabledChanged(ui_->pushButton_Info->isChecked(), ui_->pushButton_Warning->isChecked(),
                        ui_->pushButton_Error->isChecked());
}

void DiarexWidget::ShowContextMenu(QPoint)
{
    menu_->popup(QCursor::pos());
}

void DiarexWidget::SetRows()
{
    const QList<QAction*> actions = menu_->actions();
    for (int k = 1; k < actions.size(); ++k)
        ui_->treeView->setColumnHidden(k - 1, !actions[k]->isChecked());
}

void DiarexWidget::setMessageCount(quint32 info, quint32 warning, quint32 error)
{
    // A message changes one count: only its button's text is made anew.
    const std::array<quint32, 3> counts{info, warning, error};
    const std::array<QPushButton*, 3> buttons{ui_->pushButton_Info, ui_->pushButton_Warning, ui_->pushButton_Error};
    static constexpr std::array<const char*, 3> kTexts{"Info [%1]", "Warning [%1]", "Error [%1]"};
    for (size_t kind = 0; kind < counts.size(); ++kind) {
        if (shownCounts_[kind] == counts[kind])
            continue;
        shownCounts_[kind] = counts[kind];
        buttons[kind]->setText(QCoreApplication::translate(kContext, kTexts[kind]).arg(counts[kind]));
    }
}
