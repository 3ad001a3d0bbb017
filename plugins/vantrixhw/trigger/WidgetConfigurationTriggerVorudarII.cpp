#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerVorudarII.h"

#include "plugins/vantrixhw/VantrixHwLogging.h"
#include "ui_WidgetConfigurationTriggerVorudarII.h"

#include <QCoreApplication>

#include <array>
#include <climits>

namespace {

// Condition bits of the Vorudar II card family.
namespace Bit {
// These bits hold for this family only: 0x00000100 means slot B in every cycle here, but the input
// line in a PMC record.
constexpr uint32_t LineIn = 0x00000002;
constexpr uint32_t CycleStartNumbered = 0x00000040;
constexpr uint32_t SlotAEveryCycle = 0x00000080;
constexpr uint32_t SlotBEveryCycle = 0x00000100;
constexpr uint32_t SlotANumberedCycle = 0x00000200;
constexpr uint32_t SlotBNumberedCycle = 0x00000400;
constexpr uint32_t CycleStartEvery = 0x00010000;
constexpr uint32_t AnyError = 0x00020000;
constexpr uint32_t StartupComplete = 0x00040000;
constexpr uint32_t StartDynamic = 0x00080000;
// Covers bits 20 to 31, the twelve bits of the error table filled in the constructor; the two must
// stay in step.
constexpr uint32_t SingleErrors = 0xFFF00000;
} // namespace Bit

QString text(const char* source)
{
    return QCoreApplication::translate("WidgetConfigurationTriggerVorudarIIClass", source);
}

// A tri-state condition: partly checked it holds in every cycle (the "All" field stands in for
// the cycle box), fully checked in the cycle of the cycle box.
struct CycleRow {
    QCheckBox* box;
    QSpinBox* slot; // null for the cycle start
    QLineEdit* all;
    QSpinBox* cycle;
    uint32_t everyCycleBit;
    uint32_t numberedCycleBit;

    // The row's bit, with its boxes shown as its state needs.
    uint32_t show() const
    {
        // For slot A, partly checked shows the slot box and the "All" field and gives 0x80; fully
        // checked shows the cycle box in place of the field and gives 0x200.
        const Qt::CheckState state = box->checkState();
        if (slot != nullptr)
            slot->setVisible(state != Qt::Unchecked);
        all->setVisible(state == Qt::PartiallyChecked);
        cycle->setVisible(state == Qt::Checked);
        switch (state) {
        case Qt::PartiallyChecked:
            return everyCycleBit;
        case Qt::Checked:
            return numberedCycleBit;
        default:
            return 0;
        }
    }

    void setState(uint32_t conditions) const
    {
        // A record holding both bits shows as every cycle: 0x280 leaves slot A partly checked, and
        // the next record built from the row carries 0x80 alone.
        box->setCheckState((conditions & everyCycleBit) != 0      ? Qt::PartiallyChecked
                           : (conditions & numberedCycleBit) != 0 ? Qt::Checked
                                                                  : Qt::Unchecked);
        // Called for the visibility only; the bit is not needed here.
        show();
    }
};

} // namespace

struct WidgetConfigurationTriggerVorudarII::Private {
    Ui::WidgetConfigurationTriggerVorudarIIClass ui;
    // The order is fixed by the accessors below: cycle start, slot A, slot B.
    std::array<CycleRow, 3> rows{};
    std::array<std::pair<QCheckBox*, uint32_t>, 12> errors{};

    bool rising() const { return ui.pushButton_Rise_Fall->text() == text("rising"); }
    const CycleRow& cycleStart() const { return rows[0]; }
    const CycleRow& slotA() const { return rows[1]; }
    const CycleRow& slotB() const { return rows[2]; }
};

