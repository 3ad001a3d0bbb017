#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class CAboutDlg;
}

// The about box of tvTracerControl: the icon, "Version: " with the product version, and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(const QString& productVersion, QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // The product version compiled into the program.
    static QString GetProductVersion();

private:
    std::unique_ptr<Ui::CAboutDlg> ui_;
};
