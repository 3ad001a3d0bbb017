// The card page in the update program's hardware browser, reaching the simulated PMC II card
// through the driver-host daemon as a user's program does, when the daemon stops answering in the
// middle of a write (a daemon that hangs, here one stopped by a signal): the write ends with its
// error in the log within the client's deadline instead of waiting for ever, the dialog and the
// page go on, and once the daemon answers again the card and its slot table are read again. The
// daemon goes on whatever becomes of the test.
#include "addonry/Addonry.h"
#include "apps/renovo/Scoutar.h"
#include "devicehost/DaemonClient.h"
#include "devicehost/DaemonSocket.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/Hardware.h"
#include "plugins/renovo_tarvic/tests/LogLines.h"
#include "plugins/renovo_tarvic/tests/ScreenUser.h"
#include "testsupport/TestTime.h"

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int kPmcII = 9;
constexpr int kTargetSlot = 2;
// A daemon that stops answering is given up after a deadline of silence and a ping unanswered for
// as long again, some seconds; a write that waited for its daemon's answer instead would wait for
// ever, or until its request's ceiling ran out: the slot's erase's five minutes. Half of those
// tells the two apart at any load.
constexpr qint64 kEndedWithinMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(devicehost::daemon::kFlashEraseCeiling).count() / 2;

// Lets a daemon stopped by the test go on when the test ends, on any path.
struct Resumes {
    pid_t daemon = 0;
    ~Resumes()
    {
        if (daemon > 0)
            ::kill(daemon, SIGCONT);
    }
};

// The progress dialog of the firmware writer while it is shown.
QWidget* ProgressDialog()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() == "FirmwaredialogClass")
            return window;
    return nullptr;
}

TEST(DaemonLoss, AWriteWhoseDaemonStopsAnsweringEndsWithItsErrorAndTheCardIsReadAgain)
{
    ASSERT_EQ(qEnvironmentVariable("TVK310_BACKEND"), "daemon");
    Addonry::getInstance()->setPluginPath({QDir(TV_PLUGIN_FOLDER)});
    Scoutar browser;
    QSignalSpy refreshed(&browser, &QAbstractItemModel::modelReset);
    ASSERT_TRUE(refreshed.wait(tvtest::guardMs(std::chrono::seconds(60))));
    Hardware* card = nullptr;
    for (int row = 0; row < browser.rowCount(); ++row)
        if (browser.hardwareAt(row)->getDeviceType() == kPmcII)
            card = static_cast<Hardware*>(browser.hardwareAt(row));
    ASSERT_NE(card, nullptr);
    QSignalSpy log(card, SIGNAL(logMessage(QString, QString, int)));
    std::unique_ptr<QWidget> page(card->createWidget(nullptr));
    page->resize(760, 560);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), tvtest::guardMs(std::chrono::seconds(30))));
    const FirmwareImageList& table = card->getSlotTable();
    const QString running = table.index(0, 2).data().toString();
    ASSERT_NE(running.left(3), "---") << "slot 1 holds the image the card runs";

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(TV_DEMO_FIRMWARE_DIR "/Tarvic_PMCII_demo.fwf")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page.get(), &drop);
    page->findChild<QComboBox*>("QComboBox_TargetSlot")->setCurrentIndex(kTargetSlot - 1);
    QPushButton* write = nullptr;
    for (QPushButton* button : page->findChildren<QPushButton*>())
        if (button->text() == "Update slot")
            write = button;
    ASSERT_TRUE(write && write->isEnabled());

    const pid_t daemon = devicehost::daemon::servingDaemon();
    ASSERT_GT(daemon, 0);
    const Resumes resumes{daemon};
    // Once the erase of the slot runs (some fourteen seconds on a PMC II), the daemon stops; once
    // the write has ended, it goes on.
    User user(false);
    user.holdOk = true;
    bool stopped = false;
    bool resumedAtTheBound = false;
    qint64 endedAfterMs = -1;
    QElapsedTimer sinceStop;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* dialog = ProgressDialog();
        if (dialog == nullptr)
            return;
        const auto* ok = dialog->findChild<QPushButton*>("pushButton_OK");
        if (!stopped && user.ticksWithDialog > 0 && !ok->isEnabled()) {
            stopped = ::kill(daemon, SIGSTOP) == 0;
            sinceStop.start();
        } else if (stopped && endedAfterMs < 0 && ok->isEnabled()) {
            endedAfterMs = sinceStop.elapsed();
            ::kill(daemon, SIGCONT);
            user.holdOk = false;
        } else if (stopped && endedAfterMs < 0 && !resumedAtTheBound && sinceStop.elapsed() > kEndedWithinMs) {
            // The write still waits: the daemon goes on, so that it and the test end.
            resumedAtTheBound = true;
            ::kill(daemon, SIGCONT);
        }
    });
    watch.start(10);
    QSignalSpy tableRead(&table, &QAbstractItemModel::layoutChanged);
    QTest::mouseClick(write, Qt::LeftButton); // returns once the dialog is closed
    watch.stop();

    ASSERT_TRUE(stopped);
    std::printf("the write ended %lld ms after the daemon stopped answering\n", static_cast<long long>(endedAfterMs));
    EXPECT_FALSE(resumedAtTheBound) << "the write still waited " << kEndedWithinMs << " ms after the daemon stopped";
    EXPECT_GE(endedAfterMs, 0) << "the write ended while the daemon did not answer";
    EXPECT_LT(endedAfterMs, kEndedWithinMs);
    const QList<Line> lines = linesOf(log);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Line& line) {
        return line.type == 3 && line.message.startsWith("Error during Firmwareupdate");
    })) << describe(lines).toStdString();
    EXPECT_GE(tableRead.count(), 1) << "the slot table read again";
    EXPECT_EQ(table.index(0, 2).data().toString(), running) << "read from the card that answers again";
}

} // namespace
