/*
 * Lays out one card's page and keeps its labels, tabs and buttons in step with the card object.
 * The constructor builds the controls and ends with update(), which makes the card object read the
 * card again and then copies its information record into the labels. Container files arrive
 * through the file chooser, a drop or the application property; each path goes to the card object
 * and into the path field. Delete, activate and user card id clicks go straight to the card
 * object's slots, while a write click leaves the page as its own signal. The version gates for
 * cards with slots rest on updateDriverMissing().
 */
#include "plugins/renovo_tarvic/TarvicWidget.h"

#include "plugins/renovo_tarvic/CardPrompter.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/Hardware.h"
#include "plugins/renovo_tarvic/RenovoTarvicLogging.h"
#include "ui_TarvicWidget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>

#include <algorithm>

namespace {

constexpr int kPmcII = 9;
constexpr int kUsb = 14;
// Column span reaching the grid's last column.
constexpr int kAllColumns = -1;

const char* const kFirmwareFile = "Firmwarefile";

// The container path kept as a property of the application object, so it outlasts a single page.
// Without an application object, or with the property unset, the result is empty, which update()
// takes as nothing to reload.
QString firmwareFileProperty()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr ? application->property(kFirmwareFile).toString() : QString();
}

QString dotted(const VersionNumber& version)
{
    return version.toString(VersionNumber::Dotted);
}

// The one local ".fwf" file a drag carries, or the empty text. The name test looks for ".fwf"
// anywhere in the path, as the update program always has.
QString containerPathOf(const QMimeData* data)
{
    // Each test turns away one kind of drag: no URLs, several files at once, a URL that is not
    // local (toLocalFile() is then empty), and a folder or vanished file. Callers need only test
    // the result for empty.
    if (data == nullptr || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1)
        return {};
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    return path.contains(QLatin1String(".fwf"), Qt::CaseInsensitive) ? path : QString();
}

} // namespace

