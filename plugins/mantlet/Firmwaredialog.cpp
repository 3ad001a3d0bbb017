#include "plugins/mantlet/Firmwaredialog.h"

#include "ui_Firmwaredialog.h"

#include "interfaces/ProgramEnd.h"

#include <QIcon>
#include <QMessageBox>

namespace {

const QString kRunning = QStringLiteral(":/UpdateTarvic/Icons/flash_all.png");
const QString kSucceeded = QStringLiteral(":/UpdateTarvic/Icons/flash_ok.png");
const QString kFailed = QStringLiteral(":/UpdateTarvic/Icons/flash_error.png");

// How long a balloon asks to stay; it goes with the dialog at the latest.
constexpr int kBalloonMs = 100000;

} // namespace

Firmwaredialog::Firmwaredialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FirmwaredialogClass>()), trayIcon_(nullptr)
{
    ui_->setupUi(this);
    ui_->pushButton_OK->setEnabled(false);
    ui_->pushButton_cancel->setEnabled(true);
    connect(ui_->pushButton_cancel, &QPushButton::clicked, this, &Firmwaredialog::cancel);
    connect(ui_->pushButton_OK, &QPushButton::clicked, this, &QDialog::close);

    trayIcon_ = new QSystemTrayIcon(QIcon(kRunning), this);
    // Without a tray (offscreen, a bare X server) showing it would only complain.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayIcon_->setVisible(true);
    trayIcon_->setToolTip(QStringLiteral("Firmware update in progress"));

    // The program is to end: the update runs on to its end, and the dialog closes then without
    // waiting for Ok.
    if (ProgramEnd* end = ProgramEnd::current())
        connect(end, &ProgramEnd::endRequested, this, [this] {
            if (completed_)
                close();
        });
}

Firmwaredialog::~Firmwaredialog()
{
    delete trayIcon_;
}

void Firmwaredialog::setProgress(int progress)
{
    ui_->progressBar->setValue(progress);
}

void Firmwaredialog::setBusy(bool state)
{
    ui_->progressBar->setRange(0, state ? 0 : 100);
    ui_->progressBar->reset();
}

void Firmwaredialog::setMessage(QString message)
{
    ui_->textEdit->setPlainText(message);
}

void Firmwaredialog::onComplete(bool state)
{
    ui_->pushButton_OK->setEnabled(true);
    ui_->pushButton_cancel->setEnabled(false);
    trayIcon_->setToolTip(QStringLiteral("Firmware update completed"));
    trayIcon_->setIcon(QIcon(state ? kSucceeded : kFailed));
    completed_ = true;
    if (ProgramEnd::requestedNow())
        close();
}

void Firmwaredialog::cancel()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Abort firmware update?"),
                    QStringLiteral("Warning. Cancel of a running firmwareupdate may lead to a none accessable "
                                   "Hardware. \nContinue with cancel?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    // The program's end answers No: the update runs to its end.
    if (ProgramEnd::ask(box) == QMessageBox::Yes)
        close();
}

void Firmwaredialog::setTrayInfo(QString titel, QString message, QSystemTrayIcon::MessageIcon icon)
{
    if (trayIcon_->isVisible())
        trayIcon_->showMessage(titel, message, icon, kBalloonMs);
}
