#include "plugins/cadenzo/CadenzoWidget.h"

#include "plugins/cadenzo/tv_BaudRateCalculator.h"

#include "ui_CadenzoWidget.h"

#include <QDoubleValidator>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

// Register bounds as the spin boxes and the range labels show them.
struct Bounds {
    int low;
    int high;
};
constexpr Bounds kBRP{0, 1023};
constexpr Bounds kTSeg1{1, 15};
constexpr Bounds kTSeg2{0, 7};
constexpr Bounds kSJW{0, 3};
constexpr int kRateFieldLeastWidth = 50;
constexpr int kSamplePointLabelLeastWidth = 35;
constexpr int kLabelGap = 6;
constexpr int kRegisterListLeastWidth = 155;
constexpr int kRegisterColumns = 4;
constexpr int kRegisterColumnLeastWidths[kRegisterColumns] = {35, 37, 37, 40};
// The widest text each register column shows: the largest prescaler, segments and sample point.
constexpr const char* kRegisterWidestTexts[kRegisterColumns] = {"1023", "15", "7", "100%"};

QString rangeText(Bounds b)
{
    return QString("(%1-%2)").arg(b.low).arg(b.high);
}

} // namespace

CadenzoWidget::CadenzoWidget(tv_BaudRateCalculator* model, QWidget* parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::CadenzoWidgetClass>())
    , model_(model)
{
    ui_->setupUi(this);
    ui_->spinBox_SJW->setRange(kSJW.low, kSJW.high);
    ui_->spinBox_BRP->setRange(kBRP.low, kBRP.high);
    ui_->spinBox_TSeg1->setRange(kTSeg1.low, kTSeg1.high);
    ui_->spinBox_TSeg2->setRange(kTSeg2.low, kTSeg2.high);
    ui_->spinBox_SamplePoint->setRange(0, 100);

    // The field shows and takes "83.333" whatever the user's locale: a German validator would
    // read it as 83333 kBaud, refuse it, and editing would never finish.
    auto* validator = new QDoubleValidator(1, 4000, 3, ui_->lineEdit_BaudRate);
    validator->setLocale(QLocale::c());
    ui_->lineEdit_BaudRate->setValidator(validator);
    fitRateField();

    connect(ui_->spinBox_SJW, &QSpinBox::valueChanged, model_, &tv_BaudRateCalculator::setSJW);
    connect(ui_->spinBox_BRP, &QSpinBox::valueChanged, model_, &tv_BaudRateCalculator::setBRP);
    connect(ui_->spinBox_TSeg1, &QSpinBox::valueChanged, model_, &tv_BaudRateCalculator::setTSeg1);
    connect(ui_->spinBox_TSeg2, &QSpinBox::valueChanged, model_, &tv_BaudRateCalculator::setTSeg2);
    connect(ui_->spinBox_SamplePoint, &QSpinBox::valueChanged, model_, &tv_BaudRateCalculator::setSamplePoint);
    connect(ui_->lineEdit_BaudRate, &QLineEdit::editingFinished, this, &CadenzoWidget::baudrateChanged);
    connect(ui_->treeView_RegisterList, &QAbstractItemView::doubleClicked, model_,
            qOverload<const QModelIndex&>(&tv_BaudRateCalculator::selectConfig));
    connect(model_, &tv_BaudRateCalculator::updated, this, &CadenzoWidget::updateCANTimingRegister);
    connect(model_, &tv_BaudRateCalculator::signalBaudRateFixed, this, &CadenzoWidget::setBaudRateFixed);

    ui_->treeView_RegisterList->setModel(model_);
    ui_->treeView_RegisterList->header()->setSectionResizeMode(QHeaderView::Fixed);
    fitRegisterList();
    fitSamplePointLabel();
    keepUnitsOffTheTable();
    ui_->treeView_RegisterList->setAlternatingRowColors(true);

    updateCANTimingRegister();
    retranslate();
    // The form's size is the least: a host without a layout still shows every field whole.
    resize(size().expandedTo(sizeHint()));
}

CadenzoWidget::~CadenzoWidget() = default;

// 50 px are too narrow for "500.000" in most fonts: the field keeps 50 px as its least width and
// grows to what its longest text, the validator's top rate, needs.
void CadenzoWidget::fitRateField()
{
    QLineEdit* field = ui_->lineEdit_BaudRate;
    const auto* validator = qobject_cast<const QDoubleValidator*>(field->validator());
    const QString longest = QString::number(validator ? validator->top() : 4000.0, 'f', 3);
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    const QMargins margins = field->textMargins();
    // QLineEdit keeps 2 px on either side of its text and 1 px for the cursor.
    const QSize text(field->fontMetrics().horizontalAdvance(longest) + margins.left() + margins.right() + 2 * 2 + 1,
                     field->fontMetrics().height());
    const int width = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width();
    field->setFixedWidth(std::max(kRateFieldLeastWidth, width));
}

