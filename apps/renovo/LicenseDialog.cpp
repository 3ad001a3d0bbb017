/*
 * Shows the program's terms with two buttons and records the user's choice in the License
 * singleton. The constructor fills the generated form and connects the buttons; each slot stores
 * its answer before closing the dialog.
 */
#include "apps/renovo/LicenseDialog.h"

#include "appservices/DialogContent.h"
#include "apps/renovo/License.h"
#include "ui_LicenseDialog.h"

#include <QPixmap>

LicenseDialog::LicenseDialog(QWidget* parent, QIcon icon, QString name, QString version, QString copyright,
                             QString content, QString additionalLogoText)
    : QDialog(parent)
    , ui(std::make_unique<Ui::LicenseDialogClass>())
{
    ui->setupUi(this);
    showDialogContent(*this, *ui, QPixmap(":/Logo/Logo_AboutDialog"), icon, name, version, copyright, content,
                      additionalLogoText);
    setWindowTitle(tr("Copyright and License ") + name);

    connect(ui->pushButton_Accept, &QPushButton::clicked, this, &LicenseDialog::accepted);
    connect(ui->pushButton_Reject, &QPushButton::clicked, this, &LicenseDialog::rejected);
}

LicenseDialog::~LicenseDialog() = default;

void LicenseDialog::accepted()
{
    License::getInstance()->setAccepted(true);
    // close() ends in QDialog::reject(), so the result code is Rejected even after agreement; only
    // License holds the answer.
    close();
}

void LicenseDialog::rejected()
{
    License::getInstance()->setAccepted(false);
    close();
}
