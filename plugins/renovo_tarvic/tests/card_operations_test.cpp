#include "plugins/renovo_tarvic/tests/CardPageTest.h"

#include "appservices/ProgramStart.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <utility>

namespace {

const QString kReadThis = "WARNING, take a few seconds to read the following information";
const QString kWholeUpdate =
    "1. The next process will update your firmware, this operation can take few minutes. Once the update process "
    "started you may not abort the operation.\n\n2. If something wrong happened while the update was processing, or "
    "if a failure message appeared,  DO NOT UNPLUG THE TARVIC OF YOUR COMPUTER AND TRY TO UPDATE THE FIRMWARE "
    "AGAIN.\n\n3. If you unplug the tarvic while the update has not been completed, the tarvic will not be "
    "recognized by your computer anymore and a further update will not be possible.\n\n\nProceed with the firmware "
    "update now?";
const Box kOccupied{"ask", "Renovo", "Firmware slot already occupied.\n\nContinue anyway?"};
const Box kSlotUpdate{"ask", "Renovo",
                      "The next process will update a firmware slot. This operation can take few moments. Once the "
                      "update process started you should not abort the operation.\n\nProceed with the firmware slot "
                      "update now?"};
const Box kFactoryUpdate{"ask", kReadThis, "Factory Image Update!\n\n" + kWholeUpdate};
const Box kWholeFirmware{"ask", kReadThis, kWholeUpdate};
const Box kAlreadyEmpty{"ask", "Renovo", "Firmware slot already empty. Continue anyway?"};
const Box kSlotDeletion{"ask", "Renovo",
                        "The next process will delete a firmware slot. This operation can take few moments. Once the "
                        "deletion process started you should not abort the operation.\n\nProceed with the firmware "
                        "slot deletion now?"};
const Box kFactoryDeletion{
    "ask", kReadThis,
    "Factory Image Deletion!\n\n1. The next process will delete your firmware, this operation can take few minutes. "
    "Once the deletion process started you may not abort the operation.\n\n2. If something wrong happened while the "
    "deletion was processing, or if a failure message appeared,  DO NOT SHUT THE COMPUTER DOWN AND TRY TO UPDATE THE "
    "FIRMWARE AGAIN.\n\n3. If you shut down the computer while the deletion has not been completed, the Tarvic will "
    "not be recognized by your computer anymore and a further update will not be possible.\n\n\nProceed with the "
    "firmware deletion now?"};

const Line kBegin{"Tarvic", "Begin to write firmware", 1};
const Line kWritten{"Tarvic", "Firmwareupdate successful", 1};
const Line kDeleted{"Tarvic", "Firmware slot deletion successful", 1};
const Line kSlotUpdateAborted{"Tarvic", "Firmware slot update aborted", 3};
const Line kSlotDeletionAborted{"Tarvic", "Firmware slot deletion aborted", 3};
const Line kUpdateAborted{"Tarvic", "Firmwareupdate aborted", 3};

// The wrapper calls that refresh the card object; the rest is what an operation did on the card.
const QStringList kRefresh{"tvbOpen", "getInfo", "tvbClose", "getImageInfo"};

constexpr int kSlots = 9; // a PMC II card's slots, 0 to 8

// Slot records of a PMC II card: slot 0 and those listed hold images, the card starts from the
// active one (slot 1 unless named) when it holds an image.
FirmwareSlotList slotsHolding(QList<int> occupied, int active = 1)
{
    FirmwareSlotList slotList;
    for (int slot = 0; slot < kSlots; ++slot) {
        const bool holds = slot == 0 || occupied.contains(slot);
        slotList.images.append(holds ? FakeCardMantlet::slot({6, 3, 0, uint32_t(slot)}, 2, 4, slot == active)
                                     : FakeCardMantlet::emptySlot());
        slotList.occupied.append(holds);
    }
    return slotList;
}

using Card = FakeCardMantlet::Card;

const Card kPmcII{1, 9, 880001, {6, 3, 0, 1}};
const Card kUsb{2, 14, 200001, {6, 4, 0, 16}};
const Card kVorudar{3, 5, 7, {6, 3, 0, 1}};
const Card kVorudarSE{4, 8, 8, {6, 3, 0, 1}};

class Operations : public CardPageTest {
protected:
    // A card with a page, the container of one image of that version and type loaded.
    Hardware& cardWithPage(const Card& card, uint imageVersion, int imageType,
                           const FirmwareSlotList& slotList = slotsHolding({}))
    {
        qApp->setProperty("Firmwarefile", container(imageVersion, imageType));
        mantlet.setSlots(card.cardId, slotList);
        Hardware& hw = make(card);
        page = &pageOf(hw);
        log = std::make_unique<QSignalSpy>(&hw, &Hardware::logMessage);
        mantlet.clearCalls();
        return hw;
    }
    void chooseTarget(int index) { child<QComboBox>(*page, "QComboBox_TargetSlot")->setCurrentIndex(index); }
    QStringList cardCalls() const { return mantlet.callTexts(kRefresh); }
    QList<Line> lines() const { return linesOf(*log); }

