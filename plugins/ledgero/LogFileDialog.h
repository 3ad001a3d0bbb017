#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class LogFileDialogClass;
}

// The log settings of a data trace: logging on or off and the file. Ok stores them (an empty path
// turns logging off); Cancel and the close button keep what the dialog was given. While a
// measurement runs only Cancel can be used.
class LogFileDialog : public QDialog {
    Q_OBJECT
public:
    // Asks for the file to write: the caption, the path to start at; empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;

    LogFileDialog(const QString& path, bool enabled, bool running, QWidget* parent = nullptr);
    ~LogFileDialog() override;

    QString getPath() const { return path_; }
    bool isLoggingEnabled() const { return enabled_; }
    // Ok stored a path that Browse picked in this dialog.
    bool isPathChosen() const { return chosen_; }

    // Replaces the save-file dialog of Browse; an empty chooser restores it.
    static void setFileChooser(FileChooser chooser);

public slots:
    void okSlot();

private slots:
    void browse();

private:
    std::unique_ptr<Ui::LogFileDialogClass> ui_;
    QString path_;
    bool enabled_;
    QString browsed_;
    bool chosen_ = false;
};