WidgetConfigurationTriggerVorudarII::WidgetConfigurationTriggerVorudarII(QWidget* parent)
    : WidgetConfigurationTriggerBase(parent), d(std::make_unique<Private>())
{
    Ui::WidgetConfigurationTriggerVorudarIIClass& ui = d->ui;
    ui.setupUi(this);
    ui.horizontalLayout->addStretch(1);
    // The form's 30 pixels hold four digits only in a small font: a box grows to show its largest
    // number whole.
    for (QSpinBox* box : {ui.spinBox_CycleStart, ui.spinBox_OnSlotA_Cycle, ui.spinBox_OnSlotB_Cycle,
                          ui.spinBox_OnSlotA_Slot, ui.spinBox_OnSlotB_Slot})
        box->setFixedWidth(qMax(box->maximumWidth(), box->sizeHint().width()));
    // The grid keeps its size while boxes show and hide, so nothing beside it moves under the mouse.
    QGridLayout* grid = ui.gridLayout_Conditions;
    // Hidden widgets take no room in a Qt layout, so the columns get the width of their widest box
    // as a minimum. The widths are read after the loop above has fixed them.
    grid->setColumnMinimumWidth(1, ui.spinBox_OnSlotA_Slot->width());
    grid->setColumnMinimumWidth(2, qMax(ui.spinBox_CycleStart->width(), ui.lineEdit_CycleStart_D->width()));
    for (int row = 1; row <= 3; ++row)
        grid->setRowMinimumHeight(row, ui.spinBox_CycleStart->sizeHint().height());
    // The rows hold null pointers until here, so they are filled before any control is connected
    // to triggerChanged, which uses them.
    d->rows = {CycleRow{ui.checkBox_TR_Cycle, nullptr, ui.lineEdit_CycleStart_D, ui.spinBox_CycleStart,
                        Bit::CycleStartEvery, Bit::CycleStartNumbered},
               CycleRow{ui.checkBox_TR_Slot_A, ui.spinBox_OnSlotA_Slot, ui.lineEdit_OnSlotA, ui.spinBox_OnSlotA_Cycle,
                        Bit::SlotAEveryCycle, Bit::SlotANumberedCycle},
               CycleRow{ui.checkBox_TR_Slot_B, ui.spinBox_OnSlotB_Slot, ui.lineEdit_OnSlotB, ui.spinBox_OnSlotB_Cycle,
                        Bit::SlotBEveryCycle, Bit::SlotBNumberedCycle}};
    // Each bit has to lie inside Bit::SingleErrors, because setTriggerCfg uses that mask to decide
    // whether a record names single errors at all.
    d->errors = {{{ui.checkBox_TR_ERR_SFBM, 0x00100000},
                  {ui.checkBox_TR_ERR_SFO, 0x00200000},
                  {ui.checkBox_TR_ERR_CCF, 0x00400000},
                  {ui.checkBox_TR_ERR_SBVA, 0x00800000},
                  {ui.checkBox_TR_ERR_PERR, 0x01000000},
                  {ui.checkBox_TR_ERR_EDA, 0x02000000},
                  {ui.checkBox_TR_ERR_LTVA, 0x04000000},
                  {ui.checkBox_TR_ERR_TABA, 0x08000000},
                  {ui.checkBox_TR_ERR_EDB, 0x10000000},
                  {ui.checkBox_TR_ERR_LTVB, 0x20000000},
                  {ui.checkBox_TR_ERR_TABB, 0x40000000},
                  {ui.checkBox_TR_ERR_SBVB, 0x80000000}}};

    bool connected = connect(ui.pushButton_Rise_Fall, SIGNAL(clicked()), this, SLOT(toggleTriggerEdge()));
    QList<QCheckBox*> boxes{ui.checkBox_TR_LineIn, ui.checkBox_TR_Cycle,   ui.checkBox_TR_Slot_A,
                            ui.checkBox_TR_Slot_B, ui.checkBox_TR_Stratup, ui.checkBox_TR_Dynamic,
                            ui.checkBox_TR_Error,  ui.checkBox_TR_Error_All};
    for (const auto& [box, bit] : d->errors)
        boxes.append(box);
    for (QCheckBox* box : std::as_const(boxes))
        connected &= bool(connect(box, SIGNAL(clicked()), this, SLOT(triggerChanged())));
    // The three boxes set each other, and this ends because setValue emits nothing for an
    // unchanged value. triggerChanged is connected first, so it also runs before the others have
    // followed: going from 1 to 5 in one box emits three records, and the last is built with 5 in
    // all three.
    const QList<QSpinBox*> cycles{ui.spinBox_CycleStart, ui.spinBox_OnSlotA_Cycle, ui.spinBox_OnSlotB_Cycle};
    for (QSpinBox* spin : cycles + QList<QSpinBox*>{ui.spinBox_OnSlotA_Slot, ui.spinBox_OnSlotB_Slot})
        connected &= bool(connect(spin, SIGNAL(valueChanged(int)), this, SLOT(triggerChanged())));
    // These three react to clicks only, so setTriggerCfg has to set the same enabled states
    // itself.
    connected &= bool(connect(ui.checkBox_TR_LineIn, SIGNAL(clicked(bool)), ui.pushButton_Rise_Fall, SLOT(setEnabled(bool))));
    connected &= bool(connect(ui.checkBox_TR_Error, SIGNAL(clicked(bool)), ui.frame_TR_Error, SLOT(setEnabled(bool))));
    connected &= bool(connect(ui.checkBox_TR_Error_All, SIGNAL(clicked(bool)), ui.frame_TG_Error_DT, SLOT(setDisabled(bool))));
    // The three cycle boxes hold one cycle number.
    for (QSpinBox* from : cycles)
        for (QSpinBox* to : cycles)
            if (to != from)
                connected &= bool(connect(from, SIGNAL(valueChanged(int)), to, SLOT(setValue(int))));
    if (!connected)
        qCWarning(lcVantrixHw) << "could not connect the controls of the Vorudar II trigger editor";

    // Hides the boxes that the initial check states do not need; the record it emits reaches
    // nobody, as nothing can be connected to a widget still being built.
    triggerChanged();
}

