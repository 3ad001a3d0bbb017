/*
 * Builds the about box from its generated form and shows the caller's version string.
 */
#include "apps/tracercontrol/CAboutDlg.h"

#include "ui_CAboutDlg.h"

CAboutDlg::CAboutDlg(const QString& productVersion, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CAboutDlg>())
{
    ui_->setupUi(this);
    ui_->versionLabel->setText(QStringLiteral("Version: ") + productVersion);
}

// Defaulted here because unique_ptr can delete Ui::CAboutDlg only where the type is complete.
CAboutDlg::~CAboutDlg() = default;

QString CAboutDlg::GetProductVersion()
{
    return QStringLiteral(TV_PRODUCT_VERSION);
}
