// The card page in the update program's hardware browser with the real card API wrapper, card API
// library and firmware container plug-in, on the simulated PMC II and USB cards hosted in-process.
// Each page session runs in a process of its own (this program, started again with one step named
// in TV_RENOVO_PAGE_STEP), because the in-process cards keep their flash until their process ends;
// a second program (renovo_tarvic_card_probe) then looks at the card as the analyser would.
#include "addonry/Addonry.h"
#include "addonry/version/VersionNumber.h"
#include "apps/renovo/Scoutar.h"
#include "examples/ProgramRun.h"
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/mantlet/tests/SimCardClocks.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/Hardware.h"
#include "plugins/renovo_tarvic/tests/LogLines.h"
#include "plugins/renovo_tarvic/tests/ScreenUser.h"
#include "plugins/renovo_tarvic/tests/TestFiles.h"
#include "testsupport/TestTime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace {

constexpr const char* kStepVariable = "TV_RENOVO_PAGE_STEP";

// The steps share the card state of the run that started them.
const auto* const ownCards = std::getenv(kStepVariable) != nullptr
                               ? nullptr
                               : ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("renovo_page_"));
// The version the images carry, with the card API library's major, as the container states it and
// as the card reads it from the image's version word (major in bits 16-23).
constexpr uint kImageVersion = 0x06040007;
constexpr uint32_t kVersionWord = 0x00060407;
constexpr qsizetype kImageBytes = 1024 * 1024 + 100;

// The image written to a card of that type: its type word (the controller counts of the card's
// firmware, FlexRay in bits 0-3, CAN in bits 4-7), the version word, then a pattern.
QByteArray imageFor(int type)
{
    QByteArray image(kImageBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + 7) & 0xFF);
    const uint32_t words[2] = {type == 9 ? 0x42u : 0x31u, kVersionWord};
    std::memcpy(image.data(), words, sizeof words);
    return image;
}

// One page session in this process on the cards' virtual clocks.
class PageStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        step_ = QString::fromLocal8Bit(qgetenv(kStepVariable)).split(' ');
        if (step_.size() < 3)
            GTEST_SKIP() << "a step of PageEndToEnd, run in a process of its own";
        ASSERT_TRUE(simclocks::pciOnVirtualClock());
        usbClock_ = std::make_unique<simclocks::UsbClock>();
        ASSERT_TRUE(usbClock_->isRunning());
        Addonry::getInstance()->setPluginPath({QDir(TV_PLUGIN_FOLDER)});
        // The browser's own first refresh, shortly after start: a later one would delete the card
        // objects under their pages.
        browser_ = std::make_unique<Scoutar>();
        QSignalSpy refreshed(browser_.get(), &QAbstractItemModel::modelReset);
        ASSERT_TRUE(refreshed.wait(tvtest::guardMs(std::chrono::seconds(60))));
        type = step_.at(1).toInt();
        slot = step_.at(2).toInt();
        for (int row = 0; row < browser_->rowCount(); ++row)
            if (browser_->hardwareAt(row)->getDeviceType() == type)
                card = static_cast<Hardware*>(browser_->hardwareAt(row));
        ASSERT_NE(card, nullptr);
        log = std::make_unique<QSignalSpy>(card, SIGNAL(logMessage(QString, QString, int)));
        page.reset(card->createWidget(nullptr));
        page->resize(760, 560);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), tvtest::guardMs(std::chrono::seconds(30))));
    }
    void TearDown() override
    {
        page.reset();
        browser_.reset();
        usbClock_.reset();
    }

    // The container of the type's image, dropped on the page, and the target slot chosen.
    void dropContainer()
    {
        drop(writeTestFile(folder_, "card.fwf",
                           FirmwareContainer().addImage(imageFor(type), {kImageVersion, type, 2, 4, "rbf"}).build()));
        chooseSlot(slot);
    }
    // A container file dropped on the page.
    void drop(const QString& path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        // As a drag does: a drop reaches the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &drop);
        ASSERT_EQ(qApp->property("Firmwarefile").toString(), path);
    }
    void chooseSlot(int chosen) { page->findChild<QComboBox*>("QComboBox_TargetSlot")->setCurrentIndex(chosen - 1); }
    // Row `row` of the page's slot table as shown: version, FlexRay and CAN counts.
    QString shownSlot(int row) const
    {
        const QAbstractItemModel* shown = page->findChild<QTableView*>("tableView_pmc2")->model();
        return QStringList{shown->index(row, 2).data().toString(), shown->index(row, 3).data().toString(),
                           shown->index(row, 4).data().toString()}
            .join(' ');
    }
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QList<Line> lines() const { return linesOf(*log); }

    int type = 0;
    int slot = 0;
    Hardware* card = nullptr;
    std::unique_ptr<QWidget> page;
    std::unique_ptr<QSignalSpy> log;

