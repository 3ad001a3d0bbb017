#pragma once

#include <QDialog>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

namespace Ui {
class FirmwaredialogClass;
}

// The modal progress dialog of a firmware write or delete: the writer's step texts in a read-only
// text field, its progress in a bar (an endless busy motion while the slot is erased), and tray
// balloons. While the update runs only Cancel is enabled, which asks before it closes the dialog;
// once the writer completed, only Ok is. Closing the window or Escape close it without a question.
// When the program is to end (ProgramEnd), the Cancel question answers No and opens no more, and
// the dialog closes by itself once the writer completed.
//
// The tray icon shows where the desktop has a system tray; elsewhere it keeps its image and tool
// tip without showing them.
class Firmwaredialog : public QDialog {
    Q_OBJECT
public:
    explicit Firmwaredialog(QWidget* parent);
    ~Firmwaredialog() override;

signals:
    // Declared for the sinks' common shape; never emitted.
    void logMessage(QString source, QString message, int type);

public slots:
    void setProgress(int progress);
    // true: the bar shows its busy motion whatever its value; false: a reset bar of 0 to 100.
    void setBusy(bool state);
    void setMessage(QString message);
    void onComplete(bool state = true);
    // Asks whether to abort the running update; Yes closes the dialog.
    void cancel();
    void setTrayInfo(QString titel, QString message,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);

private:
    std::unique_ptr<Ui::FirmwaredialogClass> ui_;
    QSystemTrayIcon* trayIcon_;
    bool completed_ = false;
};
