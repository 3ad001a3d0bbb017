#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>

namespace Ui {
class AboutDialogClass;
}

// The About box: the maker's logo, the program's icon, name and version, its legal notice and its
// terms text.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    AboutDialog(QWidget* parent, const QIcon& icon, const QString& name, const QString& version,
                const QString& copyright, const QString& content, const QString& additionalLogoText);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::AboutDialogClass> ui;
};
