#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>

namespace Ui {
class LicenseDialogClass;
}

// The terms-of-use dialog: the maker's logo, the program's icon, name and version, its legal
// notice and its terms, with "Agree" and "Decline". The buttons record the answer in License.
class LicenseDialog : public QDialog {
    Q_OBJECT

public:
    LicenseDialog(QWidget* parent, QIcon icon, QString name, QString version, QString copyright, QString content,
                  QString additionalLogoText);
    ~LicenseDialog() override;

    // Slots, not QDialog's signals of these names, which they hide: connect by member pointer.
public slots:
    void accepted();
    void rejected();

private:
    std::unique_ptr<Ui::LicenseDialogClass> ui;
};
