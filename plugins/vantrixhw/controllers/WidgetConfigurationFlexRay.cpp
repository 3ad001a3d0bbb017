/*
 * Translates between the card API's mode and bit rate values and the entries of two combo boxes,
 * and shows the inputs that fit the chosen mode. The combo boxes are watched through
 * currentIndexChanged, which also fires when code moves the index. Setting a mode or a new rate
 * therefore comes back as newMonitoringMode or newBaudRate, while the check box setters and
 * setCHIText() stay silent.
 */
#include "plugins/vantrixhw/controllers/WidgetConfigurationFlexRay.h"

#include "plugins/vantrixhw/controllers/FileChooser.h"

#include "ui_WidgetConfigurationFlexRay.h"

namespace {

// Entries of the combo boxes, by index, and the values they stand for.
constexpr int kModeAsynchronous = 0;
constexpr int kModeAsynchronousSynchronous = 1;
constexpr int kModeSynchronous = 2;
constexpr int kRate10M = 0;
constexpr int kRate5M = 1;
constexpr int kRate2M5 = 2;

} // namespace

WidgetConfigurationFlexRay::WidgetConfigurationFlexRay(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::WidgetConfigurationFlexRayClass>())
{
    ui_->setupUi(this);
    // Filled before anything is connected, so filling emits nothing.
    ui_->comboBox_Mode->addItem("Mode: Asynchrous");
    // The entries have to be added in the order of the constants above, because the slots receive
    // nothing but the index.
    ui_->comboBox_Mode->addItem("Mode: Asynchrous/Synchronous");
    ui_->comboBox_Mode->addItem("Mode: Synchronous");
    ui_->comboBox_Baudrate->addItem("Baudrate: 10 MBits/s");
    ui_->comboBox_Baudrate->addItem("Baudrate: 5 MBits/s");
    ui_->comboBox_Baudrate->addItem("Baudrate: 2.5 MBits/s");

    connect(ui_->pushButton_Browse, &QPushButton::clicked, this, &WidgetConfigurationFlexRay::browseChi);
    connect(ui_->comboBox_Mode, &QComboBox::currentIndexChanged, this, &WidgetConfigurationFlexRay::onModeChanged);
    connect(ui_->comboBox_Baudrate, &QComboBox::currentIndexChanged, this,
            &WidgetConfigurationFlexRay::onBaudrateChanged);
    // Clicks only: the controller sets the boxes back through the setters, which must not echo.
    connect(ui_->checkBox_Wakeup, &QCheckBox::clicked, this, &WidgetConfigurationFlexRay::newWakeup);
    connect(ui_->checkBox_ColdStart, &QCheckBox::clicked, this, &WidgetConfigurationFlexRay::newColdstart);
    connect(ui_->checkBox_Termination, &QCheckBox::clicked, this, &WidgetConfigurationFlexRay::terminationEnabled);
}

WidgetConfigurationFlexRay::~WidgetConfigurationFlexRay() = default;

void WidgetConfigurationFlexRay::setCHIText(QString path)
{
    // Emits no newCHI: only a file picked in browseChi() is reported.
    if (path == chiPath_)
        return;
    chiPath_ = path;
    ui_->lineEdit_CHI->setText(path);
    ui_->lineEdit_CHI->setToolTip(path);
}

void WidgetConfigurationFlexRay::setMode(int mode)
{
    int index = 0;
    switch (mode) {
    case tvMonitoringSynchronous:
        index = kModeSynchronous;
        break;
    case tvMonitoringAsynchronousDebug:
        index = kModeAsynchronous;
        break;
    case tvMonitoringAsynchronousAndSynchronous:
        index = kModeAsynchronousSynchronous;
        break;
    default:
        // An unknown mode leaves the page as it is and emits nothing.
        return;
    }
    // If this moves the index, onModeChanged() runs through the signal and again through the call
    // below, so newMonitoringMode goes out twice with the same mode. From asynchronous to
    // synchronous, index 0 to 2, that is two signals; setting synchronous again gives one.
    ui_->comboBox_Mode->setCurrentIndex(index);
    // Also when the index stayed, so that the inputs shown fit the mode.
    onModeChanged(index);
}

