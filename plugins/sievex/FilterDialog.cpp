/*
 * Moves a FilterSettings into the form's widgets and reads it back out. The dialog keeps no copy:
 * between setSettings and getSettings the widgets are the state, so a new setting needs a line in
 * both. Radio buttons switch the FlexRay and CAN identifier sections on and off, and small slots
 * edit the two identifier lists. The CAN entries stay text while they are edited and are turned
 * into intervals when the settings are read.
 */
#include "plugins/sievex/FilterDialog.h"

#include "ui_FilterDialog.h"

#include <QRegularExpressionValidator>

#include <algorithm>
#include <array>

namespace {

// CAN 1 to CAN 8, the controllers 0 to 7.
std::array<QCheckBox*, FilterSettings::kCanControllers> ControllerBoxes(const Ui::FilterDialogClass& ui)
{
    // The position is the controller number: index 3 is the box of CAN 4. setSettings and
    // getSettings both index this array, so a changed order would assign the boxes to other
    // controllers.
    return {ui.checkBox_CAN1, ui.checkBox_CAN2, ui.checkBox_CAN3, ui.checkBox_CAN4,
            ui.checkBox_CAN5, ui.checkBox_CAN6, ui.checkBox_CAN7, ui.checkBox_CAN8};
}

} // namespace

FilterDialog::FilterDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FilterDialogClass>()),
      entryPattern_(CanIdIntervals::entryPattern())
{
    // Creates the widgets, so it has to run before the size adjustment and the connections below.
    ui_->setupUi(this);
    // The form's column widths are floors drawn for a narrower font. A widget's own minimum
    // overrides what its contents need, so a column would be squeezed to it and cut its texts.
    for (QGroupBox* box : findChildren<QGroupBox*>())
        if (box->minimumWidth() > 0)
            box->setMinimumWidth(std::max(box->minimumWidth(), box->minimumSizeHint().width()));

    connect(ui_->pushButton_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->pushButton_Ok, &QPushButton::clicked, this, &QDialog::accept);
    // The "all" button stands for its whole group: checked switches the identifier section off,
    // unchecked switches it on, whichever other button took over.
    connect(ui_->radioButton_IDall, &QRadioButton::toggled, this, &FilterDialog::frIdFilterChanged);
    connect(ui_->toolButton_AddID, &QToolButton::clicked, this, &FilterDialog::addFrId);
    connect(ui_->listWidget_IDfilter, &QListWidget::itemDoubleClicked, this, &FilterDialog::removeFrId);
    connect(ui_->radioButton_EnableCanId, &QRadioButton::toggled, this, &FilterDialog::CanIdFilterChanged);
    connect(ui_->pushButton_AddCan, &QPushButton::clicked, this, &FilterDialog::addCanId);
    connect(ui_->pushButton_RemoveCan, &QPushButton::clicked, this, &FilterDialog::removeCanId);
    connect(ui_->lineEdit_CanId, &QLineEdit::textChanged, this, &FilterDialog::editItem);
    // Blocks typing that can no longer become an entry, such as a tenth digit in a row, but lets a
    // beginning such as "12-" stand, since more digits may follow.
    ui_->lineEdit_CanId->setValidator(new QRegularExpressionValidator(entryPattern_, this));
}

FilterDialog::~FilterDialog() = default;