private:
    QStringList step_;
    QTemporaryDir folder_;
    std::unique_ptr<simclocks::UsbClock> usbClock_;
    std::unique_ptr<Scoutar> browser_;
};

// Write the dropped image into the slot, activate it, set a user card id.
TEST_F(PageStep, Write)
{
    dropContainer();
    QPushButton* write = button("Update slot");
    ASSERT_NE(write, nullptr);
    ASSERT_TRUE(write->isEnabled());

    User user(false);
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_EQ(user.dialogParent, page.get()) << "the progress dialog shows over the page";
    EXPECT_TRUE(user.dialogModal);
    EXPECT_GE(user.progress.size(), 3) << "the bar advanced while the page's timer kept firing";
    EXPECT_GE(user.ticksWithDialog, 10);
    EXPECT_TRUE(lines().contains(Line{"Tarvic", "Firmwareupdate successful", 1})) << describe(lines()).toStdString();
    const FirmwareImageList& table = card->getSlotTable();
    EXPECT_EQ(table.index(slot - 1, 2).data().toString(), "6.4.0.7");

    card->getSlotTable().clicked(table.index(slot - 1, 0));
    QPushButton* activate = button("Activate selected image");
    ASSERT_TRUE(activate->isEnabled());
    QTest::mouseClick(activate, Qt::LeftButton);
    EXPECT_TRUE(lines().contains(Line{"Tarvic", "Tarvic FW-Image activated", 1})) << describe(lines()).toStdString();
    const QString taking = type == 9 ? "after a complete shut down of the computer (A restart is NOT sufficient!)."
                                     : "after reinserting the Tarvic.";
    ASSERT_FALSE(user.boxes.isEmpty());
    EXPECT_EQ(user.boxes.last(), "Renovo | A Tarvic FW-Image was activated.\n\nChanges will take effect " + taking);

    page->findChild<QLineEdit*>("lineEdit_UserCardID")->setText(type == 9 ? "C0DE9" : "C0DE14");
    QTest::mouseClick(page->findChild<QPushButton*>("pushButton_SetUserCardID"), Qt::LeftButton);
    EXPECT_EQ(lines().last(), (Line{"Tarvic", "Setting User Card ID successful", 1}));
    EXPECT_EQ(page->findChild<QLabel*>("label_UserCardID")->text(), type == 9 ? "c0de9" : "c0de14");
    std::printf("boxes:\n%s\n", qPrintable(user.boxes.join("\n")));
}

