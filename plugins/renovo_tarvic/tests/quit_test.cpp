// The update program ended by a signal (a logout, a shutdown, Ctrl+C, a closed terminal) on the
// simulated PMC II card, reached through the driver-host daemon as a user's program reaches it.
// Each round runs the program in a process of its own (renovo_quit_probe): while a question before
// a write or deletion of the slot the card starts from shows, the signal ends the program with the
// card untouched; while a write or deletion runs, the program lets it finish, says so, and ends
// then; a second signal does not cut it short. A shutdown signals the driver-host daemon with the
// program, and the daemon serves the write to its end.
#include "apps/renovo/tests/RenovoTestSupport.h"
#include "cardapi/api/tvBase.h"
#include "devicehost/tests/ProcessEnds.h"
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/firmware/codec/ImageBlock.h"
#include "testsupport/TestTime.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>

namespace {

constexpr uint32_t kPmcII = 9;
constexpr uint32_t kOpenForReconfiguration = 0x20000000;
constexpr int kBlockBytes = 64;
// The simulated PMC II card starts from slot 1, which holds 6.3.0.1; slot 2 is empty.
constexpr int kStartSlot = 1;
constexpr int kEmptySlot = 2;
const QString kStartImage = QStringLiteral("6.3.0.1");
// An erased slot's record: the update part is not read.
const QString kErased = QStringLiteral("255.255.0.255");

const QString kContainer = QStringLiteral(TV_DEMO_FIRMWARE_DIR "/Tarvic_PMCII_demo.fwf");

// The demo container's image, as a write leaves it in the slot.
QByteArray demoImage()
{
    QFile file(kContainer);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    FirmwareContainer container;
    if (container.read(file.readAll()) != FirmwareContainer::Ok || container.images().isEmpty())
        return {};
    return ImageBlock::unpack(container.images().first().block);
}

// The PMC II card through the card API, opened only while it is looked at.
class Card {
public:
    Card()
    {
        tvCardInfo* list = nullptr;
        if (tvbGetEnumTarvicsV3(&list, 1) != 0)
            return;
        for (const tvCardInfo* c = list; c != nullptr && c->CardType != 0; c = c->Next)
            if (c->CardType == kPmcII && cardId_ == 0)
                cardId_ = c->CardId;
        tvFreeMemory(tvMemoryCardInfoList, list);
    }
    bool found() const { return cardId_ != 0; }

    // The version the slot's record states, "A.B.C.D"; empty when it cannot be read.
    QString version(int slot) const
    {
        tvHandle handle = nullptr;
        if (tvbOpenInternal(&handle, cardId_, kOpenForReconfiguration) != 0)
            return {};
        tvFWImageInfo info{};
        const tvErrorValue read = tvbFWGetImageInfo(handle, uint32_t(slot), &info);
        tvbClose(handle);
        if (read != 0)
            return {};
        return QStringLiteral("%1.%2.%3.%4").arg(info.Version[0]).arg(info.Version[1]).arg(info.Version[2]).arg(
            info.Version[3]);
    }
    // How many of the image's blocks the slot holds as the image has them.
    int blocksMatching(int slot, const QByteArray& image) const
    {
        tvHandle handle = nullptr;
        if (tvbOpenInternal(&handle, cardId_, kOpenForReconfiguration) != 0)
            return -1;
        int matching = 0;
        for (qsizetype at = 0; at < image.size(); at += kBlockBytes) {
            uint8_t block[kBlockBytes];
            if (tvbReconfigureReadV3(handle, uint32_t(at), block, uint32_t(slot)) != 0)
                break;
            const qsizetype bytes = std::min<qsizetype>(kBlockBytes, image.size() - at);
            matching += std::memcmp(block, image.constData() + at, size_t(bytes)) == 0 ? 1 : 0;
        }
        tvbClose(handle);
        return matching;
    }

private:
    uint32_t cardId_ = 0;
};

struct Round {
    QString action; // "update" or "delete"
    int slot;
    int signal;
    QString when; // "question", "idle", "erase", "write" or "shutdown"
};

std::string nameOf(const Round& round)
{
    return (round.action + " slot " + QString::number(round.slot) + ", " + strsignal(round.signal) + " at the "
            + round.when)
        .toStdString();
}

// Runs the program for one round in the test's own folders: its "key=value" lines, and what it
// wrote on standard error.
renovotest::ProbeRun runRound(const Round& round)
{
    return renovotest::runProbe(QStringLiteral(TV_QUIT_PROBE),
                                {QStringLiteral(TV_PLUGIN_FOLDER), kContainer, round.action,
                                 QString::number(round.slot), QString::number(round.signal), round.when},
                                qEnvironmentVariable("XDG_CONFIG_HOME"));
}

class Quit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qEnvironmentVariable("TVK310_BACKEND"), "daemon");
        ASSERT_TRUE(card.found());
    }

    Card card;
};

