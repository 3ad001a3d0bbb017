#include "interfaces/HandOver.h"
#include "plugins/vantrixhw/tests/HardwareTest.h"
#include "testsupport/TestTime.h"

#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

// The card's state as the analyser's tree shows it: the information text, the status picture and
// the log lines of the version check.
namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

bool IsIcon(const QPixmap& shown, const char* resource)
{
    return !shown.isNull() && shown.toImage() == QPixmap(resource).toImage();
}

// One operation of the wrapper held in the caller's thread until released, as a card library that
// waits on a driver host slow to answer; released at the latest when the test ends, or after a
// deadline far longer than a test takes, which shows that the code under test waited for it. The
// held thread may still be leaving the wait after this object is gone, so what it waits on is
// shared with it.
class HeldCall {
public:
    HeldCall(FakeMantlet& fake, const QString& operation,
             std::chrono::milliseconds deadline = tvtest::guard(std::chrono::seconds(60)))
        : fake_(fake), operation_(operation)
    {
        fake_.setHook(operation_, [state = state_, deadline] {
            std::unique_lock lock(state->mutex);
            state->called = true;
            state->changed.notify_all();
            if (!state->changed.wait_for(lock, deadline, [&] { return state->released; }))
                state->deadlinePassed = true;
        });
    }
    ~HeldCall() { release(); }
    bool waitUntilCalled()
    {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, tvtest::guard(std::chrono::seconds(30)),
                                        [this] { return state_->called; });
    }
    void release()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
            state_->changed.notify_all();
        }
        fake_.setHook(operation_, {});
    }
    // Whether a call was held until the deadline: nothing released it in time.
    bool deadlinePassed() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->deadlinePassed;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool called = false, released = false, deadlinePassed = false;
    };
    FakeMantlet& fake_;
    const QString operation_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

class Status : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        Make();
        hardware->setStatusClock([this] { return now; });
    }
    // What the tree shows once the check a paint started has answered: a paint starts it, and the
    // next paint after its answer shows the picture it found.
    QPixmap Checked()
    {
        hardware->getStatusIcon();
        hardware->waitForStatus();
        return hardware->getStatusIcon();
    }
    // The pre-start meets the card held by `check` ("Connection already opened."), which its first
    // open lets go: it takes the card at its second open, with nothing logged.
    void ExpectTheOpenTriesAgainOnceReleased(HeldCall& check)
    {
        fake.queueResults("tvbOpen", {0x2C00006E});
        fake.setHook("tvbOpen", [&] { check.release(); });
        hardware->monitoringPreStart();
        EXPECT_NE(hardware->getHandle(), nullptr);
        EXPECT_EQ(fake.count("tvbOpen"), 2);
        EXPECT_TRUE(logs.isEmpty()) << logs.value(0).message.toStdString();
    }
    qint64 now = 0;
    // The pause a paint leaves after a check before it starts the next one.
    static constexpr qint64 kPause = 5000;
};

struct VersionCase {
    const char* name;
    tvErrorValue check;
    const char* statusLine;
    bool ok;
    bool logged;
};

class VersionCheck : public Status, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, GivesTheStatusLinePictureAndLogLine)
{
    const VersionCase& c = GetParam();
    fake.setResult("checkVersionByCardId", c.check);

    const QPixmap icon = Checked();

    EXPECT_TRUE(IsIcon(icon, c.ok ? ":/icon_state/OK.png" : ":/icon_state/Critical.png"));
    EXPECT_EQ(hardware->getInfo(), QString(c.statusLine) + Card().toText());
    QStringList calls{QString("getInfoByIdentifier(&, \"%1\")").arg(Identifier()), "checkVersionByCardId(5)",
                      QString("tvGetErrorCode(%1)").arg(c.check)};
    QList<LogLine> expectedLogs;
    if (c.logged) {
        calls.append(QString("getErrorText(%1)").arg(c.check));
        expectedLogs.append(
            {Identifier(), QString("Unhandled Hardware Error 0x%1 : text of 0x%1").arg(c.check, 0, 16), 3});
    }
    EXPECT_EQ(fake.callTexts(), calls);
    EXPECT_EQ(logs, expectedLogs);
}