// The columns were sized for a smaller font: each keeps its width as the least and grows to what
// its header and its widest value need; the table is as wide as its columns, with room kept for
// the vertical scroll bar, since it has no horizontal one to reach a column it cuts.
void CadenzoWidget::fitRegisterList()
{
    QTreeView* view = ui_->treeView_RegisterList;
    QHeaderView* header = view->header();
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    int columns = 0;
    for (int column = 0; column < kRegisterColumns; ++column) {
        const int text = view->fontMetrics().horizontalAdvance(QString::fromLatin1(kRegisterWidestTexts[column]));
        const int width =
            std::max({kRegisterColumnLeastWidths[column], header->sectionSizeHint(column), text + 2 * margin});
        header->resizeSection(column, width);
        columns += width;
    }
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar());
    view->setFixedWidth(std::max(kRegisterListLeastWidth, columns + 2 * view->frameWidth() + scrollBar));
}

// "Sample Point" on one line: the label's greatest width, 35 px, grows to its text.
void CadenzoWidget::fitSamplePointLabel()
{
    QLabel* label = ui_->label_SamplePoint;
    const QMargins margins = label->contentsMargins();
    const QFontMetrics metrics = label->fontMetrics();
    const int text = std::max(metrics.horizontalAdvance(label->text()),
                              metrics.boundingRect(QRect(), Qt::TextSingleLine, label->text()).width())
                   + 2 * label->margin() + margins.left() + margins.right();
    // The grid keeps no space between its columns: the gap keeps the text off the field beside it.
    const int width = text + kLabelGap;
    label->setMaximumWidth(std::max(kSamplePointLabelLeastWidth, width));
    // A wrapping label asks for less than its line on its own.
    label->setMinimumWidth(width);
}

void CadenzoWidget::updateCANTimingRegister()
{
    // Each changed spin box hands the model its own value back, which the model takes as no change.
    ui_->spinBox_SJW->setValue(model_->getSJW());
    ui_->spinBox_BRP->setValue(model_->getBRP());
    ui_->spinBox_TSeg1->setValue(model_->getTSeg1());
    ui_->spinBox_TSeg2->setValue(model_->getTSeg2());
    ui_->spinBox_SamplePoint->setValue(model_->getSamplePoint());
    const int rate = model_->getBaudRate();
    ui_->lineEdit_BaudRate->setText(QString("%1.%2").arg(rate / 1000).arg(rate % 1000, 3, 10, QChar('0')));
}

void CadenzoWidget::baudrateChanged()
{
    // The fractional kBaud part is dropped: "83.333" asks for 83,000 bit/s.
    const double kBaud = QLocale::c().toDouble(ui_->lineEdit_BaudRate->text());
    model_->setBaudRate(static_cast<int>(kBaud) * 1000);
}

TimingRegister CadenzoWidget::getConfiguration()
{
    return model_->getConfiguration();
}

void CadenzoWidget::setBaudRateFixed(bool fixed)
{
    for (QWidget* field : {static_cast<QWidget*>(ui_->spinBox_SJW), static_cast<QWidget*>(ui_->spinBox_BRP),
                           static_cast<QWidget*>(ui_->spinBox_TSeg1), static_cast<QWidget*>(ui_->spinBox_TSeg2),
                           static_cast<QWidget*>(ui_->lineEdit_BaudRate)}) {
        field->setEnabled(!fixed);
    }
}

void CadenzoWidget::retranslate()
{
    const QString baudRate = tr("toolTipBaudrate.");
    ui_->lineEdit_BaudRate->setToolTip(baudRate);
    ui_->label_BaudRate->setToolTip(baudRate);
    const QString samplePoint = tr("toolTipSamplePoint.");
    ui_->spinBox_SamplePoint->setToolTip(samplePoint);
    ui_->label_SamplePoint->setToolTip(samplePoint);

    struct Register {
        const char* key;
        Bounds bounds;
        QWidget* spinBox;
        QLabel* label;
        QLabel* range;
    };
    const Register registers[] = {
        {QT_TR_NOOP("toolTipBRP (min %1)(max %2)."), kBRP, ui_->spinBox_BRP, ui_->label_BRP, ui_->label_postBRP},
        {QT_TR_NOOP("toolTipTSeg1 (min %1)(max %2)."), kTSeg1, ui_->spinBox_TSeg1, ui_->label_TSeg1,
         ui_->label_postTSeg1},
        {QT_TR_NOOP("toolTipTSeg2 (min %1)(max %2)."), kTSeg2, ui_->spinBox_TSeg2, ui_->label_TSeg2,
         ui_->label_postTSeg2},
        {QT_TR_NOOP("toolTipSJW (min %1)(max %2)."), kSJW, ui_->spinBox_SJW, ui_->label_SJW, ui_->label_postSJW},
    };
    for (const Register& r : registers) {
        const QString tip = tr(r.key).arg(r.bounds.low).arg(r.bounds.high);
        r.spinBox->setToolTip(tip);
        r.label->setToolTip(tip);
        r.range->setToolTip(tip);
        r.range->setText(rangeText(r.bounds));
    }
    ui_->treeView_RegisterList->setToolTip(tr("toolTipRegisterList"));
    ui_->label_postBaudRate->setText("kBaud");
    ui_->label_postSamplePoint->setText("%");
}

void CadenzoWidget::keepUnitsOffTheTable()
{
    // The box around the grid and the table keeps no space: the gap keeps "(0-1023)" off the table.
    for (QLabel* unit : {ui_->label_postBaudRate, ui_->label_postSamplePoint, ui_->label_postBRP, ui_->label_postTSeg1,
                         ui_->label_postTSeg2, ui_->label_postSJW})
        unit->setContentsMargins(0, 0, kLabelGap, 0);
}