// A signal while a question before a write or deletion of the slot the card starts from shows: the
// question answers No, no later one opens, the card keeps the image, and the program ends as a
// quit does. Once every box answered an ending signal as Yes: the slot was erased.
TEST_F(Quit, ASignalWhileTheProgramAsksLeavesTheImageTheCardStartsFrom)
{
    ASSERT_EQ(card.version(kStartSlot).toStdString(), kStartImage.toStdString());
    const Round rounds[] = {
        {"delete", kStartSlot, SIGTERM, "question"},
        {"update", kStartSlot, SIGINT, "question"},
        {"delete", kStartSlot, SIGHUP, "question"},
        {"update", kStartSlot, SIGTERM, "question"},
        // The question answered No, the signal then: an idle program.
        {"delete", kStartSlot, SIGTERM, "idle"},
    };
    int kept = 0, asked = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(nameOf(round));
        const renovotest::ProbeRun run = runRound(round);
        ASSERT_TRUE(run.finished) << run.errors.toStdString();
        EXPECT_EQ(run.values.value("timedOut").toStdString(), "0");
        EXPECT_EQ(run.values.value("exit").toStdString(), "0");
        EXPECT_FALSE(run.values.value("first").isEmpty()) << "a question showed";
        std::printf("%s: ended %s ms after the signal\n", nameOf(round).c_str(),
                    qPrintable(run.values.value("endedMs")));
        EXPECT_EQ(run.values.value("after").toStdString(), "") << "no box opens after the signal";
        const QString messages = run.values.value("messages");
        EXPECT_TRUE(messages.contains(round.action == "delete" ? "Firmware slot deletion aborted"
                                                               : "Firmware slot update aborted"))
            << messages.toStdString();
        EXPECT_FALSE(messages.contains("Begin to write firmware")) << messages.toStdString();
        const QString version = card.version(kStartSlot);
        EXPECT_EQ(version.toStdString(), kStartImage.toStdString());
        if (round.when == "question") {
            ++asked;
            kept += version == kStartImage ? 1 : 0;
        }
    }
    std::printf("a signal at the question: the start image kept in %d of %d rounds\n", kept, asked);
}