    TarvicWidget* page = nullptr;
    std::unique_ptr<QSignalSpy> log;
};

// --- write: gates --------------------------------------------------------------------------------

struct GateCase {
    const char* name;
    Card card;
    uint version;
    int imageType;
    int result; // -1: passes the gates and writes
    QList<Line> lines;
    QList<Box> boxes;
};

class WriteGates : public Operations, public ::testing::WithParamInterface<GateCase> {};

TEST_P(WriteGates, RefuseBeforeAnyQuestion)
{
    const GateCase& c = GetParam();
    Hardware& hw = cardWithPage(c.card, c.version, c.imageType);
    const int result = hw.writeFirmware();
    if (c.result >= 0) {
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(lines(), c.lines) << describe(lines()).toStdString();
        EXPECT_EQ(prompter.boxes, c.boxes);
        EXPECT_TRUE(cardCalls().isEmpty()) << cardCalls().join(" ").toStdString();
    } else {
        EXPECT_EQ(result, FirmwareOk);
        EXPECT_EQ(mantlet.count("updateFirmware"), 1);
    }
}

const Line kPmcVersion{"Tarvic", "Tarvic PMC II update requires firmware version S5V2-F or later", 3};
const Line kUsbVersion{"Tarvic", "Tarvic USB update requires firmware version S6V2-F or later", 3};

INSTANTIATE_TEST_SUITE_P(
    Images, WriteGates,
    ::testing::Values(
        GateCase{"usbAt610", kUsb, 0x06010000, 14, 2, {kUsbVersion}, {}},
        GateCase{"usbAt6101", kUsb, 0x06010001, 14, -1, {}, {}},
        GateCase{"pmc2At510", kPmcII, 0x05010000, 9, 2, {kPmcVersion}, {}},
        GateCase{"pmc2At5101", kPmcII, 0x05010001, 9, -1, {}, {}},
        GateCase{"pmc2VersionBeforeType", kPmcII, 0x05000000, 14, 2, {kPmcVersion}, {}},
        GateCase{"seImageOnVorudar", kVorudar, 0x06030001, 8, -1, {}, {}},
        GateCase{"vorudarImageOnSe", kVorudarSE, 0x06030001, 5, -1, {}, {}},
        GateCase{"pmc2ImageOnUsb",
                 kUsb,
                 0x06040007,
                 9,
                 7,
                 {{"Tarvic", "Firmware file is not intended for 'Tarvic USB'", 3}},
                 {{"warning", "Invalid Device Type",
                   "The firmware file is not intended to be used with this hardware.\nYou are trying to use a 'Tarvic "
                   "PMCII' firmware file with a 'Tarvic USB' hardware\n"}}},
        GateCase{"usbImageOnVorudar",
                 kVorudar,
                 0x06040007,
                 14,
                 7,
                 {{"Tarvic", "Firmware file is not intended for 'Tarvic VorudarII'", 3}},
                 {{"warning", "Invalid Device Type",
                   "The firmware file is not intended to be used with this hardware.\nYou are trying to use a 'Tarvic "
                   "USB' firmware file with a 'Tarvic VorudarII' hardware\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- write and delete: questions -----------------------------------------------------------------

struct QuestionCase {
    const char* name;
    Card card;
    bool developer;
    int targetIndex; // on the page
    QList<int> occupied;
    QList<bool> answers;
    QList<Box> boxes;
    // The result of the operation (deletes: 0 when it ran, 7 when not) and its last line.
    int result;
    Line last;
    int slot; // the slot the wrapper was given when it ran
};

class WriteQuestions : public Operations, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(WriteQuestions, AskInOrderAndStopAtNo)
{
    const QuestionCase& c = GetParam();
    if (c.developer)
        qApp->setProperty("Developermode", 1);
    const uint version = c.card.deviceType == 14 ? 0x06040007 : 0x06030007;
    Hardware& hw = cardWithPage(c.card, version, c.card.deviceType, slotsHolding(c.occupied));
    if (c.card.deviceType == 9 || c.card.deviceType == 14)
        chooseTarget(c.targetIndex);
    prompter.answers = c.answers;
    EXPECT_EQ(hw.writeFirmware(), c.result);
    EXPECT_EQ(prompter.boxes, c.boxes);
    for (const Box& box : prompter.boxes)
        EXPECT_EQ(box.parent, page);
    ASSERT_FALSE(lines().isEmpty());
    EXPECT_EQ(lines().last(), c.last) << describe(lines()).toStdString();
    if (c.result == FirmwareAborted) {
        EXPECT_TRUE(mantlet.calls().isEmpty()) << "nothing touched after No";
        EXPECT_EQ(lines().size(), 1);
    } else {
        EXPECT_EQ(cardCalls(),
                  QStringList({QString("updateFirmware(&, %1, false, %2, &)").arg(c.slot).arg(c.card.cardId)}));
        EXPECT_EQ(lines(), QList<Line>({kBegin, kWritten}));
        EXPECT_EQ(mantlet.count("getImageInfo"), c.card.deviceType == 9 || c.card.deviceType == 14 ? 1 : 0)
            << "the card object is refreshed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteQuestions,
    ::testing::Values(
        QuestionCase{"emptySlotYes", kPmcII, false, 2, {}, {true}, {kSlotUpdate}, 0, kWritten, 3},
        QuestionCase{"emptySlotNo", kPmcII, false, 2, {}, {false}, {kSlotUpdate}, 7, kSlotUpdateAborted, 3},
        QuestionCase{"occupiedYesYes", kPmcII, false, 2, {3}, {true, true}, {kOccupied, kSlotUpdate}, 0, kWritten, 3},
        QuestionCase{"occupiedNo", kPmcII, false, 2, {3}, {false}, {kOccupied}, 7, kSlotUpdateAborted, 3},
        QuestionCase{
            "occupiedYesNo", kPmcII, false, 2, {3}, {true, false}, {kOccupied, kSlotUpdate}, 7, kSlotUpdateAborted, 3},
        QuestionCase{"factoryYesYes", kPmcII, true, 0, {}, {true, true}, {kOccupied, kFactoryUpdate}, 0, kWritten, 0},
        QuestionCase{
            "factoryNo", kPmcII, true, 0, {}, {true, false}, {kOccupied, kFactoryUpdate}, 7, kUpdateAborted, 0},
        QuestionCase{"developerSlot1", kUsb, true, 1, {}, {true}, {kSlotUpdate}, 0, kWritten, 1},
        QuestionCase{"usbSlot2", kUsb, false, 1, {}, {true}, {kSlotUpdate}, 0, kWritten, 2},
        QuestionCase{"withoutSlotsYes", kVorudar, false, 0, {}, {true}, {kWholeFirmware}, 0, kWritten, 0},
        QuestionCase{"withoutSlotsNo", kVorudar, false, 0, {}, {false}, {kWholeFirmware}, 7, kUpdateAborted, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class DeleteQuestions : public Operations, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(DeleteQuestions, AskInOrderAndStopAtNo)
{
    const QuestionCase& c = GetParam();
    if (c.developer)
        qApp->setProperty("Developermode", 1);
    Hardware& hw = cardWithPage(c.card, 0x06030007, c.card.deviceType, slotsHolding(c.occupied));
    chooseTarget(c.targetIndex);
    prompter.answers = c.answers;
    hw.deleteImage();
    EXPECT_EQ(prompter.boxes, c.boxes);
    EXPECT_EQ(lines(), QList<Line>({c.last})) << describe(lines()).toStdString();
    if (c.result == FirmwareAborted)
        EXPECT_TRUE(mantlet.calls().isEmpty()) << "nothing touched after No";
    else
        EXPECT_EQ(cardCalls(),
                  QStringList({QString("updateFirmware(null, %1, true, %2, &)").arg(c.slot).arg(c.card.cardId)}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteQuestions,
    ::testing::Values(
        QuestionCase{"occupiedYes", kPmcII, false, 2, {3}, {true}, {kSlotDeletion}, 0, kDeleted, 3},
        QuestionCase{"occupiedNo", kPmcII, false, 2, {3}, {false}, {kSlotDeletion}, 7, kSlotDeletionAborted, 3},
        QuestionCase{"emptyYesYes", kPmcII, false, 2, {}, {true, true}, {kAlreadyEmpty, kSlotDeletion}, 0, kDeleted, 3},
        QuestionCase{"emptyNo", kPmcII, false, 2, {}, {false}, {kAlreadyEmpty}, 7, kSlotDeletionAborted, 3},
        QuestionCase{"emptyYesNo",
                     kPmcII,
                     false,
                     2,
                     {},
                     {true, false},
                     {kAlreadyEmpty, kSlotDeletion},
                     7,
                     kSlotDeletionAborted,
                     3},
        QuestionCase{"factoryYes", kPmcII, true, 0, {}, {true}, {kFactoryDeletion}, 0, kDeleted, 0},
        QuestionCase{"factoryNo", kPmcII, true, 0, {}, {false}, {kFactoryDeletion}, 7, kUpdateAborted, 0},
        QuestionCase{"usbSlot2", kUsb, false, 1, {2}, {true}, {kSlotDeletion}, 0, kDeleted, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- write and delete: the slot the card starts from ---------------------------------------------

// The question after the others when the target is the slot the card starts from.
Box startSlotBox(int slot, bool deletion, int another)
{
    QString text = QString("Slot %1 holds the image the Tarvic starts from. ").arg(slot)
                 + (deletion ? "Deleting it leaves the Tarvic without the image it starts from."
                             : "The update erases it first: if the update is cancelled or fails, the Tarvic is "
                               "left without the image it starts from.");
    if (another > 0)
        text += QString("\n\nActivate another slot first: slot %1 holds an image.").arg(another);
    return {"ask", "Renovo", text + QString("\n\n%1 slot %2 anyway?").arg(deletion ? "Delete" : "Update").arg(slot),
            nullptr, true};
}

struct StartSlotCase {
    const char* name;
    bool deletion;
    bool developer;
    int targetIndex;
    QList<int> occupied;
    int active;
    QList<bool> answers;
    QList<Box> boxes;
    Line last;
    int slot; // the slot the wrapper was given, -1 when it was not called
};

class StartSlot : public Operations, public ::testing::WithParamInterface<StartSlotCase> {};

TEST_P(StartSlot, IsWrittenOrDeletedOnlyAfterAPlainSecondQuestion)
{
    const StartSlotCase& c = GetParam();
    if (c.developer)
        qApp->setProperty("Developermode", 1);
    Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9, slotsHolding(c.occupied, c.active));
    chooseTarget(c.targetIndex);
    prompter.answers = c.answers;
    if (c.deletion)
        hw.deleteImage();
    else
        hw.writeFirmware();
    EXPECT_EQ(prompter.boxes, c.boxes);
    ASSERT_FALSE(lines().isEmpty());
    EXPECT_EQ(lines().last(), c.last) << describe(lines()).toStdString();
    if (c.slot < 0)
        EXPECT_TRUE(mantlet.calls().isEmpty()) << "nothing touched after No";
    else
        EXPECT_EQ(cardCalls(), QStringList({QString("updateFirmware(%1, %2, %3, 1, &)")
                                                .arg(c.deletion ? "null" : "&")
                                                .arg(c.slot)
                                                .arg(c.deletion ? "true" : "false")}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StartSlot,
    ::testing::Values(
        StartSlotCase{"writeYes",
                      false,
                      false,
                      0,
                      {1, 4},
                      1,
                      {},
                      {kOccupied, kSlotUpdate, startSlotBox(1, false, 4)},
                      kWritten,
                      1},
        StartSlotCase{"writeNo",
                      false,
                      false,
                      0,
                      {1, 4},
                      1,
                      {true, true, false},
                      {kOccupied, kSlotUpdate, startSlotBox(1, false, 4)},
                      kSlotUpdateAborted,
                      -1},
        StartSlotCase{"writeWithoutAnotherImage",
                      false,
                      false,
                      2,
                      {3},
                      3,
                      {true, true, false},
                      {kOccupied, kSlotUpdate, startSlotBox(3, false, 0)},
                      kSlotUpdateAborted,
                      -1},
        StartSlotCase{
            "writeAnotherSlotAsksNothingMore", false, false, 3, {1, 4}, 1, {}, {kOccupied, kSlotUpdate}, kWritten, 4},
        StartSlotCase{"factoryWriteNo",
                      false,
                      true,
                      0,
                      {2},
                      0,
                      {true, true, false},
                      {kOccupied, kFactoryUpdate, startSlotBox(0, false, 2)},
                      kUpdateAborted,
                      -1},
        StartSlotCase{
            "deleteYes", true, false, 1, {2, 8}, 2, {}, {kSlotDeletion, startSlotBox(2, true, 8)}, kDeleted, 2},
        StartSlotCase{"deleteNo",
                      true,
                      false,
                      1,
                      {2, 8},
                      2,
                      {true, false},
                      {kSlotDeletion, startSlotBox(2, true, 8)},
                      kSlotDeletionAborted,
                      -1},
        StartSlotCase{"factoryDeleteNo",
                      true,
                      true,
                      0,
                      {},
                      0,
                      {true, false},
                      {kFactoryDeletion, startSlotBox(0, true, 0)},
                      kUpdateAborted,
                      -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Presses Enter in each of Qt's message boxes as it opens, as a user hurrying through them does,
// and notes each box's text and the button Enter pressed: the box's default. A box still open long
// after its Enter (a guard against a box that Enter does not close) is closed with No, and noted.
class EnterPresser : public QObject {
public:
    EnterPresser()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(5);
    }
    QStringList texts;
    QStringList defaults; // "Yes" or "No" per box, or "none"
    bool stuck = false;

private:
    void tick()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box == nullptr || !box->isVisible())
                continue;
            if (box == pressed_) {
                if (since_.hasExpired(tvtest::guardMs(std::chrono::seconds(30)))) {
                    stuck = true;
                    box->done(QMessageBox::No);
                }
                return;
            }
            pressed_ = box;
            since_.start();
            texts.append(box->text());
            QString pressed = "none";
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->isDefault())
                    pressed = box->standardButton(button) == QMessageBox::Yes ? "Yes"
                            : box->standardButton(button) == QMessageBox::No  ? "No"
                                                                              : button->text();
            defaults.append(pressed);
            QMetaObject::invokeMethod(
                box, [box] { QTest::keyClick(box, Qt::Key_Return); }, Qt::QueuedConnection);
            return;
        }
    }

    QTimer timer_;
    QPointer<QMessageBox> pressed_;
    QElapsedTimer since_;
};

// Enter pressed through Qt's boxes: the questions of a write or delete go on by default (Yes),
// the one that guards the image the card starts from stops by default (No), so the card keeps
// it: three presses of Enter once erased it.
TEST_F(Operations, EnterThroughTheQuestionsKeepsTheImageTheCardStartsFrom)
{
    for (const bool deletion : {false, true}) {
        SCOPED_TRACE(deletion ? "delete" : "write");
        Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9, slotsHolding({1, 4}, 1));
        chooseTarget(0);
        PluginState::instance().prompter = nullptr;
        EnterPresser user;
        if (deletion)
            hw.deleteImage();
        else
            hw.writeFirmware();
        PluginState::instance().prompter = &prompter;
        EXPECT_FALSE(user.stuck);
        const Box guarded = startSlotBox(1, deletion, 4);
        EXPECT_EQ(user.texts, deletion ? QStringList({kSlotDeletion.text, guarded.text})
                                       : QStringList({kOccupied.text, kSlotUpdate.text, guarded.text}));
        EXPECT_EQ(user.defaults, deletion ? QStringList({"Yes", "No"}) : QStringList({"Yes", "Yes", "No"}));
        ASSERT_FALSE(lines().isEmpty());
        EXPECT_EQ(lines().last(), deletion ? kSlotDeletionAborted : kSlotUpdateAborted);
        EXPECT_TRUE(mantlet.calls().isEmpty()) << "the card is not touched";
    }
}

// Presses Enter in Qt's boxes as EnterPresser does, and at box `at` (counted from 0) ends the program
// by `signal` instead, as a logout, a shutdown, Ctrl+C or a closed terminal does. Notes every box
// that showed, also after the signal.
class SignalAtABox : public QObject {
public:
    SignalAtABox(int at, int signal) : at_(at), signal_(signal)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(5);
    }
    QStringList texts;

private:
    void tick()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box == nullptr || !box->isVisible() || seen_.contains(box))
                continue;
            seen_.append(box);
            texts.append(box->text());
            if (texts.size() - 1 == at_)
                ::raise(signal_);
            else if (texts.size() - 1 < at_)
                QMetaObject::invokeMethod(
                    box, [box] { QTest::keyClick(box, Qt::Key_Return); }, Qt::QueuedConnection);
            return;
        }
    }

    int at_;
    int signal_;
    QTimer timer_;
    QList<QPointer<QMessageBox>> seen_;
};

// A signal that ends the program while any of the questions of a write or delete of the slot the
// card starts from shows, Enter pressed through those before it: the question answers No, no later
// one opens, and the card is not touched. Once Qt's box answered the signal's end of its loop as
// "no button", which counted as Yes, and every later box returned at once: the slot was erased.
TEST_F(Operations, ASignalWhileTheQuestionsShowLeavesTheCardUntouched)
{
    const int endings[] = {SIGTERM, SIGINT, SIGHUP};
    for (const bool deletion : {false, true}) {
        const int questions = deletion ? 2 : 3;
        for (int at = 0; at < questions; ++at) {
            const int signal = endings[at % std::size(endings)];
            SCOPED_TRACE(QString("%1, %2 at question %3").arg(deletion ? "delete" : "write", strsignal(signal)).arg(at)
                             .toStdString());
            Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9, slotsHolding({1, 4}, 1));
            chooseTarget(0);
            PluginState::instance().prompter = nullptr;
            {
                ProgramStart::EndOnSignals ending;
                SignalAtABox user(at, signal);
                if (deletion)
                    hw.deleteImage();
                else
                    hw.writeFirmware();
                EXPECT_EQ(user.texts.size(), at + 1) << "no box opens after the signal: "
                                                     << user.texts.join(" | ").toStdString();
                EXPECT_TRUE(ending.received());
            }
            PluginState::instance().prompter = &prompter;
            ASSERT_FALSE(lines().isEmpty());
            EXPECT_EQ(lines().last(), deletion ? kSlotDeletionAborted : kSlotUpdateAborted);
            EXPECT_TRUE(mantlet.calls().isEmpty()) << "the card is not touched";
            // The signal ended every event loop of the test as it ends a program's: the next case
            // runs in a loop of its own.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
    }
}

// --- after an activation: the slot the card runs and the slot it starts from ---------------------

// The question before a write or delete of the slot whose image the card runs while it starts from
// another after `restart`.
Box runningSlotBox(int slot, int startSlot, const QString& restart, bool deletion)
{
    return {
        "ask", "Renovo",
        QString("Slot %1 holds the image the Tarvic runs now; it starts from slot %2 after %3.\n\n%4 slot %1 anyway?")
            .arg(slot)
            .arg(startSlot)
            .arg(restart, deletion ? "Delete" : "Update"),
        nullptr, true};
}

struct ActivatedCase {
    const char* name;
    Card card;
    // What the card reports after the activation of slot 2: the PMC II card its selection, the
    // USB card still the slot it runs.
    int reportedActive;
    const char* restart;
};

// The card runs and starts from slot 1; slot 2 is activated. The table then shows slot 2 as the
// one it starts from; a write or delete of slot 2 asks the start slot's question, one of slot 1
// (whose image runs until the card starts anew) says from which slot it starts then. No to either
// leaves the card untouched.
TEST_F(Operations, AfterAnActivationTheSlotItStartsFromAndTheSlotItRunsAreGuarded)
{
    const ActivatedCase cases[] = {
        {"PMC II", kPmcII, 2, "a complete shut down of the computer"},
        {"USB", kUsb, 1, "it is plugged in again"},
    };
    for (const ActivatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 1 holds the image of the card's firmware version, the one it runs.
        FirmwareSlotList slotList = slotsHolding({1, 2}, 1);
        const auto& firmware = c.card.firmware;
        slotList.images[1] = FakeCardMantlet::slot({firmware[0], firmware[1], 0, firmware[3]}, 2, 4, true);
        Hardware& hw = cardWithPage(c.card, 0x06040007, c.card.deviceType, slotList);
        FirmwareSlotList reported = slotList;
        reported.images[1].Flags = c.reportedActive == 1 ? 1 : 0;
        reported.images[2].Flags = c.reportedActive == 2 ? 1 : 0;
        mantlet.setSlots(c.card.cardId, reported);
        hw.getSlotTable().clicked(hw.getSlotTable().index(1, 0));
        hw.activateImage();
        ASSERT_EQ(lines().last(), (Line{"Tarvic", "Tarvic FW-Image activated", 1}));
        const FirmwareImageList& table = hw.getSlotTable();
        EXPECT_EQ(table.index(0, 1).data().toString(), "NO");
        EXPECT_EQ(table.index(1, 1).data().toString(), "YES") << "the slot it starts from";
        EXPECT_EQ(table.headerData(1, Qt::Vertical).toString(), "X");

        const struct {
            bool deletion;
            int slot;
            Box guard;
        } operations[] = {
            {true, 2, startSlotBox(2, true, 1)},
            {false, 2, startSlotBox(2, false, 1)},
            {true, 1, runningSlotBox(1, 2, c.restart, true)},
            {false, 1, runningSlotBox(1, 2, c.restart, false)},
        };
        for (const auto& operation : operations) {
            SCOPED_TRACE(
                QString("%1 slot %2").arg(operation.deletion ? "delete" : "write").arg(operation.slot).toStdString());
            prompter.boxes.clear();
            mantlet.clearCalls();
            chooseTarget(operation.slot - 1);
            prompter.answers = operation.deletion ? QList<bool>{true, false} : QList<bool>{true, true, false};
            if (operation.deletion)
                hw.deleteImage();
            else
                hw.writeFirmware();
            ASSERT_FALSE(prompter.boxes.isEmpty());
            EXPECT_EQ(prompter.boxes.last(), operation.guard);
            EXPECT_EQ(lines().last(), operation.deletion ? kSlotDeletionAborted : kSlotUpdateAborted);
            EXPECT_TRUE(mantlet.calls().isEmpty()) << "nothing touched after No";
        }
    }
}

// A USB card reports the slot it runs until it is plugged in again: the slot activated on it is
// the one it starts from meanwhile, also for the card object of the next hardware list, until the
// card reports that it runs that slot.
TEST_F(Operations, TheSlotActivatedOnAUsbCardCountsUntilItRunsIt)
{
    Hardware& first = cardWithPage(kUsb, 0x06040007, 14, slotsHolding({1, 2}, 1));
    first.getSlotTable().clicked(first.getSlotTable().index(1, 0));
    first.activateImage();
    const auto activated = [](Hardware& hw) {
        QStringList column;
        for (int row = 0; row < 2; ++row)
            column << hw.getSlotTable().index(row, 1).data().toString();
        return column;
    };
    EXPECT_EQ(activated(first), QStringList({"NO", "YES"}));

    Hardware& next = make(kUsb); // "Update Hardware List"
    EXPECT_EQ(activated(next), QStringList({"NO", "YES"}));

    // Plugged in again: it runs slot 2 and says so; what it says counts from then on.
    mantlet.setSlots(kUsb.cardId, slotsHolding({1, 2}, 2));
    next.update();
    EXPECT_EQ(activated(next), QStringList({"NO", "YES"}));
    mantlet.setSlots(kUsb.cardId, slotsHolding({1, 2}, 1));
    next.update();
    EXPECT_EQ(activated(next), QStringList({"YES", "NO"}));
}

// --- write, delete and activation: the slot table afterwards --------------------------------------

// What the card reads back after the operation: slot 3 holds a new image.
FirmwareSlotList afterTheOperation()
{
    FirmwareSlotList slotList = slotsHolding({1, 3});
    slotList.images[3] = FakeCardMantlet::slot({6, 4, 0, 7}, 1, 3);
    return slotList;
}

TEST_F(Operations, TheSlotTableShowsTheCardAsItIsWhenAnOperationEnds)
{
    const QList<std::pair<const char*, std::function<void(Hardware&)>>> operations = {
        {"write", [](Hardware& hw) { hw.writeFirmware(); }},
        {"delete", [](Hardware& hw) { hw.deleteImage(); }},
        {"activation", [](Hardware& hw) { hw.activateImage(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // A card whose slots did not read when its page was made: the page's table has no rows.
        Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9, FirmwareSlotList{});
        auto* view = child<QTableView>(*page, "tableView_pmc2");
        ASSERT_EQ(view->verticalHeader()->count(), 0);
        mantlet.setSlots(kPmcII.cardId, slotsHolding({1, 3}));
        hw.update();
        hw.getSlotTable().clicked(hw.getSlotTable().index(2, 0)); // slot 3
        mantlet.setSlots(kPmcII.cardId, afterTheOperation());
        QSignalSpy laidOut(&hw.getSlotTable(), &QAbstractItemModel::layoutChanged);
        mantlet.clearCalls();

        operation(hw);
        EXPECT_EQ(mantlet.count("getImageInfo"), 1) << "the card is read once more";
        EXPECT_FALSE(laidOut.isEmpty()) << "the views are told";
        EXPECT_EQ(view->verticalHeader()->count(), 8);
        const QAbstractItemModel* shown = view->model();
        EXPECT_EQ(shown->index(2, 2).data().toString(), "6.4.0.7");
        EXPECT_EQ(shown->index(2, 3).data().toString(), "1");
        EXPECT_EQ(shown->index(2, 4).data().toString(), "3");
        EXPECT_EQ(shown->headerData(2, Qt::Vertical).toString(), std::string(name) == "activation" ? "X" : "")
            << "an activation keeps the mark on the row activated, a write or delete marks the slot the card starts "
               "from";
    }
}

// --- write and delete: outcomes ------------------------------------------------------------------

TEST_F(Operations, EveryOutcomeOfTheWrapperHasItsLine)
{
    const QStringList reasons{"File not found",           "Invalid firmware file",
                              "Reset firmware failed",    "Write firmware failed",
                              "Check of firmware failed", "Could not open Tarvic",
                              "Aborted by user",          "Function not supported by the driver"};
    Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9);
    for (int outcome = 0; outcome <= 9; ++outcome) {
        SCOPED_TRACE(outcome);
        mantlet.setResult("updateFirmware", tvErrorValue(outcome));
        log->clear();
        EXPECT_EQ(hw.writeFirmware(), outcome);
        QList<Line> wanted{kBegin};
        if (outcome == 0)
            wanted.append(kWritten);
        else if (outcome <= 8)
            wanted.append({"Tarvic", "Error during Firmwareupdate - " + reasons.at(outcome - 1), 3});
        EXPECT_EQ(lines(), wanted) << describe(lines()).toStdString();

        log->clear();
        hw.deleteImage();
        wanted.clear();
        if (outcome == 0)
            wanted.append(kDeleted);
        else if (outcome <= 8)
            wanted.append({"Tarvic", "Error during Firmware slot deletion - " + reasons.at(outcome - 1), 3});
        EXPECT_EQ(lines(), wanted) << describe(lines()).toStdString();
    }
}

// A card another program holds: the outcome line says so, so the user knows what to close.
TEST_F(Operations, ACardInUseByAnotherProgramIsNamedSoWhenItDoesNotOpen)
{
    Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9);
    mantlet.setResult("updateFirmware", tvErrorValue(FirmwareOpenFailed));
    mantlet.setResult("tvbOpen", 0x2C00006E); // code 110: opened by another program
    log->clear();
    EXPECT_EQ(hw.writeFirmware(), FirmwareOpenFailed);
    EXPECT_EQ(
        lines(),
        QList<Line>(
            {kBegin, {"Tarvic", "Error during Firmwareupdate - Could not open Tarvic: in use by another program", 3}}))
        << describe(lines()).toStdString();
    log->clear();
    hw.deleteImage();
    EXPECT_EQ(
        lines(),
        QList<Line>(
            {{"Tarvic", "Error during Firmware slot deletion - Could not open Tarvic: in use by another program", 3}}))
        << describe(lines()).toStdString();

    // Another cause of a failed open adds nothing it does not know.
    mantlet.setResult("tvbOpen", 0x2C000070);
    log->clear();
    hw.writeFirmware();
    EXPECT_EQ(lines(), QList<Line>({kBegin, {"Tarvic", "Error during Firmwareupdate - Could not open Tarvic", 3}}))
        << describe(lines()).toStdString();
}

TEST_F(Operations, WritesTheCurrentImagesBytes)
{
    const QByteArray image(70000, 'q');
    qApp->setProperty("Firmwarefile", writeFile("big.fwf", FirmwareContainer()
                                                               .addImage("first", {0x06030007, 9, 2, 4, "rbf"})
                                                               .addImage(image, {0x06030008, 9, 2, 4, "rbf"})
                                                               .build()));
    Hardware& hw = make(kPmcII);
    TarvicWidget& shown = pageOf(hw);
    (void)shown;
    hw.findChild<iFirmware::FirmwareIF*>()->selectImage(1);
    EXPECT_EQ(hw.writeFirmware(), FirmwareOk);
    EXPECT_EQ(mantlet.lastImage(), image);
}

TEST_F(Operations, AnImageWithoutDataIsAnInvalidFileAndTouchesNothing)
{
    // A stored block that declares 4096 bytes and holds no zlib stream.
    qApp->setProperty("Firmwarefile", writeFile("broken.fwf", FirmwareContainer()
                                                                  .addBlock(QByteArray("\x00\x00\x10\x00not zlib", 12),
                                                                            {0x06030007, 9, 2, 4, "rbf"})
                                                                  .build()));
    Hardware& hw = make(kPmcII);
    pageOf(hw);
    QSignalSpy log(&hw, &Hardware::logMessage);
    mantlet.clearCalls();
    EXPECT_EQ(hw.writeFirmware(), FirmwareFileInvalid);
    EXPECT_EQ(linesOf(log), QList<Line>({{"Tarvic", "Error during Firmwareupdate - Invalid firmware file", 3}}));
    EXPECT_EQ(prompter.boxes, QList<Box>({kSlotUpdate})) << "the questions come first";
    EXPECT_TRUE(mantlet.calls().isEmpty());
    EXPECT_FALSE(hw.errorString().isEmpty());
}

TEST_F(Operations, ACardWithSlotsWithoutAPageIsLeftAlone)
{
    qApp->setProperty("Firmwarefile", container(0x06030007, 9));
    Hardware& hw = make(kPmcII);
    QSignalSpy log(&hw, &Hardware::logMessage);
    mantlet.clearCalls();
    EXPECT_EQ(hw.writeFirmware(), FirmwareAborted);
    hw.deleteImage();
    EXPECT_EQ(linesOf(log), QList<Line>({kSlotUpdateAborted, kSlotDeletionAborted}));
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_TRUE(mantlet.calls().isEmpty());
    EXPECT_FALSE(hw.errorString().isEmpty());

    // A page the host deleted is no page either.
    delete hw.createWidget(nullptr);
    mantlet.clearCalls();
    EXPECT_EQ(hw.writeFirmware(), FirmwareAborted);
    EXPECT_TRUE(mantlet.calls().isEmpty());
}

TEST_F(Operations, ACardWithoutSlotsNeedsNoPage)
{
    qApp->setProperty("Firmwarefile", container(0x06030007, 5));
    Hardware& hw = make(kVorudar);
    mantlet.clearCalls();
    EXPECT_EQ(hw.writeFirmware(), FirmwareOk);
    EXPECT_EQ(prompter.boxes, QList<Box>({kWholeFirmware}));
    EXPECT_EQ(prompter.boxes.first().parent, nullptr);
    EXPECT_EQ(mantlet.callTexts(kRefresh), QStringList({"updateFirmware(&, 0, false, 3, null)"}));
}

TEST_F(Operations, DeletingWithoutSlotInformationNamesTheFirmwareNeeded)
{
    struct Case {
        Card card;
        QList<Line> lines;
    };
    for (const Case& c :
         {Case{kPmcII, {{"Tarvic", "Tarvic PMC II slot deletion requires firmware version S5V2-F or later", 3}}},
          Case{kUsb, {{"Tarvic", "Tarvic USB slot deletion requires firmware version S6V2-F or later", 3}}},
          Case{kVorudar, {}}}) {
        Hardware& hw = cardWithPage(c.card, 0x06030007, c.card.deviceType, FirmwareSlotList{});
        hw.deleteImage();
        EXPECT_EQ(lines(), c.lines) << describe(lines()).toStdString();
        EXPECT_TRUE(prompter.boxes.isEmpty());
        EXPECT_TRUE(mantlet.calls().isEmpty());
    }
}

// --- activation ----------------------------------------------------------------------------------

TEST_F(Operations, ActivationWithoutSlotInformationIsSilent)
{
    Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9, FirmwareSlotList{});
    hw.activateImage();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_TRUE(mantlet.calls().isEmpty());
}

TEST_F(Operations, AnEmptySlotIsNotActivated)
{
    Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9, slotsHolding({1}));
    hw.getSlotTable().clicked(hw.getSlotTable().index(3, 0)); // slot 4, empty
    hw.activateImage();
    EXPECT_EQ(lines(), QList<Line>({{"Tarvic", "Tarvic FW-Image activation aborted", 3}}));
    EXPECT_EQ(prompter.boxes, QList<Box>({{"warning", "Renovo", "Could not activate slot, because it is empty.\n"}}));
    EXPECT_TRUE(mantlet.calls().isEmpty());
}

TEST_F(Operations, AFailedActivationShowsTheCardApisCodeAndText)
{
    Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9, slotsHolding({1, 3}));
    hw.getSlotTable().clicked(hw.getSlotTable().index(2, 0));
    mantlet.setResult("activateImage", 0x2C00006B);
    mantlet.setErrorText(0x2C00006B, "Slot not selectable.");
    hw.activateImage();
    EXPECT_EQ(lines(),
              QList<Line>({{"Tarvic", "Tarvic FW-Image Activation failed: Error 0x6b: Slot not selectable.", 3}}));
    EXPECT_EQ(prompter.boxes,
              QList<Box>({{"critical", "Renovo",
                           "An error occurred while trying to activate a firmware image.\n\nPlease refer to the "
                           "Tarvic Instructions For Use or contact the Tarvic support team.\n"}}));
    EXPECT_EQ(mantlet.callTexts(QStringList{"tvGetErrorCode", "getErrorText"} + kRefresh),
              QStringList({"activateImage(1, 3)"}));
}

TEST_F(Operations, ASuccessfulActivationTellsWhenItTakesEffect)
{
    struct Case {
        Card card;
        QList<Box> boxes;
    };
    for (const Case& c :
         {Case{kPmcII,
               {{"information", "Renovo",
                 "A Tarvic FW-Image was activated.\n\nChanges will take effect after a complete shut down of the "
                 "computer (A restart is NOT sufficient!)."}}},
          Case{kUsb,
               {{"information", "Renovo",
                 "A Tarvic FW-Image was activated.\n\nChanges will take effect after "
                 "reinserting the Tarvic."}}},
          Case{kVorudar, {}}}) {
        prompter.boxes.clear();
        // A card without slots never has slot information; one given here stands for a card that
        // reported some.
        Hardware& hw = cardWithPage(c.card, 0x06030007, c.card.deviceType, slotsHolding({1}));
        if (c.card.deviceType == 5)
            hw.getSlotTable().setImageInfo(slotsHolding({1}));
        hw.activateImage();
        EXPECT_EQ(lines(), QList<Line>({{"Tarvic", "Tarvic FW-Image activated", 1}}));
        EXPECT_EQ(prompter.boxes, c.boxes);
        EXPECT_EQ(mantlet.callTexts(kRefresh), QStringList({QString("activateImage(%1, 1)").arg(c.card.cardId)}));
    }
}

// --- user card id ---------------------------------------------------------------------------------

struct UserIdCase {
    const char* name;
    uint32_t major; // of library or firmware, as named
    bool libraryMajor;
    const char* entry;
    tvErrorValue open;
    tvErrorValue set;
    QStringList calls;
    QList<Line> lines;
    bool pageRefreshed;
};

class UserCardId : public Operations, public ::testing::WithParamInterface<UserIdCase> {};

TEST_P(UserCardId, IsWrittenAndShown)
{
    const UserIdCase& c = GetParam();
    Card card = kPmcII;
    (c.libraryMajor ? card.library : card.firmware)[0] = c.major;
    Hardware& hw = cardWithPage(card, 0x06030007, 9);
    auto* entry = child<QLineEdit>(*page, "lineEdit_UserCardID");
    entry->setText(c.entry);
    if (c.open != 0)
        mantlet.queueResults("tvbOpen", {c.open});
    mantlet.setResult("tvbSetUserDefinedCardId", c.set);
    hw.setUserCardID();
    // Handles are numbered over the test's whole life: only whether they match is compared.
    QStringList calls = mantlet.callTexts({"getInfo", "getImageInfo", "tvGetErrorCode", "getErrorText"});
    calls.replaceInStrings(QRegularExpression("\\bh\\d+"), "h");
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(lines(), c.lines) << describe(lines()).toStdString();
    if (c.pageRefreshed) {
        EXPECT_EQ(child<QLabel>(*page, "label_UserCardID")->text(), QString(c.entry).toLower());
    }
}

const QStringList kSetAndClose{"tvbOpen(&, 1)", "tvbSetUserDefinedCardId(h, 2748)", "tvbClose(h)"};

INSTANTIATE_TEST_SUITE_P(
    Cases, UserCardId,
    ::testing::Values(
        UserIdCase{"success",
                   6,
                   true,
                   "ABC",
                   0,
                   0,
                   kSetAndClose + QStringList({"tvbOpen(&, 1)", "tvbClose(h)"}),
                   {{"Tarvic", "Setting User Card ID successful", 1}},
                   true},
        UserIdCase{"version50Passes",
                   5,
                   false,
                   "abc",
                   0,
                   0,
                   kSetAndClose + QStringList({"tvbOpen(&, 1)", "tvbClose(h)"}),
                   {{"Tarvic", "Setting User Card ID successful", 1}},
                   true},
        UserIdCase{"library4",
                   4,
                   true,
                   "abc",
                   0,
                   0,
                   {},
                   {{"Tarvic", "Setting the User Card ID requires at least driver and firmware S5V1-F", 3}},
                   false},
        UserIdCase{"firmware4",
                   4,
                   false,
                   "abc",
                   0,
                   0,
                   {},
                   {{"Tarvic", "Setting the User Card ID requires at least driver and firmware S5V1-F", 3}},
                   false},
        UserIdCase{"emptyEntry", 6, true, "", 0, 0, {}, {{"Tarvic", "Invalid User Card ID", 3}}, false},
        UserIdCase{"alreadyOpen",
                   6,
                   true,
                   "abc",
                   0x2C00006E,
                   0,
                   {"tvbOpen(&, 1)"},
                   {{"Tarvic", "Error while setting User Card ID - Card already opened", 3}},
                   false},
        UserIdCase{"openFails",
                   6,
                   true,
                   "abc",
                   0x2C00006F,
                   0,
                   {"tvbOpen(&, 1)"},
                   {{"Tarvic", "Error while setting User Card ID", 3}},
                   false},
        UserIdCase{"setFails",
                   6,
                   true,
                   "abc",
                   0,
                   0x2C000063,
                   kSetAndClose,
                   {{"Tarvic", "Error while setting User Card ID, error code: 99. text of 0x2c000063", 3}},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Operations, AFailedWriteOfTheUserCardIdClosesBeforeReadingTheText)
{
    Hardware& hw = cardWithPage(kPmcII, 0x06030007, 9);
    child<QLineEdit>(*page, "lineEdit_UserCardID")->setText("1");
    mantlet.setResult("tvbSetUserDefinedCardId", 0x2C000063);
    hw.setUserCardID();
    EXPECT_EQ(mantlet.callNames(),
              QStringList({"tvbOpen", "tvbSetUserDefinedCardId", "tvGetErrorCode", "tvbClose", "getErrorText"}));
}

TEST_F(Operations, WithoutAPageNoUserCardIdIsRead)
{
    Hardware& hw = make(kPmcII);
    QSignalSpy log(&hw, &Hardware::logMessage);
    mantlet.clearCalls();
    hw.setUserCardID();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(mantlet.calls().isEmpty());
    EXPECT_FALSE(hw.errorString().isEmpty());
}

} // namespace
