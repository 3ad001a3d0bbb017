// The progress sinks of a firmware run, offscreen: the dialog's form, bar, buttons and tray icon,
// the question before a cancel, and the console's bytes on standard output.
#include "addonry/tests/QtTestApplication.h"
#include "plugins/mantlet/Firmwaredialog.h"
#include "plugins/mantlet/FirmwareWriter.h"
#include "plugins/mantlet/FirwamareConsole.h"
#include "plugins/mantlet/tests/FakeCardApiSupport.h"
#include "plugins/mantlet/tests/FirmwareTestSupport.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using fakeapi::fakeFolder;
using fakeapi::scriptOf;
using fakeapi::wrapperOn;
using firmwaretest::imageOf;
using firmwaretest::StdoutCapture;

// Registration happens during static initialisation, so GoogleTest sets the environment up before
// the first test. GoogleTest takes ownership of the object; nothing here may delete it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// The search covers the whole tree below the parent. A function that returns a value cannot use an
// ASSERT, so a missing name is recorded as a failure and null is returned.
template <class Widget>
Widget* child(QObject& parent, const char* name)
{
    auto* found = parent.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Whether an icon shows the resource image at its own size (transparent pixels carry no colour).
bool shows(const QIcon& icon, const char* resource)
{
    // Images compare equal only in the same format, so both sides are converted to one.
    const QImage wanted = QImage(QString::fromLatin1(resource)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A resource that does not load gives a null image. Without this check an icon that is empty
    // as well would compare equal to it, and the test would pass with no picture at all.
    return !wanted.isNull()
        && icon.pixmap(wanted.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == wanted;
}

class FirmwareDialogTest : public ::testing::Test {
protected:
    QWidget parent_;
};

TEST_F(FirmwareDialogTest, TheFormAsItOpens)
{
    Firmwaredialog dialog(&parent_);
    EXPECT_EQ(dialog.objectName(), "FirmwaredialogClass");
    EXPECT_EQ(dialog.windowTitle(), "Firmwaredialog");
    EXPECT_EQ(dialog.size(), QSize(400, 271));
    EXPECT_EQ(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(dialog.parentWidget(), &parent_);
    auto* ok = child<QPushButton>(dialog, "pushButton_OK");
    auto* cancel = child<QPushButton>(dialog, "pushButton_cancel");
    EXPECT_EQ(ok->text(), "Ok");
    EXPECT_EQ(cancel->text(), "Cancel");
    // Until the run completes only Cancel can be used; onComplete swaps the two.
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(child<QTextEdit>(dialog, "textEdit")->isReadOnly());
    auto* bar = child<QProgressBar>(dialog, "progressBar");
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_FALSE(bar->isTextVisible());
    auto* tray = dialog.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), "Firmware update in progress");
    EXPECT_TRUE(shows(tray->icon(), ":/UpdateTarvic/Icons/flash_all.png"));

    // Each message replaces the one before: after two calls only the second text is left.
    dialog.setMessage("first");
    dialog.setMessage("Step 2 of 3");
    EXPECT_EQ(child<QTextEdit>(dialog, "textEdit")->toPlainText(), "Step 2 of 3");
    // Without a tray a balloon goes nowhere, and nothing complains.
    dialog.setTrayInfo("Firmware update Error", "text", QSystemTrayIcon::Critical);
}

TEST_F(FirmwareDialogTest, BusyShowsTheMotionWhateverTheValue)
{
    Firmwaredialog dialog(&parent_);
    auto* bar = child<QProgressBar>(dialog, "progressBar");
    dialog.setProgress(40);
    EXPECT_EQ(bar->value(), 40);
    // A range of 0 to 0 is how QProgressBar shows motion without a value. The value set next must
    // not bring the range back while the dialog is busy.
    dialog.setBusy(true);
    dialog.setProgress(70);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    dialog.setBusy(false);
    EXPECT_EQ(bar->maximum(), 100);
    // QProgressBar's reset puts the value one below the minimum, here -1, so neither the 40 from
    // before nor the 70 set while busy comes back.
    EXPECT_EQ(bar->value(), bar->minimum() - 1) << "reset, empty";
    dialog.setProgress(30);
    EXPECT_EQ(bar->value(), 30);
}

TEST_F(FirmwareDialogTest, CompletionSwapsTheButtonsAndTheTrayImage)
{
    Firmwaredialog dialog(&parent_);
    auto* tray = dialog.findChild<QSystemTrayIcon*>();
    dialog.onComplete(false);
    EXPECT_TRUE(child<QPushButton>(dialog, "pushButton_OK")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog, "pushButton_cancel")->isEnabled());
    EXPECT_EQ(tray->toolTip(), "Firmware update completed");
    EXPECT_TRUE(shows(tray->icon(), ":/UpdateTarvic/Icons/flash_error.png"));
    // The default argument means success. The same dialog goes from the error image to the ok
    // image, so the image follows the latest call.
    dialog.onComplete();
    EXPECT_TRUE(shows(tray->icon(), ":/UpdateTarvic/Icons/flash_ok.png"));
}

// ---------------------------------------------------------------------------------------------
// A run with the dialog, on a fake card API: the writer waits in its settle time until the user
// ends the dialog, so whether it completed never depends on timing.

class DialogRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        wrapper_ = wrapperOn(fakeFolder("full"));
        // The id is the one update() passes, so the card is found. Type 9 has slots, so the slot 3
        // asked for is kept; the text checked in the Ok test names it.
        tvCardInfo card{};
        card.CardId = 1;
        card.CardType = 9;
        scriptOf(*wrapper_).fullRecords = {card};
    }
    void TearDown() override { FirmwareWriter::setCheckSettle(FirmwareWriter::kCheckSettle); }

    // Runs an update with the dialog; `user` acts on the dialog once it shows.
    int update(const std::function<void(Firmwaredialog&)>& user)
    {
        // updateFirmware blocks until the dialog ends, so the action is queued first. The zero
        // timer fires once an event loop runs inside that call, when the dialog exists. The
        // references it captures stay valid because update() has not returned yet.
        QTimer::singleShot(0, [&] {
            auto* dialog = parent_.findChild<Firmwaredialog*>();
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(dialog->isModal() || dialog->isVisible());
            user(*dialog);
        });
        // The parent widget selects the dialog; the console test passes null instead.
        return wrapper_->updateFirmware(&image_, 3, false, 1, &parent_);
    }

    // Clicks Cancel and answers the question with `answer`.
    static void cancel(Firmwaredialog& dialog, QMessageBox::StandardButton answer)
    {
        bool asked = false;
        // The click below returns only after the question is answered, so the answer must be
        // queued before it. The timer fires in the message box's own event loop, when the box is
        // the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            asked = true;
            EXPECT_EQ(box->windowTitle(), "Abort firmware update?");
            EXPECT_EQ(box->text(), "Warning. Cancel of a running firmwareupdate may lead to a none accessable "
                                   "Hardware. \nContinue with cancel?");
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            // No is the default, so a careless Enter keeps the update running.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(answer)->click();
        });
        child<QPushButton>(dialog, "pushButton_cancel")->click();
        // Set only when the box was found, so a Cancel that asks nothing fails here.
        EXPECT_TRUE(asked);
    }

    std::unique_ptr<Mantlet> wrapper_;
    QWidget parent_;
    const QByteArray image_ = imageOf(256);
};