// On the card the Write step left starting from `slot`: the demo container written over slot 1,
// which holds an image, then the slot the card starts from refused at its last question, then
// slot 1 deleted. The page's slot table shows the card after each.
TEST_F(PageStep, DemoUpdateAndDeletion)
{
    const QString demo =
        QStringLiteral(TV_DEMO_FIRMWARE_DIR "/") + (type == 9 ? "Tarvic_PMCII_demo.fwf" : "Tarvic_USB_demo.fwf");
    FirmwareContainer said;
    QFile file(demo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << demo.toStdString();
    ASSERT_EQ(said.read(file.readAll()), FirmwareContainer::Ok);
    ASSERT_EQ(said.images().size(), 1);
    const ImageFacts& facts = said.images().first().facts;
    const QString saidShown = VersionNumber::toString(facts.version, VersionNumber::Dotted) + " "
                            + QString::number(facts.flexRayCount) + " " + QString::number(facts.canCount);
    drop(demo);
    const QString before = shownSlot(0);
    ASSERT_NE(before.left(3), "---") << "slot 1 holds an image";
    ASSERT_NE(before, saidShown);

    User user(false);
    chooseSlot(1);
    QTest::mouseClick(button("Update slot"), Qt::LeftButton);
    EXPECT_EQ(lines().last(), (Line{"Tarvic", "Firmwareupdate successful", 1})) << describe(lines()).toStdString();
    EXPECT_EQ(shownSlot(0), saidShown) << "the table shows what the container said";
    const QString occupied = "Renovo | Firmware slot already occupied.\n\nContinue anyway?";
    EXPECT_EQ(user.boxes.first(), occupied);

    // The slot the card starts from: refused at the plain question, the card untouched.
    const QString running = shownSlot(slot - 1);
    user.boxes.clear();
    user.noTo = QString("Slot %1 holds the image the Tarvic starts from.").arg(slot);
    chooseSlot(slot);
    QTest::mouseClick(button("Update slot"), Qt::LeftButton);
    EXPECT_EQ(lines().last(), (Line{"Tarvic", "Firmware slot update aborted", 3})) << describe(lines()).toStdString();
    ASSERT_EQ(user.boxes.size(), 3) << user.boxes.join("\n").toStdString();
    EXPECT_EQ(user.boxes.last(),
              QString("Renovo | Slot %1 holds the image the Tarvic starts from. The update erases it first: if the "
                      "update is cancelled or fails, the Tarvic is left without the image it starts from.\n\n"
                      "Activate another slot first: slot 1 holds an image.\n\nUpdate slot %1 anyway?")
                  .arg(slot));
    EXPECT_EQ(shownSlot(slot - 1), running);

    user.boxes.clear();
    user.noTo.clear();
    chooseSlot(1);
    QTest::mouseClick(button("Delete slot"), Qt::LeftButton);
    EXPECT_EQ(lines().last(), (Line{"Tarvic", "Firmware slot deletion successful", 1}))
        << describe(lines()).toStdString();
    EXPECT_EQ(user.boxes.size(), 1) << user.boxes.join("\n").toStdString();
    EXPECT_EQ(shownSlot(0), "--- --- ---");
    std::printf("boxes:\n%s\n", qPrintable(user.boxes.join("\n")));
}

// On the PMC II card as this process started it (running the slot it starts from): the demo
// container written into an empty slot and that slot activated. The card reports its selection at
// once, so the table marks the new slot as the one it starts from; a delete or write of that slot,
// and a delete of the slot whose image runs until the next start, ask once more, and No leaves the
// card as it was.
TEST_F(PageStep, ActivationGuard)
{
    const QAbstractItemModel* shown = page->findChild<QTableView*>("tableView_pmc2")->model();
    const auto activated = [&](int slotNumber) { return shown->index(slotNumber - 1, 1).data().toString(); };
    int running = 0, target = 0;
    for (int row = 0; row < shown->rowCount(); ++row) {
        if (shown->index(row, 1).data().toString() == "YES")
            running = row + 1;
        else if (target == 0 && row > 0 && shown->index(row, 2).data().toString() == "---")
            target = row + 1;
    }
    ASSERT_GT(running, 0) << "the card starts from a user slot";
    ASSERT_GT(target, 0) << "an empty user slot";
    drop(QStringLiteral(TV_DEMO_FIRMWARE_DIR "/Tarvic_PMCII_demo.fwf"));
    chooseSlot(target);
    User user(false);
    QTest::mouseClick(button("Update slot"), Qt::LeftButton);
    ASSERT_EQ(lines().last(), (Line{"Tarvic", "Firmwareupdate successful", 1})) << describe(lines()).toStdString();
    const QString written = shownSlot(target - 1);

    card->getSlotTable().clicked(card->getSlotTable().index(target - 1, 0));
    QTest::mouseClick(button("Activate selected image"), Qt::LeftButton);
    ASSERT_EQ(lines().last(), (Line{"Tarvic", "Tarvic FW-Image activated", 1})) << describe(lines()).toStdString();
    EXPECT_EQ(activated(target), "YES") << "the slot it starts from";
    EXPECT_EQ(activated(running), "NO");

    struct Guarded {
        const char* button;
        int slot;
        QString question;
        Line aborted;
    };
    const Guarded guarded[] = {
        {"Delete slot", target, QString("Slot %1 holds the image the Tarvic starts from. ").arg(target),
         {"Tarvic", "Firmware slot deletion aborted", 3}},
        {"Update slot", target, QString("Slot %1 holds the image the Tarvic starts from. ").arg(target),
         {"Tarvic", "Firmware slot update aborted", 3}},
        {"Delete slot", running,
         QString("Slot %1 holds the image the Tarvic runs now; it starts from slot %2 after a complete shut down of the "
                 "computer.\n\nDelete slot %1 anyway?")
             .arg(running)
             .arg(target),
         {"Tarvic", "Firmware slot deletion aborted", 3}},
    };
    for (const Guarded& g : guarded) {
        SCOPED_TRACE(QString("%1 %2").arg(g.button).arg(g.slot).toStdString());
        const QString before = shownSlot(g.slot - 1);
        user.boxes.clear();
        user.noTo = g.question;
        chooseSlot(g.slot);
        QTest::mouseClick(button(g.button), Qt::LeftButton);
        EXPECT_EQ(lines().last(), g.aborted) << describe(lines()).toStdString();
        ASSERT_FALSE(user.boxes.isEmpty());
        EXPECT_TRUE(user.boxes.last().startsWith("Renovo | " + g.question)) << user.boxes.join("\n").toStdString();
        EXPECT_EQ(shownSlot(g.slot - 1), before) << "the card as it was";
    }
    EXPECT_EQ(shownSlot(target - 1), written);
    std::printf("boxes:\n%s\n", qPrintable(user.boxes.join("\n")));
}

// A write cancelled from the progress dialog (the abort question answered Yes).
TEST_F(PageStep, CancelledWrite)
{
    dropContainer();
    User user(true);
    EXPECT_EQ(card->writeFirmware(), FirmwareAborted);
    EXPECT_EQ(lines().last(), (Line{"Tarvic", "Error during Firmwareupdate - Aborted by user", 3}))
        << describe(lines()).toStdString();
    EXPECT_TRUE(
        user.boxes.contains("Abort firmware update? | Warning. Cancel of a running firmwareupdate may lead to a "
                            "none accessable Hardware. \nContinue with cancel?"))
        << user.boxes.join("\n").toStdString();
}

// --- the steps, each in a process of its own, and the card seen by a second program --------------

struct Probe {
    int exitCode = -1;
    std::string output;
    std::string firmware, user, readback;
    std::map<int, std::pair<std::string, bool>> slotsSeen; // version, active
};

Probe probe(int type, int slot)
{
    const examples::Outcome run =
        examples::runProgram(TV_CARD_PROBE, std::string("'") + TV_PLUGIN_FOLDER + "' " + std::to_string(type) + " "
                                                + std::to_string(slot) + " " + std::to_string(kImageBytes));
    Probe seen;
    seen.exitCode = run.exitCode;
    seen.output = run.output;
    std::smatch m;
    if (std::regex_search(run.output, m, std::regex(R"(firmware (\S+)\n)")))
        seen.firmware = m[1];
    if (std::regex_search(run.output, m, std::regex(R"(user (\S+)\n)")))
        seen.user = m[1];
    if (std::regex_search(run.output, m, std::regex(R"(readback (\S+)\n)")))
        seen.readback = m[1];
    const std::regex line(R"(slot (\d+) version (\S+) active ([01]))");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), line); it != std::sregex_iterator(); ++it)
        seen.slotsSeen[std::stoi((*it)[1])] = {(*it)[2], (*it)[3] == "1"};
    return seen;
}

