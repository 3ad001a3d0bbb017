/*
 * Turns the controls of one PMC trigger line into a record and a record back into controls; the
 * controls are the only store. A click or a change of controller ends in onTriggerChanged, which
 * builds the record afresh and emits it with the line number. Records and controller counts from
 * outside are written to the same controls. The count has to come before a record, because a
 * controller can be selected only once its entry exists.
 */
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerPMCLine.h"

#include "plugins/vantrixhw/VantrixHwLogging.h"
#include "ui_WidgetConfigurationTriggerPMCLine.h"

#include <QCoreApplication>

namespace {

// Conditions of a PMC trigger line, one at a time.
constexpr uint32_t kLineIn = 0x00000100;
constexpr uint32_t kOnErrorDetected = 0x00010000;
constexpr uint32_t kOnStartupCompleted = 0x00020000;
constexpr uint32_t kOnCycleStart = 0x00100000;

QString text(const char* source)
{
    return QCoreApplication::translate("WidgetConfigurationTriggerPMCLineClass", source);
}

} // namespace

struct WidgetConfigurationTriggerPMCLine::Private {
    Ui::WidgetConfigurationTriggerPMCLineClass ui;
    int lineIndex = 0;

    // The edge is kept only as the button's caption, so code that sets it must use these same
    // translated words; a different caption counts as falling.
    bool rising() const { return ui.pushButton_Edge->text() == text("rising"); }
};

WidgetConfigurationTriggerPMCLine::WidgetConfigurationTriggerPMCLine(QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>())
{
    Ui::WidgetConfigurationTriggerPMCLineClass& ui = d->ui;
    ui.setupUi(this);
    ui.groupBox->setTitle(text("Line"));

    bool connected = connect(ui.pushButton_Edge, SIGNAL(clicked()), this, SLOT(onButtonEdge()));
    // clicked() fires for the user but not for setChecked(), so code can set these buttons without
    // emitting a record. The controller box's currentIndexChanged() fires for both.
    for (QRadioButton* option : {ui.radioButton_In, ui.radioButton_OnErrorDetected,
                                 ui.radioButton_OnStartupCompleted, ui.radioButton_OutOnCycleStart})
        connected &= bool(connect(option, SIGNAL(clicked()), this, SLOT(onTriggerChanged())));
    connected &= bool(connect(ui.groupBox, SIGNAL(clicked(bool)), this, SLOT(onTriggerChanged())));
    connected &= bool(connect(ui.comboBox_CC, SIGNAL(currentIndexChanged(int)), this, SLOT(onTriggerChanged())));
    // The edge belongs to the input line, the controller to the three output triggers.
    connected &= bool(connect(ui.radioButton_In, SIGNAL(toggled(bool)), ui.pushButton_Edge, SLOT(setEnabled(bool))));
    connected &= bool(connect(ui.radioButton_In, SIGNAL(toggled(bool)), ui.comboBox_CC, SLOT(setDisabled(bool))));
    if (!connected)
        qCWarning(lcVantrixHw) << "could not connect the controls of a PMC trigger line";

    // Comes after the connections, since the toggled signal is what enables the edge button and
    // disables the controller box.
    ui.radioButton_In->setChecked(true);
    refreshGroup();
}

WidgetConfigurationTriggerPMCLine::~WidgetConfigurationTriggerPMCLine() = default;

void WidgetConfigurationTriggerPMCLine::setLineIndex(int index)
{
    d->lineIndex = index;
    d->ui.groupBox->setTitle(text("Line %1").arg(index));
    onTriggerChanged();
}