WidgetConfigurationTriggerVorudarII::~WidgetConfigurationTriggerVorudarII() = default;

void WidgetConfigurationTriggerVorudarII::triggerChanged()
{
    const Ui::WidgetConfigurationTriggerVorudarIIClass& ui = d->ui;
    // Starts from zero, so a value whose condition is off stays 0, whatever its control still
    // shows.
    tvTriggerConfigurationEx cfg{};
    if (ui.checkBox_TR_LineIn->isChecked()) {
        cfg.Conditions |= Bit::LineIn;
        cfg.OnEdge = d->rising() ? 1 : 0;
    }
    // show() is called for an unchecked row as well, since that call is what hides the row's
    // boxes.
    if (const uint32_t bit = d->cycleStart().show(); bit != 0) {
        cfg.Conditions |= bit;
        if (bit == Bit::CycleStartNumbered)
            cfg.Cycle = uint32_t(ui.spinBox_CycleStart->value());
    }
    if (const uint32_t bit = d->slotA().show(); bit != 0) {
        cfg.Conditions |= bit;
        cfg.SlotA = uint32_t(ui.spinBox_OnSlotA_Slot->value());
        // In the every-cycle state Cycle is left alone: slot A partly checked with slot 7, and
        // nothing else, gives Conditions 0x80, SlotA 7 and Cycle 0.
        if (bit == Bit::SlotANumberedCycle)
            cfg.Cycle = uint32_t(ui.spinBox_OnSlotA_Cycle->value());
    }
    if (const uint32_t bit = d->slotB().show(); bit != 0) {
        cfg.Conditions |= bit;
        cfg.SlotB = uint32_t(ui.spinBox_OnSlotB_Slot->value());
        if (bit == Bit::SlotBNumberedCycle)
            cfg.Cycle = uint32_t(ui.spinBox_OnSlotB_Cycle->value());
    }
    if (ui.checkBox_TR_Stratup->isChecked())
        cfg.Conditions |= Bit::StartupComplete;
    if (ui.checkBox_TR_Dynamic->isChecked())
        cfg.Conditions |= Bit::StartDynamic;
    if (ui.checkBox_TR_Error->isChecked()) {
        // "All" replaces the single bits, even if single boxes are still checked. Without it the
        // checked ones add up: EDA and EDB give 0x12000000.
        if (ui.checkBox_TR_Error_All->isChecked()) {
            cfg.Conditions |= Bit::AnyError;
        } else {
            for (const auto& [box, bit] : d->errors)
                if (box->isChecked())
                    cfg.Conditions |= bit;
        }
    }
    // Only the index tells which line is meant; the record's own line word stays 0.
    emit newTriggerCfg(cfg, 1);
}