examples::Outcome runStep(const std::string& test, const std::string& step)
{
    ::setenv(kStepVariable, step.c_str(), 1);
    const examples::Outcome run =
        examples::runProgram(QCoreApplication::applicationFilePath().toStdString(), "--gtest_filter=PageStep." + test);
    ::unsetenv(kStepVariable);
    return run;
}

struct CardCase {
    const char* name;
    int type;
    int slot;
    const char* user;
};

class PageEndToEnd : public ::testing::TestWithParam<CardCase> {};

// Then, in a third program, the demo container written, the start slot refused and a slot
// deleted.
TEST_P(PageEndToEnd, WritesActivatesAndNamesTheCardForTheNextProgramThenUpdatesFromTheDemo)
{
    const CardCase& c = GetParam();
    const examples::Outcome written =
        runStep("Write", "write " + std::to_string(c.type) + " " + std::to_string(c.slot));
    ASSERT_EQ(written.exitCode, 0) << written.output;
    ASSERT_NE(written.output.find("[  PASSED  ] 1 test"), std::string::npos) << written.output;

    const Probe seen = probe(c.type, c.slot);
    ASSERT_EQ(seen.exitCode, 0) << seen.output;
    EXPECT_EQ(seen.firmware, "6.4.0.7") << seen.output;
    EXPECT_EQ(seen.user, c.user) << seen.output;
    ASSERT_TRUE(seen.slotsSeen.contains(c.slot)) << seen.output;
    EXPECT_EQ(seen.slotsSeen.at(c.slot), std::make_pair(std::string("6.4.0.7"), true)) << seen.output;
    EXPECT_EQ(seen.readback, QCryptographicHash::hash(imageFor(c.type), QCryptographicHash::Md5).toHex().toStdString())
        << "the slot's flash holds the image";

    const examples::Outcome slotsChanged =
        runStep("DemoUpdateAndDeletion", "demo " + std::to_string(c.type) + " " + std::to_string(c.slot));
    ASSERT_EQ(slotsChanged.exitCode, 0) << slotsChanged.output;
    EXPECT_NE(slotsChanged.output.find("[  PASSED  ] 1 test"), std::string::npos) << slotsChanged.output;
}

INSTANTIATE_TEST_SUITE_P(Cards, PageEndToEnd,
                         ::testing::Values(CardCase{"pmc2Slot3", 9, 3, "c0de9"}, CardCase{"usbSlot2", 14, 2, "c0de14"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The PMC II card: a slot activated, then that slot and the slot the card runs guarded.
TEST(PageEndToEndActivation, ThePmcIIGuardsTheSlotItStartsFromAndTheSlotItRunsAfterAnActivation)
{
    const examples::Outcome guarded = runStep("ActivationGuard", "guard 9 0");
    ASSERT_EQ(guarded.exitCode, 0) << guarded.output;
    EXPECT_NE(guarded.output.find("[  PASSED  ] 1 test"), std::string::npos) << guarded.output;
}

TEST(PageEndToEndCancel, ACancelledWriteIsAbortedByTheUser)
{
    const examples::Outcome cancelled = runStep("CancelledWrite", "cancel 9 4");
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.output;
    EXPECT_NE(cancelled.output.find("[  PASSED  ] 1 test"), std::string::npos) << cancelled.output;
}

} // namespace