TEST_F(DialogRun, CancelAnsweredNoGoesOnAndYesAborts)
{
    // With an hour to settle, the run cannot complete between the two questions. The test ends
    // soon only because the abort cuts this wait short.
    FirmwareWriter::setCheckSettle(std::chrono::hours(1));
    const int result = update([](Firmwaredialog& dialog) {
        cancel(dialog, QMessageBox::No);
        EXPECT_TRUE(dialog.isVisible()) << "No leaves the dialog open";
        cancel(dialog, QMessageBox::Yes);
    });
    EXPECT_EQ(result, FirmwareAborted);
    EXPECT_EQ(scriptOf(*wrapper_).calls.back(), "tvbClose ptr");
    EXPECT_EQ(parent_.findChild<Firmwaredialog*>(), nullptr) << "the dialog goes with the call";
}

TEST_F(DialogRun, ClosingTheWindowAborts)
{
    // No answer is queued for a question: closing the window has to abort by itself.
    FirmwareWriter::setCheckSettle(std::chrono::hours(1));
    EXPECT_EQ(update([](Firmwaredialog& dialog) { dialog.close(); }), FirmwareAborted);
}

TEST_F(DialogRun, OkClosesTheCompletedDialog)
{
    FirmwareWriter::setCheckSettle(0ms);
    QString shown;
    const int result = update([&](Firmwaredialog& dialog) {
        auto* ok = child<QPushButton>(dialog, "pushButton_OK");
        // Waiting this way keeps processing events, without which the signals from the writer's
        // thread would not reach the dialog. The limit only guards against a hang.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok->isEnabled(); }, tvtest::guardMs(std::chrono::seconds(60))));
        // The completion text arrives with the same delivery as the completion.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return child<QTextEdit>(dialog, "textEdit")->toPlainText().startsWith("Firmware update of slot 3"); },
            tvtest::guardMs(std::chrono::seconds(60))));
        // Copied before the click, since the dialog is gone when updateFirmware returns.
        shown = child<QTextEdit>(dialog, "textEdit")->toPlainText();
        EXPECT_EQ(child<QProgressBar>(dialog, "progressBar")->value(), 100);
        ok->click();
    });
    EXPECT_EQ(result, FirmwareOk);
    EXPECT_TRUE(shown.contains("activate it in the tab 'Firmware Image List'")) << shown.toStdString();
}

