#include "plugins/renovo_pocklet/Widget_Pocklet.h"

#include "addonry/version/VersionNumber.h"
#include "plugins/renovo_pocklet/SerialNumber.h"
#include "ui_Widget_Pocklet.h"

#include <QFontMetrics>
#include <QPixmap>

#include <array>

namespace {

const char* const kLogo = ":/Logo/Nuvel_985x1022.png";
constexpr QSize kLogoBox(130, 120);
// Beside the text a frameless line edit keeps its inner margins and the cursor.
constexpr int kSerialMargins = 8;

// The names of the module types by their code; a code past the table has no name.
constexpr std::array<const char*, 14> kModuleNames{"no Nubbit",  "FlexRay",    "CAN",     "Ethernet",  "RS 232",
                                                   "CAN LS",     "CAN HS",     "LIN",     "KLine",     "FR Iso",
                                                   "CAN HS Iso", "CAN LS Iso", "LIN Iso", "RS 232 Iso"};

} // namespace

Widget_Pocklet::Widget_Pocklet(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Widget_PockletClass>())
{
    ui->setupUi(this);
    connect(ui->lineEdit_Address, &QLineEdit::textEdited, this, &Widget_Pocklet::signalAddress);
    connect(ui->pushButton_SearchHw, &QPushButton::clicked, this, &Widget_Pocklet::signalUpdate);
    ui->lineEdit_Serial->setFrame(false);
    // The form's sizes suit a narrower font than most desktops have: the serial field and the
    // slot frame get at least the room their texts take, so no number or line is cut.
    const QFontMetrics metrics(ui->lineEdit_Serial->font());
    ui->lineEdit_Serial->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("3.000.000.000.0000"))
                                         + kSerialMargins);
    ui->frame_Nubbits->setMinimumWidth(
        qMax(ui->frame_Nubbits->minimumWidth(), ui->frame_Nubbits->minimumSizeHint().width()));
    // Without the image the area stays empty rather than showing the form's placeholder.
    const QPixmap logo(QString::fromLatin1(kLogo));
    if (logo.isNull())
        ui->label_logo->clear();
    else
        ui->label_logo->setPixmap(logo.scaled(kLogoBox, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

Widget_Pocklet::~Widget_Pocklet() = default;

void Widget_Pocklet::setAddress(QString address)
{
    // The model echoes every edit back; setting the same text again would move the cursor.
    if (ui->lineEdit_Address->text() != address)
        ui->lineEdit_Address->setText(address);
}

void Widget_Pocklet::setHardwareInfo(COM_HwConfig hwInfo)
{
    ui->lineEdit_Serial->setText(SerialNumber::toString(hwInfo.serialNumber));

    VersionNumber hardware;
    hardware.setMajor(hwInfo.hardwareVersion[0]);
    hardware.setMinor(hwInfo.hardwareVersion[1]);
    hardware.setUpdate(hwInfo.hardwareVersion[2]);
    hardware.setBuild(hwInfo.hardwareVersion[3]);
    ui->label_Hardware->setText(hardware.toString(VersionNumber::Dotted));

    QLabel* const lines[] = {ui->label_nubbit_slot1, ui->label_nubbit_slot2, ui->label_nubbit_slot3,
                             ui->label_nubbit_slot4};
    for (int slot = 0; slot < 4; ++slot) {
        const quint32 code = hwInfo.moduleConfig[slot];
        if (code < kModuleNames.size())
            lines[slot]->setText(QString("Slot%1: %2").arg(slot + 1).arg(QLatin1String(kModuleNames[code])));
    }
}

void Widget_Pocklet::setInterfaceVersion(quint32 version)
{
    ui->label_VersionInterface->setText(VersionNumber::toString(version, VersionNumber::Dotted));
}

void Widget_Pocklet::setMacAddress(COM_MacAddress mac)
{
    QStringList octets;
    for (const uint8_t octet : mac.bytes)
        octets << QString("%1").arg(octet, 2, 16, QLatin1Char('0'));
    ui->label_MacAddress->setText(QStringLiteral("MacAddress: ") + octets.join(QLatin1Char('-')));
}