void WidgetConfigurationTriggerVorudarII::toggleTriggerEdge()
{
    d->ui.pushButton_Rise_Fall->setText(d->rising() ? text("falling") : text("rising"));
    triggerChanged();
}

void WidgetConfigurationTriggerVorudarII::setTriggerCfg(tvTriggerConfigurationEx cfg, int index)
{
    if (index != 1)
        return;
    const Ui::WidgetConfigurationTriggerVorudarIIClass& ui = d->ui;
    // The spin boxes set below can each emit a record before all controls are up to date. Working
    // from copies keeps whatever the receivers do with it from changing what is being shown.
    const uint32_t conditions = cfg.Conditions;
    const bool lineIn = (conditions & Bit::LineIn) != 0;
    ui.checkBox_TR_LineIn->setChecked(lineIn);
    ui.pushButton_Rise_Fall->setEnabled(lineIn);
    ui.pushButton_Rise_Fall->setText(cfg.OnEdge != 0 ? text("rising") : text("falling"));

    d->cycleStart().setState(conditions);
    // The spin boxes keep the value nearest to what the record holds: a slot 0 shows as 1.
    ui.spinBox_CycleStart->setValue(int(qMin<uint32_t>(cfg.Cycle, INT_MAX)));
    // The limit comes before the cast because a larger value could turn negative: 0xFFFFFFFF would
    // become -1 and show the smallest number instead of the largest.
    ui.spinBox_OnSlotA_Cycle->setValue(int(qMin<uint32_t>(cfg.Cycle, INT_MAX)));
    ui.spinBox_OnSlotA_Slot->setValue(int(qMin<uint32_t>(cfg.SlotA, INT_MAX)));
    d->slotA().setState(conditions);
    ui.spinBox_OnSlotB_Slot->setValue(int(qMin<uint32_t>(cfg.SlotB, INT_MAX)));
    ui.spinBox_OnSlotB_Cycle->setValue(int(qMin<uint32_t>(cfg.Cycle, INT_MAX)));
    d->slotB().setState(conditions);

    ui.checkBox_TR_Stratup->setChecked((conditions & Bit::StartupComplete) != 0);
    ui.checkBox_TR_Dynamic->setChecked((conditions & Bit::StartDynamic) != 0);

    const bool anyError = (conditions & (Bit::AnyError | Bit::SingleErrors)) != 0;
    // Also true for a record without any error bit, so "All" is already checked when the user next
    // turns errors on.
    const bool all = (conditions & Bit::SingleErrors) == 0;
    ui.checkBox_TR_Error->setChecked(anyError);
    ui.frame_TR_Error->setEnabled(anyError);
    ui.checkBox_TR_Error_All->setChecked(all);
    // The single errors are offered only while "All" is not checked, as a click on "All" leaves them.
    ui.frame_TG_Error_DT->setDisabled((conditions & Bit::AnyError) != 0 || all);
    for (const auto& [box, bit] : d->errors)
        box->setChecked((conditions & bit) != 0);

    // Needed because setChecked() emits no click. The record sent is the one the controls can
    // hold, which may differ from the one received: slot A switched on with slot 0 goes out with
    // slot 1.
    triggerChanged();
    // Boxes may have appeared or gone, so the layout around the editor is told to ask for its size
    // again.
    updateGeometry();
}