INSTANTIATE_TEST_SUITE_P(Codes, VersionCheck,
                         ::testing::Values(VersionCase{"fits", 0, "", true, false},
                                           VersionCase{"firmwareTooOld", 0x2C00007E,
                                                       "Firmeware/Driver version missmatch. An update is required!\n",
                                                       false, false},
                                           VersionCase{"needsUsb2", 0x2C000094, "Usb 2.0 required!\n", false, false},
                                           VersionCase{"other", 0x2C000065, "Unknown hardware error!\n", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Status, WhileMeasuringTheCheckRunsOnTheOpenHandle)
{
    hardware->monitoringPreStart();
    fake.clearCalls();
    fake.setResult("tvbCheckVersion", 0x2C00007E);
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/Critical.png"));
    EXPECT_EQ(fake.callNames(), QStringList({"getInfoByIdentifier", "tvbCheckVersion", "tvGetErrorCode"}));
    EXPECT_EQ(fake.calls()[1].args, QStringList({"h1"}));
    hardware->monitoringPostStop();
}

TEST_F(Status, AnUnknownErrorGoesAsSoonAsTheCheckPassesAgain)
{
    fake.setResult("checkVersionByCardId", 0x2C000065);
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/Critical.png"));
    EXPECT_TRUE(hardware->getInfo().startsWith("Unknown hardware error!\n"));

    fake.setResult("checkVersionByCardId", 0);
    now += kPause;
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/OK.png"));
    EXPECT_EQ(hardware->getInfo(), Card().toText());
}

// An unexpected answer of the version check is logged when the card's answer changes to it, not at
// every check that meets it again: a window that is painted often fills no log with it.
TEST_F(Status, AnUnexpectedAnswerIsLoggedWhenItChanges)
{
    const tvErrorValue answers[] = {0x2C000065, 0x2C000065, 0x2C000065, 0, 0x2C000065, 0x2C00006E, 0x2C00006E};
    QStringList told;
    for (const tvErrorValue answer : answers) {
        fake.setResult("checkVersionByCardId", answer);
        Checked();
        now += kPause;
    }
    for (const LogLine& line : std::as_const(logs))
        told.append(line.message.section(' ', 0, 3));
    EXPECT_EQ(told, QStringList({"Unhandled Hardware Error 0x2c000065", "Unhandled Hardware Error 0x2c000065",
                                 "Unhandled Hardware Error 0x2c00006e"}));
    EXPECT_TRUE(hardware->getInfo().startsWith("Unknown hardware error!\n"));
}

TEST_F(Status, AnAbsentCardIsNotFoundAndNotChecked)
{
    TarvicInfo absent;
    absent.setIdentifier(Identifier().replace("123456", "777777"));
    Make(absent);
    hardware->setStatusClock([this] { return now; });
    QSignalSpy infos(hardware.get(), SIGNAL(newInfo(QString)));

    EXPECT_FALSE(hardware->updateInfo());
    EXPECT_TRUE(IsIcon(hardware->getStatusIcon(), ":/icon_state/Critical.png")) << "before any check";
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/Critical.png"));
    EXPECT_TRUE(hardware->getInfo().startsWith("Hardware not found\n\n"));
    EXPECT_EQ(fake.count("checkVersionByCardId"), 0);
    EXPECT_EQ(infos.count(), 0);

    // Its card cannot be opened: the measurement logs that and starts nothing.
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    EXPECT_EQ(fake.count("tvbReceive"), 0);
    EXPECT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs.first().message.startsWith("could not open Hardware 0x2c00006f : "));
    hardware->monitoringStop();
    hardware->monitoringPostStop();

    // Once the card is there, the next update finds it.
    const TarvicInfo present = FakeMantlet::card(9, 9, 777777, 1, 1);
    fake.setCards({{kCardId, Card()}, {9, present}});
    EXPECT_TRUE(hardware->updateInfo());
    ASSERT_EQ(infos.count(), 1);
    EXPECT_EQ(infos.first().first().toString(), present.toText());
}

// A card that was absent when the object was made, and comes later (plugged in, or its driver host
// back), is checked as the card found: by the id it is found with, not the one it lacked.
TEST_F(Status, ACardThatComesIsCheckedByTheIdItIsFoundWith)
{
    TarvicInfo absent;
    absent.setIdentifier(Identifier().replace("123456", "777777"));
    Make(absent);
    hardware->setStatusClock([this] { return now; });
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/Critical.png"));

    fake.setCards({{kCardId, Card()}, {9, FakeMantlet::card(9, 9, 777777, 1, 1)}});
    fake.clearCalls();
    now += kPause;
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/OK.png"));
    QStringList checked;
    for (const auto& call : fake.calls())
        if (call.name == "checkVersionByCardId")
            checked += call.args;
    EXPECT_FALSE(checked.isEmpty());
    EXPECT_EQ(checked.filter(QRegularExpression("^(?!9$)")), QStringList()) << "card ids checked";
    EXPECT_EQ(hardware->getInfo(), FakeMantlet::card(9, 9, 777777, 1, 1).toText());
    EXPECT_TRUE(logs.isEmpty());
}

TEST_F(Status, ACardOpenElsewhereIsNotFoundUnlessThisObjectHoldsIt)
{
    fake.setCards({{kCardId, FakeMantlet::card(kCardId, 9, 123456, 1, 1, true)}});
    EXPECT_FALSE(hardware->updateInfo());
    EXPECT_TRUE(hardware->getInfo().startsWith("Hardware not found\n\n"));

    hardware->monitoringPreStart();
    EXPECT_TRUE(hardware->updateInfo());
    hardware->monitoringPostStop();
}

// A window that is painted all the time, a mouse moving over the tree, checks a card once every few
// seconds at the most, counted from the end of the check before; and nothing but a paint starts one.
TEST_F(Status, PaintsBetweenChecksGetTheLastPicture)
{
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 0) << "no check before the first paint";
    Checked();
    ASSERT_EQ(fake.count("getInfoByIdentifier"), 1);

    fake.setResult("checkVersionByCardId", 0x2C000065);
    while (now + 250 < kPause) {
        now += 250;
        EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/OK.png"));
    }
    now = kPause - 1;
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/OK.png"));
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 1);
    now += 1;
    EXPECT_TRUE(IsIcon(Checked(), ":/icon_state/Critical.png"));
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 2);

    // A check that takes longer than the pause is not followed by the next one at once.
    {
        HeldCall lookUp(fake, "getInfoByIdentifier");
        now += kPause;
        hardware->getStatusIcon();
        ASSERT_TRUE(lookUp.waitUntilCalled());
        now += 3 * kPause;
    }
    hardware->waitForStatus();
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 3);
    now += kPause - 1;
    hardware->getStatusIcon();
    hardware->waitForStatus();
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 3);
}

