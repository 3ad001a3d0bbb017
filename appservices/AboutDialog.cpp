/*
 * Builds the box wholly in its constructor: the form's widgets are created first, then handed to
 * showDialogContent with the logo and the caller's values.
 */
#include "appservices/AboutDialog.h"

#include "appservices/DialogContent.h"
#include "imagelib/NuvelImageLibraryQt.h"
#include "ui_AboutDialog.h"

#include <QPixmap>

namespace {

const char* const kLogo = ":/NuvelImgLib/Logo/Nuvel_Aboutbox/PNG_499x145";

} // namespace

AboutDialog::AboutDialog(QWidget* parent, const QIcon& icon, const QString& name, const QString& version,
                         const QString& copyright, const QString& content, const QString& additionalLogoText)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AboutDialogClass>())
{
    ui->setupUi(this);
    ResourceVersion();
    showDialogContent(*this, *ui, QPixmap(kLogo), icon, name, version, copyright, content, additionalLogoText);
    setWindowTitle(tr("About ") + name);

    connect(ui->pushButton_Close, &QPushButton::clicked, this, &QDialog::close);
}

// Defined here, where Ui::AboutDialogClass is complete: the unique_ptr cannot delete the type the
// header only declares.
AboutDialog::~AboutDialog() = default;