// A signal while a write or deletion runs: it runs to its end (a second signal does not cut it),
// the log view and standard error say so, the progress dialog closes by itself, and the program
// ends as a quit does. The slot then holds what the operation without a signal leaves.
TEST_F(Quit, AWriteOrDeletionThatRunsFinishesBeforeTheProgramEnds)
{
    const QByteArray image = demoImage();
    ASSERT_FALSE(image.isEmpty());
    const int blocks = int((image.size() + kBlockBytes - 1) / kBlockBytes);
    const struct {
        Round round;
        const char* outcome;
        const char* running;
        int matching; // blocks of the image the slot holds afterwards
        QString version;
    } cases[] = {
        {{"update", kEmptySlot, SIGTERM, "erase"}, "Firmwareupdate successful", "the firmware update of slot 2",
         blocks, "6.4.0.2"},
        {{"delete", kEmptySlot, SIGINT, "erase"}, "Firmware slot deletion successful",
         "the firmware deletion of slot 2", -1, kErased},
        {{"update", kEmptySlot, SIGHUP, "write"}, "Firmwareupdate successful", "the firmware update of slot 2", blocks,
         "6.4.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.round));
        const renovotest::ProbeRun run = runRound(c.round);
        ASSERT_TRUE(run.finished) << run.errors.toStdString();
        EXPECT_EQ(run.values.value("timedOut").toStdString(), "0");
        EXPECT_EQ(run.values.value("exit").toStdString(), "0");
        EXPECT_EQ(run.values.value("progressShown").toStdString(), "1") << "nobody pressed its Ok: it closed by itself";
        EXPECT_EQ(run.values.value("after").toStdString(), "") << "no box opens after the signal";
        const QString notice = QStringLiteral("The program ends once %1 has finished.").arg(
            QString::fromLatin1(c.running));
        const QString messages = run.values.value("messages");
        EXPECT_TRUE(messages.contains(notice)) << messages.toStdString();
        EXPECT_TRUE(messages.contains(QString::fromLatin1(c.outcome))) << messages.toStdString();
        EXPECT_TRUE(run.errors.contains(notice)) << run.errors.toStdString();
        std::printf("%s: ended %s ms after the signal\n", nameOf(c.round).c_str(),
                    qPrintable(run.values.value("endedMs")));
        EXPECT_EQ(card.version(kEmptySlot).toStdString(), c.version.toStdString());
        if (c.matching >= 0) {
            const int matching = card.blocksMatching(kEmptySlot, image);
            EXPECT_EQ(matching, c.matching);
            std::printf("%s: %d of %d blocks of the image in slot %d\n", nameOf(c.round).c_str(), matching, blocks,
                        kEmptySlot);
        }
    }
    EXPECT_EQ(card.version(kStartSlot).toStdString(), kStartImage.toStdString())
        << "the image the card starts from stays";
}

using devicehost::daemon::test::endsWithin;

// A shutdown or a logout: the signal reaches the program and the driver-host daemon at once, 5 s
// into the update of slot 2, while the slot's erase runs. The program lets its write finish, and
// the daemon serves it to its end before it ends: the slot then holds the whole image, as a write
// without a signal leaves it, where a daemon that ended at once left the slot erased.
TEST_F(Quit, AShutdownDuringAWriteLeavesTheWholeImageInTheSlot)
{
    const QByteArray image = demoImage();
    ASSERT_FALSE(image.isEmpty());
    const int blocks = int((image.size() + kBlockBytes - 1) / kBlockBytes);
    const Round round{"update", kEmptySlot, SIGTERM, "shutdown"};
    const renovotest::ProbeRun run = runRound(round);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.values.value("timedOut").toStdString(), "0");
    EXPECT_EQ(run.values.value("exit").toStdString(), "0");
    const pid_t daemon = pid_t(run.values.value("daemon").toInt());
    ASSERT_GT(daemon, 0) << "the daemon was signalled with the program";
    // The program ended once the write had ended: the daemon has only its own end left.
    EXPECT_TRUE(endsWithin(daemon, tvtest::guard(std::chrono::seconds(30)))) << "the daemon ends after the write";
    const QString messages = run.values.value("messages");
    EXPECT_TRUE(messages.contains("The program ends once the firmware update of slot 2 has finished."))
        << messages.toStdString();
    EXPECT_TRUE(messages.contains("Firmwareupdate successful")) << messages.toStdString();
    const int matching = card.blocksMatching(kEmptySlot, image);
    std::printf("%s: program and daemon ended %s ms after the signal; %d of %d blocks of the image in slot %d\n",
                nameOf(round).c_str(), qPrintable(run.values.value("endedMs")), matching, blocks, kEmptySlot);
    EXPECT_EQ(matching, blocks);
    EXPECT_EQ(card.version(kEmptySlot).toStdString(), "6.4.0.2");
}

} // namespace