void WidgetConfigurationTriggerPMCLine::setCcCount(int count)
{
    Ui::WidgetConfigurationTriggerPMCLineClass& ui = d->ui;
    // Clearing the box loses the selection, so the index is put back afterwards: with CC2 shown
    // (index 1) and a new count of 2, CC2 is shown again.
    const int remembered = ui.comboBox_CC->currentIndex();
    ui.comboBox_CC->clear();
    for (int cc = 1; cc <= count; ++cc)
        ui.comboBox_CC->addItem(text("CC%1").arg(cc));
    ui.comboBox_CC->setCurrentIndex(remembered);
    if (count == 0)
        ui.radioButton_In->setChecked(true);
    for (QRadioButton* output : {ui.radioButton_OnErrorDetected, ui.radioButton_OnStartupCompleted,
                                 ui.radioButton_OutOnCycleStart})
        output->setEnabled(count != 0);
    refreshGroup();
}

tvTriggerConfigurationEx WidgetConfigurationTriggerPMCLine::getTriggerCfg() const
{
    const Ui::WidgetConfigurationTriggerPMCLineClass& ui = d->ui;
    tvTriggerConfigurationEx cfg{};
    TriggerRecord::setLineToConfigure(cfg, uint32_t(d->lineIndex));
    if (!ui.groupBox->isChecked())
        return cfg;
    cfg.OnEdge = d->rising() ? 1 : 0;
    if (ui.radioButton_In->isChecked())
        cfg.Conditions = kLineIn;
    else if (ui.radioButton_OnErrorDetected->isChecked())
        cfg.Conditions = kOnErrorDetected;
    else if (ui.radioButton_OnStartupCompleted->isChecked())
        cfg.Conditions = kOnStartupCompleted;
    else if (ui.radioButton_OutOnCycleStart->isChecked())
        cfg.Conditions = kOnCycleStart;
    // The index counts from 0, so CC1 is stored as 0 and CC2 as 1; an empty selection gives -1,
    // hence the signed word.
    TriggerRecord::setGeneratingCc(cfg, ui.comboBox_CC->currentIndex());
    return cfg;
}

void WidgetConfigurationTriggerPMCLine::setTriggerCfg(tvTriggerConfigurationEx cfg)
{
    Ui::WidgetConfigurationTriggerPMCLineClass& ui = d->ui;
    ui.pushButton_Edge->setText(cfg.OnEdge != 0 ? text("rising") : text("falling"));
    ui.groupBox->setChecked(cfg.Conditions != 0);
    // A record names one condition; should it hold more, the last of these wins.
    ui.radioButton_In->setChecked(true);
    // The radio buttons exclude each other: 0x00030000 checks the error button first, which then
    // gives way to startup completed.
    if ((cfg.Conditions & kOnErrorDetected) != 0)
        ui.radioButton_OnErrorDetected->setChecked(true);
    if ((cfg.Conditions & kOnStartupCompleted) != 0)
        ui.radioButton_OnStartupCompleted->setChecked(true);
    if ((cfg.Conditions & kOnCycleStart) != 0)
        ui.radioButton_OutOnCycleStart->setChecked(true);
    // Comes after the other controls because a changed index emits at once, and the record built
    // then must already hold the new edge and condition.
    ui.comboBox_CC->setCurrentIndex(TriggerRecord::generatingCc(cfg));
    refreshGroup();
}

void WidgetConfigurationTriggerPMCLine::onTriggerChanged()
{
    if (d->lineIndex == 0)
        return;
    emit newTriggerCfg(getTriggerCfg(), d->lineIndex);
}

void WidgetConfigurationTriggerPMCLine::onButtonEdge()
{
    // The caption changes first, as getTriggerCfg reads the edge from it.
    d->ui.pushButton_Edge->setText(d->rising() ? text("falling") : text("rising"));
    onTriggerChanged();
}

void WidgetConfigurationTriggerPMCLine::refreshGroup()
{
    // Checking and unchecking a group box sets the enabled state of every child not disabled on
    // its own; neither is a click, so nothing is emitted.
    QGroupBox* group = d->ui.groupBox;
    // Setting the present state again would do nothing, so the box is flipped twice. On an
    // unchecked group the first flip enables the children and the second disables them, including
    // one that was enabled in between.
    group->setChecked(!group->isChecked());
    group->setChecked(!group->isChecked());
}