// The combo box signals only a change of index. With 10 MBit/s shown, setting 5 MBit/s moves index
// 0 to 1 and emits newBaudRate once; setting it again emits nothing, which ends the round trip
// between page and controller.
void WidgetConfigurationFlexRay::setBaudRate(int rate)
{
    switch (rate) {
    case tvFRBaudRate2M5:
        ui_->comboBox_Baudrate->setCurrentIndex(kRate2M5);
        break;
    case tvFRBaudRate5M:
        ui_->comboBox_Baudrate->setCurrentIndex(kRate5M);
        break;
    case tvFRBaudRate10M:
        ui_->comboBox_Baudrate->setCurrentIndex(kRate10M);
        break;
    default:
        break;
    }
}

void WidgetConfigurationFlexRay::setWakeup(bool state)
{
    ui_->checkBox_Wakeup->setChecked(state);
}

void WidgetConfigurationFlexRay::setColdstart(bool state)
{
    ui_->checkBox_ColdStart->setChecked(state);
}

QString WidgetConfigurationFlexRay::chiPath() const
{
    return chiPath_;
}

void WidgetConfigurationFlexRay::setTermination(bool enabled)
{
    ui_->checkBox_Termination->setChecked(enabled);
}

// Only greys the box; its check mark stays as setTermination() or the user left it.
void WidgetConfigurationFlexRay::setTerminationAvailable(bool available)
{
    ui_->checkBox_Termination->setEnabled(available);
}

void WidgetConfigurationFlexRay::update() {}

void WidgetConfigurationFlexRay::onModeChanged(int index)
{
    // Asynchronous mode needs only the bit rate; the others take everything from the CHI file,
    // and only synchronous mode may wake the cluster up or start it.
    tvMonitoringModes mode = tvMonitoringAsynchronousDebug;
    bool chi = true;
    bool startup = false;
    switch (index) {
    case kModeAsynchronous:
        chi = false;
        break;
    case kModeAsynchronousSynchronous:
        mode = tvMonitoringAsynchronousAndSynchronous;
        break;
    case kModeSynchronous:
        mode = tvMonitoringSynchronous;
        startup = true;
        break;
    default:
        // Reached for an index without an entry, such as the -1 of a combo box with nothing
        // selected: the mode goes out as asynchronous and the inputs shown stay as they were.
        emit newMonitoringMode(mode);
        return;
    }
    // The path and the bit rate are shown in turn, never together. Index 1, for example, shows the
    // path and the browse button, hides the bit rate and greys wakeup and coldstart.
    ui_->lineEdit_CHI->setVisible(chi);
    ui_->pushButton_Browse->setVisible(chi);
    ui_->comboBox_Baudrate->setVisible(!chi);
    // The boxes are greyed but not cleared, so their check marks are still there on return to
    // synchronous mode.
    ui_->checkBox_Wakeup->setEnabled(startup);
    ui_->checkBox_ColdStart->setEnabled(startup);
    // Comes last, so that a receiver calling back into the page finds it already fitted to the
    // mode.
    emit newMonitoringMode(mode);
}

void WidgetConfigurationFlexRay::onBaudrateChanged(int index)
{
    switch (index) {
    case kRate5M:
        emit newBaudRate(tvFRBaudRate5M);
        break;
    case kRate2M5:
        emit newBaudRate(tvFRBaudRate2M5);
        break;
    // Takes in the 10 MBit/s entry as well as an index that has none.
    default:
        emit newBaudRate(tvFRBaudRate10M);
        break;
    }
}

void WidgetConfigurationFlexRay::browseChi()
{
    // The dialog starts from the path in use; a cancelled one returns an empty path and leaves
    // that path in place.
    const QString path = FileChooser::openFile(this, "select CHI", chiPath_, "CHI (*.chi)");
    if (path.isEmpty())
        return;
    // Stored before the signal, so a receiver that answers with setCHIText() and the same path
    // changes nothing. Picking the file already shown still emits newCHI.
    chiPath_ = path;
    ui_->lineEdit_CHI->setText(path);
    ui_->lineEdit_CHI->setToolTip(path);
    emit newCHI(path);
}