void FilterDialog::setSettings(const FilterSettings& s)
{
    Ui::FilterDialogClass& ui = *ui_;
    ui.checkBox_StartUp->setChecked(s.startUpOnly);
    ui.checkBox_FlexRay->setChecked(s.showFlexRay);
    ui.checkBox_CAN->setChecked(s.showCAN);

    // 1 is channel A, 2 is channel B, and any other value shows as both. getSettings writes both
    // as 3, so a 0 set here is read back as 3.
    if (s.ChannelFilter == 1)
        ui.radioButton_CH_A->setChecked(true);
    else if (s.ChannelFilter == 2)
        ui.radioButton_CH_B->setChecked(true);
    else
        ui.radioButton_CH_AB->setChecked(true);

    ui.checkBox_TX->setChecked(s.showTX);
    ui.checkBox_RX->setChecked(s.showRX);
    ui.checkBox_Info->setChecked(s.showInfo);
    ui.checkBox_Status->setChecked(s.showState);
    ui.checkBox_Trigger->setChecked(s.showTrigger);
    ui.checkBox_NM->setChecked(s.showNM);
    ui.checkBox_Error->setChecked(s.showError);
    ui.checkBox_Notification->setChecked(s.showNotification);
    ui.checkBox_Data->setChecked(s.showData);
    ui.checkBox_NULL->setChecked(s.showNULL);
    ui.checkBox_Valid->setChecked(s.showValid);
    ui.checkBox_Invalid->setChecked(s.showInValid);

    // One button of each group ends up checked; a checked one is only ever unchecked by another.
    ui.radioButton_IDlist->setChecked(!s.IDFilterDisabled && s.FilterType);
    ui.radioButton->setChecked(!s.IDFilterDisabled && !s.FilterType);
    ui.radioButton_IDall->setChecked(s.IDFilterDisabled);
    // toggled fires only on a change. If the button already had this state, the slot would not
    // have run, so it is called here to set the enabled state in either case.
    frIdFilterChanged(s.IDFilterDisabled);

    ui.radioButton_CANshow->setChecked(s.m_IdFilterCanEnable && s.m_IdFilterCanType);
    ui.radioButton_CANhide->setChecked(s.m_IdFilterCanEnable && !s.m_IdFilterCanType);
    ui.radioButton_EnableCanId->setChecked(!s.m_IdFilterCanEnable);
    // The button means "no CAN filter", hence the negation here and again in getSettings; called
    // directly for the same reason as frIdFilterChanged above.
    CanIdFilterChanged(!s.m_IdFilterCanEnable);

    const auto controllers = ControllerBoxes(ui);
    // A controller without an entry in the map shows as unchecked.
    for (int controller = 0; controller < FilterSettings::kCanControllers; ++controller)
        controllers[controller]->setChecked(s.CanCcFilter.value(controller, false));

    ui.CheckBox_CANTX->setChecked(s.m_showCANTX);
    ui.CheckBox_CANRX->setChecked(s.m_showCANRX);
    ui.checkBox_CanData->setChecked(s.m_ShowCanData);
    ui.checkBox_CanRemote->setChecked(s.m_ShowCanRemote);
    ui.checkBox_CanError->setChecked(s.showCANERROR);
    ui.checkBox_CanStandard->setChecked(s.m_ShowCanStandard);
    ui.checkBox_CanExtended->setChecked(s.m_ShowCanExtended);

    ui.listWidget_IDfilter->clear();
    // Only the keys are shown; the values are not looked at, and getSettings stores true for each
    // row.
    for (auto it = s.FrIdList.cbegin(); it != s.FrIdList.cend(); ++it)
        ui.listWidget_IDfilter->addItem(QString::number(it.key()));

    ui.listWidget_CanIds->clear();
    // Entries appear as written. CanIdSet is not read here because getSettings derives it from
    // these rows again.
    ui.listWidget_CanIds->addItems(s.CanIdList);
}