// ---------------------------------------------------------------------------------------------
// The console

TEST(FirmwareConsole, ADeleteOnStandardOutputByteForByte)
{
    FirmwareWriter::setCheckSettle(0ms);
    auto wrapper = wrapperOn(fakeFolder("full"));
    tvCardInfo card{};
    // A type 5 card has no slots to choose from, so the slot 3 asked for below appears as slot 0
    // in the text.
    card.CardId = 6;
    card.CardType = 5;
    scriptOf(*wrapper).fullRecords = {card};
    StdoutCapture console;
    EXPECT_EQ(wrapper->updateFirmware(nullptr, 3, true, 6, nullptr), FirmwareOk);
    // Every message stands between two newlines. The single dash is the one progress step of a
    // delete; the busy state and the completion write nothing.
    EXPECT_EQ(console.text(), "\nbeschreiben.\n"
                              "\nDeleting firmware slot 0 - This operation could take a few minutes.\n"
                              "-"
                              "\nFirmware slot deletion completed. Changes will take effect\nafter reinserting the "
                              "Tarvic.\n");
    // A plain TEST has no TearDown, and the settle time is static, so it is restored here for the
    // tests that follow.
    FirmwareWriter::setCheckSettle(FirmwareWriter::kCheckSettle);
}

TEST(FirmwareConsole, SlotsWriteWhatTheyShow)
{
    FirwamareConsole console;
    StdoutCapture out;
    console.setBusy(true);
    console.setProgress(17);
    console.onComplete(false);
    console.onComplete();
    console.setMessage(QString::fromUtf8("Zeile mit \xc3\xa4"));
    console.setProgress(18);
    // The text leaves as Latin-1: the two UTF-8 bytes c3 a4 become the single byte e4. Each of the
    // two progress calls gives one dash, whatever its value.
    EXPECT_EQ(out.text(), "-\nZeile mit \xe4\n-");
}

} // namespace
