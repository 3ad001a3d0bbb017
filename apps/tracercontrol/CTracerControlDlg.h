#pragma once

#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/TracerSettingsRecord.h"
#include "platform/WindowMessage.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
namespace Ui {
class CTracerControlDlg;
}

// The dialog of tvTracerControl: one drop-down list whose choice becomes the level of every
// tracer of every process that uses the card API library. The library publishes its tracers in
// the shared tracer block and notifies the window titled "tvTracerControl"; the dialog answers by
// reading the table and writing it back with one level and the changed flag, which a library
// process applies at its next message or synchronisation, whichever comes first.
class CTracerControlDlg : public QDialog {
    Q_OBJECT

public:
    // The list positions are the level values written into the records.
    enum Level { Debug, Info, Warn, Error, Fatal, None };

    // Shows the levels with "None" chosen and the list disabled, and opens the window that the
    // library's notifications reach. The block stays with the caller and must outlive the dialog.
    explicit CTracerControlDlg(SharedMemory& block, QWidget* parent = nullptr);
    ~CTracerControlDlg() override;

    // Why the library's notifications cannot reach this dialog; empty while they can.
    QString notificationError() const { return notificationError_; }

    // The program: the dialog until it is closed (0); or, when the library's notifications cannot
    // reach it (another copy holds the window), a box that says why, and the end (1).
    static int Run(SharedMemory& block);

public slots:
    // A notification of the library: wParam and lParam as the library posts them.
    void OnTracerNotify(quint64 wParam, qint64 lParam);

private slots:
    void OnSelchangeLevel(int index);
    void showAboutBox();
    void takeMessages();

private:
    void OnInitDialog();
    void listenForNotifications();
    bool ReadTracerTable();
    void ShowTracerLevel();
    void writeLevel(int32_t level);

    std::unique_ptr<Ui::CTracerControlDlg> ui_;
    SharedMemory& block_;
    QIcon icon_;
    uint32_t count_ = 0;
    std::vector<TracerSettingsRecord> records_;
    // After a failed read nothing is written back, not even by a choice in the list, until a
    // read succeeds again.
    bool tableRead_ = false;
    // The level the user last chose and the dialog wrote; until then a notification shows and
    // writes the first record's level.
    std::optional<int32_t> chosen_;
    std::optional<platform::WindowMessageReceiver> receiver_;
    QSocketNotifier* notifier_ = nullptr;
    QString notificationError_;
};