TarvicWidget::TarvicWidget(Hardware* hardware, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TarvicWidgetClass>()), hardware_(hardware)
{
    ui_->setupUi(this);

    const QPixmap logo(QStringLiteral(":/Common/Logo/NuvelLogoSquare"));
    // Without the resource the label keeps what the form gave it. The scaling keeps the
    // proportions, so the logo fits within 130 by 120 rather than filling it.
    if (!logo.isNull())
        ui_->label_logo->setPixmap(logo.scaled(130, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    writeButton_ = new QPushButton(QStringLiteral("&Update Firmware"), this);
    writeButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    writeButton_->setToolTip(QStringLiteral("Write a firmware to the Tarvic hardware."));
    browseButton_ = new QPushButton(QStringLiteral("&Browse..."), this);
    browseButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    browseButton_->setToolTip(QStringLiteral("Browse for a firmware container (.fwf)."));
    connect(browseButton_, &QPushButton::clicked, this, &TarvicWidget::browseFirmware);
    // Signal to signal: the page starts no write itself, it passes the click on to whoever is
    // connected to writeFirmware().
    connect(writeButton_, &QPushButton::clicked, this, &TarvicWidget::writeFirmware);

    firmwarePath_ = new QLineEdit(this);
    firmwarePath_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Off until setFirmwareValid() or setImageCount() reports something to write.
    writeButton_->setEnabled(false);
    QGridLayout* firmwareGrid = ui_->gridLayoutPMC2_fw;
    browseBox_ = new QHBoxLayout();
    browseBox_->addWidget(browseButton_);
    // Row 0 holds the browse button, row 1 the path and row 3 the slot controls and the write
    // button. Row 2 stays free for the table that addImageWidget() puts there later, so nothing
    // else may take it.
    firmwareGrid->addLayout(browseBox_, 0, 0, 1, kAllColumns, Qt::AlignRight);
    firmwareGrid->addWidget(firmwarePath_, 1, 0, 1, kAllColumns);
    firmwareGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 2, 1, 1);
    firmwareGrid->addWidget(writeButton_, 3, 4, 1, 1);
    firmwareGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0, 1, 1);

    const int type = cardType();
    // The slot controls exist on these two card types alone. On other cards their pointers stay
    // null, so code outside this branch must test the type or the pointer before using them.
    if (type == kPmcII || type == kUsb) {
        const bool developer = hardware_->isDeveloperMode();
        targetSlotLabel_ = new QLabel(QStringLiteral(" Firmware target slot:  "), this);
        targetSlot_ = new QComboBox(this);
        targetSlot_->setObjectName(QStringLiteral("QComboBox_TargetSlot"));
        if (developer)
            targetSlot_->addItem(QStringLiteral("0"));
        // A PMC II card gets entries "1" to "8", a USB card "1" and "2". Developer mode puts "0"
        // in front, which moves each entry's index up by one: slot 3 is index 2 normally and index
        // 3 in developer mode.
        const int userSlots = type == kPmcII ? 8 : 2;
        for (int slot = 1; slot <= userSlots; ++slot)
            targetSlot_->addItem(QString::number(slot));
        targetSlot_->setFixedWidth(58);
        // Index 1 is entry "1" here, so slot 1 is preselected with or without developer mode, and
        // slot 0 has to be chosen on purpose.
        if (developer && targetSlot_->count() > 0)
            targetSlot_->setCurrentIndex(1);

        deleteButton_ = new QPushButton(QStringLiteral("Delete slot"), this);
        deleteButton_->setToolTip(QStringLiteral("Delete the firmware slot that was selected."));
        connect(deleteButton_, &QPushButton::clicked, hardware_, &Hardware::deleteImage);
        firmwareGrid->addWidget(targetSlotLabel_, 3, 0, 1, 1);
        firmwareGrid->addWidget(targetSlot_, 3, 1, 1, 1);
        firmwareGrid->addWidget(deleteButton_, 3, 3, 1, 1);
        writeButton_->setText(QStringLiteral("Update slot"));

        // Older drivers and card API libraries cannot reach the slots at all.
        const bool cannotUpdate = updateDriverMissing();
        if (cannotUpdate) {
            browseButton_->setEnabled(false);
            deleteButton_->setEnabled(false);
            targetSlot_->setEnabled(false);
            targetSlotLabel_->setEnabled(false);
            setImageListEnabled(false);
            if (type == kUsb)
                writeButton_->setEnabled(false);
        }

        QTableView* table = ui_->tableView_pmc2;
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(20);
        table->verticalHeader()->setSectionsClickable(false);
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->horizontalHeader()->setDefaultSectionSize(75);
        table->horizontalHeader()->setSectionsClickable(false);
        table->horizontalHeader()->setFixedHeight(20);
        table->setCornerButtonEnabled(false);

        activateButton_ = new QPushButton(QStringLiteral("Activate selected image"), this);
        activateButton_->setToolTip(QStringLiteral("Activate image that is marked with an X. This firmware will be "
                                                   "loaded after a complete computer shut down."));
        connect(activateButton_, &QPushButton::clicked, hardware_, &Hardware::activateImage);
        QGridLayout* listGrid = ui_->gridLayoutPMC2;
        listGrid->setContentsMargins(0, 0, 0, 0);
        listGrid->setSpacing(0);
        // rowCount() is taken before the button is added, so the button gets a new row beneath
        // those the form laid out.
        listGrid->addWidget(activateButton_, listGrid->rowCount(), 0, 1, kAllColumns, Qt::AlignRight);
        listGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0, 1, 1);
        ui_->horizontalLayout_factory_ver->setAlignment(Qt::AlignRight);
        if (cannotUpdate)
            activateButton_->setEnabled(false);
    }

    // Outside the slot branch, because the user card id can be set on every card type.
    connect(ui_->pushButton_SetUserCardID, &QPushButton::clicked, hardware_, &Hardware::setUserCardID);

    ui_->tabWidget->setCurrentWidget(ui_->tab_Firmware);
    // Qt delivers drag and drop events to the page only with this on; the handlers below depend on
    // it.
    setAcceptDrops(true);
    // Has to come last: on cards with slots update() uses the delete and activate buttons without
    // a null test, and it fills the labels that setupUi() made.
    update();
}

// Defaulted here and not in the header, where the form class is only declared: the unique_ptr
// needs the complete type to delete it.
TarvicWidget::~TarvicWidget() = default;

int TarvicWidget::cardType() const
{
    return hardware_->getCardInfo().getDeviceId().getType();
}

bool TarvicWidget::hasSlots() const
{
    const int type = cardType();
    return type == kPmcII || type == kUsb;
}

// True when the driver or the card API library is too old for slot updates. A PMC II card needs
// driver major 6, a USB card 2, and both need library major 6: a PMC II card with driver 6 and
// library 5 still counts as missing. Other card types would fall under the USB limit, so callers
// make sure first that the card has slots.
bool TarvicWidget::updateDriverMissing() const
{
    const TarvicInfo& info = hardware_->getCardInfo();
    const uint32_t driver = info.getDriverVersion().getMajor();
    const bool driverMissing = cardType() == kPmcII ? driver < 6 : driver < 2;
    return driverMissing || info.getApiDllVersion().getMajor() <= 5;
}