// Builds a fresh FilterSettings from the widgets and changes nothing in the dialog, so it can be
// called repeatedly. A field not assigned here keeps its default.
FilterSettings FilterDialog::getSettings() const
{
    const Ui::FilterDialogClass& ui = *ui_;
    FilterSettings s;
    s.startUpOnly = ui.checkBox_StartUp->isChecked();
    s.showFlexRay = ui.checkBox_FlexRay->isChecked();
    s.showCAN = ui.checkBox_CAN->isChecked();
    s.ChannelFilter = ui.radioButton_CH_A->isChecked() ? 1 : ui.radioButton_CH_B->isChecked() ? 2 : 3;

    s.showTX = ui.checkBox_TX->isChecked();
    s.showRX = ui.checkBox_RX->isChecked();
    s.showInfo = ui.checkBox_Info->isChecked();
    s.showState = ui.checkBox_Status->isChecked();
    s.showTrigger = ui.checkBox_Trigger->isChecked();
    s.showNM = ui.checkBox_NM->isChecked();
    s.showError = ui.checkBox_Error->isChecked();
    s.showNotification = ui.checkBox_Notification->isChecked();
    s.showData = ui.checkBox_Data->isChecked();
    s.showNULL = ui.checkBox_NULL->isChecked();
    s.showValid = ui.checkBox_Valid->isChecked();
    s.showInValid = ui.checkBox_Invalid->isChecked();

    s.IDFilterDisabled = ui.radioButton_IDall->isChecked();
    // While the filter is disabled the "all" button holds the group's check, so FilterType reads
    // false whatever was set before. The CAN type below behaves the same way.
    s.FilterType = ui.radioButton_IDlist->isChecked();
    s.m_IdFilterCanEnable = !ui.radioButton_EnableCanId->isChecked();
    s.m_IdFilterCanType = ui.radioButton_CANshow->isChecked();

    const auto controllers = ControllerBoxes(ui);
    // Drops whatever a new FilterSettings starts with, so that the map holds just the entries
    // written by the loop.
    s.CanCcFilter.clear();
    for (int controller = 0; controller < FilterSettings::kCanControllers; ++controller)
        s.CanCcFilter.insert(controller, controllers[controller]->isChecked());

    s.m_showCANTX = ui.CheckBox_CANTX->isChecked();
    s.m_showCANRX = ui.CheckBox_CANRX->isChecked();
    s.m_ShowCanData = ui.checkBox_CanData->isChecked();
    s.m_ShowCanRemote = ui.checkBox_CanRemote->isChecked();
    s.showCANERROR = ui.checkBox_CanError->isChecked();
    s.m_ShowCanStandard = ui.checkBox_CanStandard->isChecked();
    s.m_ShowCanExtended = ui.checkBox_CanExtended->isChecked();

    // The identifier is the key, so equal rows collapse into one entry and the row order has no
    // effect on the settings.
    for (int row = 0; row < ui.listWidget_IDfilter->count(); ++row)
        s.FrIdList.insert(ui.listWidget_IDfilter->item(row)->text().toInt(nullptr, 10), true);
    for (int row = 0; row < ui.listWidget_CanIds->count(); ++row)
        s.CanIdList.append(ui.listWidget_CanIds->item(row)->text());
    // The text list is what the dialog shows again, the set is its form for lookups. "5-9", "7-12"
    // and "13" become the single interval 5 to 13: 7 lies within the first, and 13 is adjacent to
    // 12. An unfinished entry such as "12-" stays in the list but adds nothing to the set.
    s.CanIdSet = CanIdIntervals::fromEntries(s.CanIdList);
    return s;
}

// state is true when all identifiers pass. The rows are only disabled, not cleared, so getSettings
// still returns them and they are there when the filter is switched on again.
void FilterDialog::frIdFilterChanged(bool state)
{
    ui_->spinBox->setEnabled(!state);
    ui_->toolButton_AddID->setEnabled(!state);
    ui_->listWidget_IDfilter->setEnabled(!state);
}

void FilterDialog::addFrId()
{
    const QString text = QString::number(ui_->spinBox->value());
    // An exact match, so that a listed 12 does not keep 1 from being added.
    if (ui_->listWidget_IDfilter->findItems(text, Qt::MatchExactly).isEmpty())
        ui_->listWidget_IDfilter->addItem(text);
    ui_->listWidget_IDfilter->sortItems(Qt::AscendingOrder);
}

void FilterDialog::removeFrId(QListWidgetItem* item)
{
    // Destroying a QListWidgetItem also takes it out of its list widget, so no separate removal is
    // needed.
    delete item;
}

// The CAN counterpart of frIdFilterChanged; here too the rows survive while disabled.
void FilterDialog::CanIdFilterChanged(bool state)
{
    ui_->pushButton_AddCan->setEnabled(!state);
    ui_->pushButton_RemoveCan->setEnabled(!state);
    ui_->lineEdit_CanId->setEnabled(!state);
    ui_->listWidget_CanIds->setEnabled(!state);
}

void FilterDialog::addCanId()
{
    // Added without a search for duplicates: a repeated or overlapping entry makes another row,
    // and fromEntries merges it into the same interval.
    ui_->listWidget_CanIds->addItem(ui_->lineEdit_CanId->text());
    // Further typing then changes no entry.
    ui_->listWidget_CanIds->setCurrentItem(nullptr);
}

void FilterDialog::removeCanId()
{
    // Without a current row this deletes a null pointer, which does nothing.
    delete ui_->listWidget_CanIds->currentItem();
}

// Runs on each change of the entry field and writes the whole text into the current row. With the
// row "100" current and the field empty, typing 2 and then 0 makes the row "2" and then "20".
// Without a current row the text waits for addCanId.
void FilterDialog::editItem(QString itemText)
{
    if (QListWidgetItem* current = ui_->listWidget_CanIds->currentItem())
        current->setText(itemText);
}