// A check slower than the pause answers through this object's event loop a moment after it has
// ended: a paint that comes first (the tree painting another row, say) gets the last picture and
// starts no check, which would throw the answer away unseen and follow the slow check at once.
TEST_F(Status, APaintBeforeASlowChecksAnswerIsTakenStartsNoCheck)
{
    // At the hand-over of the check's answer to this thread, a paint before the answer is taken.
    class PaintFirst : public QObject {
    public:
        explicit PaintFirst(Hardware& hardware) : hardware_(hardware) {}
        QPixmap shown;

    protected:
        bool eventFilter(QObject*, QEvent*) override
        {
            if (shown.isNull())
                shown = hardware_.getStatusIcon();
            return false;
        }

    private:
        Hardware& hardware_;
    };
    QList<HandOverQueue*> queues;
    for (QObject* child : hardware->children())
        if (auto* queue = dynamic_cast<HandOverQueue*>(child))
            queues.append(queue);
    ASSERT_EQ(queues.size(), 1) << "the hand-over of the check's answers";
    fake.setResult("checkVersionByCardId", 0x2C000065);
    PaintFirst paint(*hardware);
    {
        HeldCall lookUp(fake, "getInfoByIdentifier");
        hardware->getStatusIcon();
        ASSERT_TRUE(lookUp.waitUntilCalled());
        now += 2 * kPause;
        queues.first()->installEventFilter(&paint);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logs.isEmpty(); }, kWaitMs)) << "the answer applied";
    queues.first()->removeEventFilter(&paint);
    EXPECT_TRUE(IsIcon(paint.shown, ":/icon_state/OK.png")) << "the last picture";
    hardware->waitForStatus();
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 1) << "no check started before the answer was taken";
    EXPECT_TRUE(IsIcon(hardware->getStatusIcon(), ":/icon_state/Critical.png")) << "the answer's picture";
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 1) << "the next check waits for the pause after the answer";
    EXPECT_EQ(logs.size(), 1);
}