void TarvicWidget::setImageListEnabled(bool enabled)
{
    ui_->tabWidget->setTabEnabled(ui_->tabWidget->indexOf(ui_->tab), enabled);
}

void TarvicWidget::addImageWidget(QWidget* widget)
{
    if (widget == nullptr)
        return;
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The width is Qt's own upper limit for widgets, so only the height is really bounded, at 180.
    widget->setMaximumSize(16777215, 180);
    ui_->gridLayoutPMC2_fw->addWidget(widget, 2, 0, 1, kAllColumns);
}

void TarvicWidget::setSlotTableModel(FirmwareImageList* model)
{
    QTableView* table = ui_->tableView_pmc2;
    // The model itself handles the click and marks the row. The view does not take ownership of
    // the model.
    connect(table, &QTableView::clicked, model, &FirmwareImageList::clicked);
    table->setModel(model);
    // The laid-out widths are the least; a longer text (a version such as "67.73.0.86") widens its
    // column rather than being cut.
    const auto fit = [table] {
        const int widths[] = {50, 65, 70, 60, 60};
        for (int column = 0; column < 5; ++column) {
            // Shrinking to the contents first lets a column narrow again once a long text is gone;
            // the maximum then restores the least width. In column 0, contents of 72 give 72 and
            // contents of 30 give 50.
            table->resizeColumnToContents(column);
            table->setColumnWidth(column, std::max(widths[column], table->columnWidth(column)));
        }
    };
    // Once now for the rows the model already has; the connections below repeat it at every later
    // change. They use the table as context, so they end with it.
    fit();
    connect(model, &QAbstractItemModel::layoutChanged, table, fit);
    connect(model, &QAbstractItemModel::modelReset, table, fit);
    connect(model, &QAbstractItemModel::dataChanged, table, fit);
    connect(model, &QAbstractItemModel::rowsInserted, table, fit);
}

int TarvicWidget::getTargetSlot() const
{
    // This is an index, not a slot number: index 0 means slot 1 normally, but slot 0 in developer
    // mode. The caller has to convert it.
    return targetSlot_ != nullptr ? targetSlot_->currentIndex() : -1;
}

bool TarvicWidget::getUserCardId(quint32* id) const
{
    if (id == nullptr)
        return false;
    *id = 0;
    bool ok = false;
    // Base 16, matching what update() writes into the field: "1f" gives 31. An empty field, the
    // "---" placeholder and a value beyond 32 bits all fail to convert and leave the id at 0.
    const uint value = ui_->lineEdit_UserCardID->text().toUInt(&ok, 16);
    if (ok)
        *id = value;
    return ok;
}

void TarvicWidget::browseFirmware()
{
    const QString chosen = currentFileChooser()(this, QStringLiteral("Load firmware file"), firmwareFileProperty(),
                                                QStringLiteral("Firmware files (*.fwf);;all files (*.*)"));
    // A cancelled dialog returns an empty path; the loaded container and the shown path then stay
    // as they are.
    if (chosen.isEmpty())
        return;
    hardware_->loadFirmwareFile(chosen);
    // The path is shown whatever came of the load, as its outcome is not looked at here.
    firmwarePath_->setText(chosen);
}

void TarvicWidget::setFirmwarePath(QString path)
{
    firmwarePath_->setText(path);
}

void TarvicWidget::setFirmwareValid(bool valid)
{
    // The gate comes second so that it overrides a valid container: on a USB card with driver
    // major 1 the button ends up off even for `valid` true. Cards without slots skip the gate.
    writeButton_->setEnabled(valid);
    if (hasSlots() && updateDriverMissing())
        writeButton_->setEnabled(false);
}

void TarvicWidget::setImageCount(int count)
{
    setFirmwareValid(count != 0);
}

