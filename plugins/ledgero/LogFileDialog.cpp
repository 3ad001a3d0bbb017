/*
 * Edits a copy of a trace's log settings. The constructor fills the form from the caller's values,
 * browse() changes only the form's path, and okSlot() alone copies the form into the fields the
 * getters return. The caller can therefore read the getters whichever way the dialog was closed.
 */
#include "plugins/ledgero/LogFileDialog.h"

#include "ui_LogFileDialog.h"

#include <QCoreApplication>
#include <QFileDialog>

namespace {

LogFileDialog::FileChooser& Chooser()
{
    // One chooser shared by all dialogs, empty until setFileChooser() is called.
    static LogFileDialog::FileChooser chooser;
    return chooser;
}

} // namespace

LogFileDialog::LogFileDialog(const QString& path, bool enabled, bool running, QWidget* parent)
    : QDialog(parent)
    , ui_(std::make_unique<Ui::LogFileDialogClass>())
    , path_(path)
    , enabled_(enabled)
{
    ui_->setupUi(this);
    (enabled ? ui_->radioButton_Enabled : ui_->radioButton_Disabled)->setChecked(true);
    ui_->lineEdit->setText(path);
    if (running) {
        for (QWidget* control : std::initializer_list<QWidget*>{ui_->radioButton_Enabled, ui_->radioButton_Disabled,
                                                                ui_->lineEdit, ui_->pushButton_Browse,
                                                                ui_->pushButton_Ok})
            control->setEnabled(false);
    }
    connect(ui_->pushButton_Cancel, &QPushButton::clicked, this, &LogFileDialog::close);
    connect(ui_->pushButton_Ok, &QPushButton::clicked, this, &LogFileDialog::okSlot);
    connect(ui_->pushButton_Browse, &QPushButton::clicked, this, &LogFileDialog::browse);
}

LogFileDialog::~LogFileDialog() = default;

void LogFileDialog::setFileChooser(FileChooser chooser)
{
    Chooser() = std::move(chooser);
}

void LogFileDialog::okSlot()
{
    path_ = ui_->lineEdit->text();
    enabled_ = path_.isEmpty() ? false : ui_->radioButton_Enabled->isChecked();
    // False when the picked path was edited afterwards: after picking /tmp/a.log and typing
    // /tmp/b.log, Logger leaves its path origin as it was.
    chosen_ = !browsed_.isEmpty() && path_ == browsed_;
    close();
}

void LogFileDialog::browse()
{
    // The form's translation context, so one translation serves the form and this caption.
    const QString caption = QCoreApplication::translate("LogFileDialogClass", "Log File to save");
    const QString answer =
        Chooser() ? Chooser()(this, caption, path_) : QFileDialog::getSaveFileName(this, caption, path_);
    // Cancelled: the text and an earlier pick both stay.
    if (answer.isEmpty())
        return;
    browsed_ = answer;
    ui_->lineEdit->setText(answer);
}