TEST_F(Status, AnUpdateAMoveOrAStageMakesTheNextPaintCheck)
{
    const std::vector<std::pair<const char*, std::function<void()>>> events{
        {"updateInfo", [this] { hardware->updateInfo(); }},
        {"setHardware", [this] { hardware->setHardware(Identifier()); }},
        {"monitoringPreStart", [this] { hardware->monitoringPreStart(); }},
        {"monitoringStart", [this] { hardware->monitoringStart(true); }},
        {"monitoringStop", [this] { hardware->monitoringStop(); }},
        {"monitoringPostStop", [this] { hardware->monitoringPostStop(); }},
    };
    Checked();
    for (const auto& [name, event] : events) {
        event();
        const int before = fake.count("tvGetErrorCode");
        Checked();
        EXPECT_EQ(fake.count("tvGetErrorCode"), before + 1) << name;
        Checked();
        EXPECT_EQ(fake.count("tvGetErrorCode"), before + 1) << name;
    }
}

// The card library may wait long on the driver host (one started anew after a crash) or not
// answer at all for a while: a paint never waits on it, and what the check finds is told in this
// object's thread once it answers, never from within the paint.
TEST_F(Status, APaintNeverWaitsOnTheCardLibrary)
{
    fake.setResult("checkVersionByCardId", 0x2C000065);
    QSignalSpy infos(hardware.get(), SIGNAL(newInfo(QString)));
    {
        HeldCall lookUp(fake, "getInfoByIdentifier");
        EXPECT_TRUE(IsIcon(hardware->getStatusIcon(), ":/icon_state/OK.png"));
        ASSERT_TRUE(lookUp.waitUntilCalled());
        now += 5000;
        EXPECT_TRUE(IsIcon(hardware->getStatusIcon(), ":/icon_state/OK.png")) << "the last picture, at once";
        EXPECT_EQ(fake.count("getInfoByIdentifier"), 0) << "one check at a time";
        EXPECT_TRUE(logs.isEmpty());
        EXPECT_EQ(infos.count(), 0);
    }
    // The answer comes as an event of this object's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logs.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(IsIcon(hardware->getStatusIcon(), ":/icon_state/Critical.png"));
    EXPECT_EQ(infos.count(), 1);
    EXPECT_EQ(logs.size(), 1);
    hardware->waitForStatus();
}

// A check still running when the card is opened or closed, moved or updated, or a stage comes,
// answers for a state that has passed: its answer is dropped, and the next paint checks again.
TEST_F(Status, TheAnswerOfAPassedStateIsDropped)
{
    fake.setResult("checkVersionByCardId", 0x2C000065);
    {
        HeldCall versionCheck(fake, "checkVersionByCardId");
        hardware->getStatusIcon();
        ASSERT_TRUE(versionCheck.waitUntilCalled());
        hardware->monitoringStop();
    }
    hardware->waitForStatus();
    EXPECT_TRUE(IsIcon(hardware->getStatusIcon(), ":/icon_state/OK.png"));
    EXPECT_TRUE(std::none_of(logs.begin(), logs.end(), [](const LogLine& line) { return line.type == 3; }));

    hardware->waitForStatus();
    EXPECT_TRUE(IsIcon(hardware->getStatusIcon(), ":/icon_state/Critical.png")) << "checked again";
}

