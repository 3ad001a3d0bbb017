#include "appservices/AboutDialog.h"

#include "imagelib/NuvelImageLibraryQt.h"
#include "ui_AboutDialog.h"

#include <QPixmap>
#include <QTextCursor>

namespace {

const char* const kLogo = ":/NuvelImgLib/Logo/Nuvel_Aboutbox/PNG_499x145";
constexpr int kLogoHeight = 56;

} // namespace

AboutDialog::AboutDialog(QWidget* parent, const QIcon& icon, const QString& name, const QString& version,
                         const QString& copyright, const QString& content, const QString& additionalLogoText)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AboutDialogClass>())
{
    ui->setupUi(this);
    ui->label_Name->setText(name);

    ResourceVersion();
    const QPixmap logo(kLogo);
    if (!logo.isNull())
        ui->label_NuvelLogo->setPixmap(logo.scaledToHeight(kLogoHeight, Qt::SmoothTransformation));
    else
        ui->label_NuvelLogo->clear();

    setWindowIcon(icon);
    setWindowTitle(tr("About ") + name);

    QPalette background = palette();
    background.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(230, 230, 230), Qt::SolidPattern));
    setPalette(background);

    ui->LicenseText->setHtml(content);
    ui->LicenseText->moveCursor(QTextCursor::Start);

    if (!additionalLogoText.isEmpty()) {
        ui->label_AdditionalInfo->setText(additionalLogoText);
        ui->label_AdditionalInfo->setVisible(true);
    } else {
        ui->label_AdditionalInfo->setVisible(false);
    }

    ui->CopyrightText->setText(copyright);
    ui->label_Version->setText(version);
    ui->label_Icon->setText(QString());
    ui->label_Icon->setPixmap(icon.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off));

    connect(ui->pushButton_Close, &QPushButton::clicked, this, &QDialog::close);
}

AboutDialog::~AboutDialog() = default;