void TarvicWidget::update()
{
    // Comes first, so that the labels and version gates below work on freshly read values rather
    // than those of the last refresh.
    hardware_->update();
    if (const QString path = firmwareFileProperty(); !path.isEmpty()) {
        hardware_->reloadFirmwareFile(path);
        firmwarePath_->setText(path);
    }

    const TarvicInfo& info = hardware_->getCardInfo();
    ui_->label_BaseDLL->setText(dotted(info.getApiDllVersion()));
    ui_->label_Firmeware->setText(dotted(info.getFirmwareVersion()));
    ui_->label_Hardware->setText(dotted(info.getHardwareVersion()));
    ui_->label_DeviceDriver->setText(dotted(info.getDriverVersion()));
    ui_->label_Busguardian->setText(dotted(info.getBusGuardianVersion()));
    // Padded with zeros to at least four digits: 42 becomes "S0042", while 12345 stays whole as
    // "S12345".
    ui_->label_Serial->setText(QStringLiteral("S%1").arg(info.getSerialNumber(), 4, 10, QLatin1Char('0')));

    const uint32_t library = info.getApiDllVersion().getMajor();
    const uint32_t firmware = info.getFirmwareVersion().getMajor();
    const uint32_t firmwareMinor = info.getFirmwareVersion().getMinor();
    // Shown in hexadecimal, the base getUserCardId() reads back. With library or firmware below
    // major 5 a placeholder stands in, which that method rejects. Each refresh replaces what the
    // user has typed into the field but not yet set.
    const QString userCardId =
        library >= 5 && firmware >= 5 ? QString::number(info.getUserCardId(), 16) : QStringLiteral("---");
    ui_->lineEdit_UserCardID->setText(userCardId);
    ui_->label_UserCardID->setText(userCardId);

    ui_->label_CCcountFR->setText(QString::number(info.getFlexRayCcCount()));
    ui_->label_CCcountFR2->setText(QString::number(info.getFlexRayCcCountHw()));
    ui_->label_CCcountCAN->setText(QString::number(info.getCanCcCount()));
    ui_->label_CCcountCAN2->setText(QString::number(info.getCanCcCountHw()));
    // A protocol version is shown only when the card counts at least one controller of that bus;
    // otherwise the placeholder appears.
    ui_->label_Protocol_FR->setText(info.getFlexRayCcCount() != 0 ? dotted(info.getFlexRayProtocolVersion())
                                                                  : QStringLiteral("---"));
    ui_->label_Protocol_CAN->setText(info.getCanCcCount() != 0 ? dotted(info.getCanProtocolVersion())
                                                               : QStringLiteral("---"));
    ui_->label_CardType->setText(info.getDeviceId().getName(DeviceId::Display));
    // The form lets a few captions shrink below their text: the page keeps the width its card
    // values want, so a narrow window never cuts them.
    const QMargins margins = ui_->verticalLayout_2->contentsMargins();
    // Measured after the labels are filled, since the size hint depends on their texts. Moved
    // further up, it would give the width of the previous values.
    setMinimumWidth(ui_->HBox_top->sizeHint().width() + margins.left() + margins.right());

    const int type = cardType();
    // The return also protects the lines below, which use buttons that are null on cards without
    // slots.
    if (type != kPmcII && type != kUsb) {
        setImageListEnabled(false);
        return;
    }
    deleteButton_->setEnabled(true);
    activateButton_->setEnabled(true);
    if (updateDriverMissing()) {
        setImageListEnabled(false);
        renovotarvic::report(this,
                             type == kPmcII
                                 ? QStringLiteral("Tarvic PMC II update functions supported by driver S6V1-F or later")
                                 : QStringLiteral("Tarvic USB update functions supported by driver S6V2-F or later."),
                             2);
        return;
    }
    setImageListEnabled(true);
    ui_->label_factory_version->setText(hardware_->getSlotTable().getFactoryVersion());
    // On PMC II firmware up to 5.1 is too old and 5.2 is the first that passes; on USB every major
    // up to 5 is too old. This turns off deleting and activating only: the slot list stays
    // readable, and the write button has its own rule in setFirmwareValid().
    const bool firmwareTooOld = type == kPmcII ? firmware <= 4 || (firmware == 5 && firmwareMinor <= 1) : firmware <= 5;
    if (firmwareTooOld) {
        deleteButton_->setEnabled(false);
        activateButton_->setEnabled(false);
    }
}

void TarvicWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting here is what makes Qt send the later move and drop events; other drags go to the
    // base class.
    if (!containerPathOf(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        QWidget::dragEnterEvent(event);
}

void TarvicWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // No second look at the file: moves follow only an accepted enter event, and dropEvent() tests
    // the path again.
    event->acceptProposedAction();
}

void TarvicWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void TarvicWidget::dropEvent(QDropEvent* event)
{
    // Tested anew because the file may have gone since the drag entered the page. From here a drop
    // takes the same course as a file chosen in browseFirmware().
    const QString path = containerPathOf(event->mimeData());
    if (path.isEmpty()) {
        QWidget::dropEvent(event);
        return;
    }
    hardware_->loadFirmwareFile(path);
    firmwarePath_->setText(path);
}