// A check that waits on the card library (a driver host slow to answer) holds up neither a stage
// nor the object's end: Start All, Stop All and the quit are served at once, and the check's late
// answer is dropped. At the program's quit what still waits on the driver host is cut short, as
// the host's end would, and every check has ended before the card library may go.
TEST_F(Status, AStalledCheckHoldsUpNoStageAndNoQuit)
{
    HeldCall lookUp(fake, "getInfoByIdentifier");
    // The card library's cut answers every call that waits on the driver host.
    fake.setHook("tvbEndDriverWaits", [&] { lookUp.release(); });
    hardware->getStatusIcon();
    ASSERT_TRUE(lookUp.waitUntilCalled());

    RunAllStages();
    hardware->monitoringPreStart();
    EXPECT_NE(hardware->getHandle(), nullptr);
    hardware->monitoringPostStop();
    EXPECT_FALSE(lookUp.deadlinePassed()) << "a stage waited for the check";
    EXPECT_EQ(fake.count("tvbEndDriverWaits"), 0) << "no cut while the program runs";

    hardware.reset();
    EXPECT_FALSE(lookUp.deadlinePassed()) << "the object's end waited for the check";
    StatusCheck::endAll();
    EXPECT_EQ(fake.count("tvbEndDriverWaits"), 1);
    EXPECT_FALSE(lookUp.deadlinePassed()) << "the quit waited for the check instead of cutting it short";
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 1);
    StatusCheck::endAll();
    EXPECT_EQ(fake.count("tvbEndDriverWaits"), 1) << "nothing left to cut";
}

// The card's own status check holds the card for a moment (its version check opens and closes it):
// an open in that moment tries again once the check lets the card go, so Start All does not fail.
TEST_F(Status, AnOpenThatMeetsTheCardHeldByItsOwnCheckTriesAgain)
{
    HeldCall versionCheck(fake, "checkVersionByCardId");
    hardware->getStatusIcon();
    ASSERT_TRUE(versionCheck.waitUntilCalled());
    ExpectTheOpenTriesAgainOnceReleased(versionCheck);
    hardware->monitoringPostStop();

    // Held by another program, the card is not asked twice.
    fake.setHook("tvbOpen", {});
    fake.clearCalls();
    fake.queueResults("tvbOpen", {0x2C00006E});
    hardware->monitoringPreStart();
    EXPECT_EQ(hardware->getHandle(), nullptr);
    EXPECT_EQ(fake.count("tvbOpen"), 1);
    hardware->monitoringPostStop();
}

// A check whose object has gone opens no card for the answer nobody wants: another object of the
// card, made meanwhile (the analyser gives a card's item back and takes the card again), would meet
// the card held by a check that is not its own and fail its open with "Connection already opened.".
// Here the check's look-up lasts until its object has gone, as a card library busy elsewhere makes it.
TEST_F(Status, ACheckWhoseObjectHasGoneOpensNoCard)
{
    {
        HeldCall lookUp(fake, "getInfoByIdentifier");
        hardware->getStatusIcon();
        ASSERT_TRUE(lookUp.waitUntilCalled());
        hardware.reset();
    }
    StatusCheck::endAll(); // every check has ended, the abandoned one too
    EXPECT_EQ(fake.count("getInfoByIdentifier"), 1);
    EXPECT_EQ(fake.count("checkVersionByCardId"), 0) << "the card was opened for a check whose object had gone";
}

// A check already between its open and its close of the card when its object goes holds the card
// to the end of its version check; another object of the card, made in that moment, meets the card
// held by a check that is not its own. Its open tries again once that check lets the card go, as an
// open does for its own object's check.
TEST_F(Status, AnOpenThatMeetsTheCardHeldByTheCheckOfAnObjectGoneTriesAgain)
{
    HeldCall versionCheck(fake, "checkVersionByCardId");
    hardware->getStatusIcon();
    ASSERT_TRUE(versionCheck.waitUntilCalled());
    hardware.reset(); // its check holds the card still
    Make();
    ExpectTheOpenTriesAgainOnceReleased(versionCheck);
    EXPECT_FALSE(versionCheck.deadlinePassed());
    hardware->monitoringPostStop();
}

TEST_F(Status, FixedAnswers)
{
    EXPECT_EQ(hardware->getReserved(), 0u);
    EXPECT_EQ(hardware->getType(), "type");
    EXPECT_EQ(hardware->getName(), Identifier());
    EXPECT_EQ(hardware->getFactory(), PluginFactory::instance());
}

TEST_F(Status, TheConfigurationWidgetIsMadeOnce)
{
    QWidget dock;
    QWidget* widget = hardware->getConfigWidget(&dock);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parent(), &dock);
    EXPECT_EQ(hardware->getConfigWidget(nullptr), widget);
}

} // namespace
