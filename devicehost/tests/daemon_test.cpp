// Two programs on one card through the driver-host daemon: what one sees of the other, and what
// happens when either side dies. The second program is tests/daemon_peer, driven line by line.

#include "devicehost/DaemonClient.h"
#include "devicehost/DaemonConnector.h"
#include "devicehost/DaemonSocket.h"
#include "devicehost/tests/DaemonClientHook.h"
#include "devicehost/tests/LinePeer.h"
#include "devicehost/tests/ProcessEnds.h"
#include "platform/Device.h"
#include "platform/Event.h"
#include "platform/ProcessInfo.h"
#include "protocol/FirmwareImageWords.h"
#include "protocol/TVK310Protocol.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using platform::SystemError;

constexpr uint32_t kNotTheHolder = 0xE0070031;

// Programs of this test reach the card through the daemon, with card state of their own.
class ThroughTheDaemon : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TVK310_BACKEND", "daemon", 1);
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/daemon_test_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
        // A Cardbus card: it reports its removal to the programs that registered for it. A PMC II
        // card beside it, whose image slots take seconds to erase. Its description lies in the
        // run's own folder, which goes with the run.
        const std::string hardware =
            (base ? std::string(base) : ::testing::TempDir()) + "/daemon_test_hw_" + std::to_string(::getpid());
        std::ofstream(hardware)
            << R"({"cards":[{"family":"pci","type":5,"serial":"D7"},{"family":"pci","type":9,"serial":"D9"}]})";
        ::setenv("TARVIC_SIM_HARDWARE", hardware.c_str(), 1);
    }
};
const auto* const gThroughTheDaemon = ::testing::AddGlobalTestEnvironment(new ThroughTheDaemon);

std::string cardName(const std::string& tail)
{
    return std::string(tvd::kUserNamePrefix) + "0" + (tail.empty() ? "" : "\\" + tail);
}

std::string ownFolder()
{
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&ownFolder), &info);
    const std::string path = info.dli_fname;
    return path.substr(0, path.rfind('/'));
}

// The second program, tests/daemon_peer, started with the environment of this one (plus `extra`).
class Peer : public devicehost::daemon::test::LinePeer {
public:
    explicit Peer(std::vector<std::string> extra = {}) : LinePeer(ownFolder() + "/daemon_peer", std::move(extra)) {}
};

tvd::OpenRecord holderSeenBy(platform::Device& card)
{
    tvd::OpenRecord record{platform::currentProcessId(), 0, 0, {}};
    const auto r = card.control(tvd::IOCTL_TVD_OPEN, &record, sizeof record, &record, sizeof record);
    EXPECT_EQ(r.error, 0u);
    return record;
}

TEST(Daemon, TwoProgramsShareOneCard)
{
    const uint32_t pid = platform::currentProcessId();
    auto card = platform::Device::open(cardName(std::to_string(pid)));
    ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
    EXPECT_EQ(holderSeenBy(*card).holderOwnerId, pid);

    Peer peer;
    EXPECT_EQ(peer.number("open " + std::to_string(peer.pid())), 0u) << "the second program's open";
    const auto holder = peer.ask("holder");
    ASSERT_EQ(holder.size(), 3u);
    EXPECT_EQ(holder[0], std::to_string(pid)) << "the first program holds the card";
    EXPECT_EQ(holder[1], "0");
    EXPECT_EQ(peer.number("level"), kNotTheHolder);
    EXPECT_EQ(peer.number("memwrite"), kNotTheHolder) << "only the holder writes card memory";
    const auto read = peer.ask("memread");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], "0") << "anyone reads it";
    EXPECT_EQ(read[1], "4");

    // Not even with the holder's id in its request: the daemon opened the peer's handle as the
    // peer, whatever its name said.
    EXPECT_EQ(peer.number("open " + std::to_string(pid)), kNotTheHolder);
}

// A holder that opened without an owner id keeps the card to itself: nobody else may open it
// (the driver's "Debug" setting is not 1 here).
TEST(Daemon, AHolderWithoutOwnerIdShutsOthersOut)
{
    auto card = platform::Device::open(cardName(""));
    ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
    Peer peer;
    EXPECT_EQ(peer.number("open " + std::to_string(peer.pid())), 0xE007001Au);
}

TEST(Daemon, AHolderThatDiesLeavesTheCardToTheNext)
{
    Peer first;
    ASSERT_EQ(first.number("open " + std::to_string(first.pid())), 0u);
    ASSERT_EQ(first.number("holder", 1), 1u);
    const pid_t daemon = devicehost::daemon::servingDaemon();
    first.kill();

    // The daemon closes what the dead program left open; until it has, the card is still held.
    Peer next;
    const auto deadline = tvtest::guardFromNow();
    bool granted = false;
    while (!granted && std::chrono::steady_clock::now() < deadline) {
        if (next.number("open " + std::to_string(next.pid())) == 0)
            granted = next.number("holder", 1) == 1;
        next.ask("close");
    }
    EXPECT_TRUE(granted);
    EXPECT_EQ(devicehost::daemon::servingDaemon(), daemon) << "one daemon served both";
}

// Opens card `cardSlot` in `peer` until the peer holds it: a program that died holds it until the
// daemon has closed what it left open.
bool becomeHolder(Peer& peer, unsigned cardSlot)
{
    const auto deadline = tvtest::guardFromNow();
    while (std::chrono::steady_clock::now() < deadline) {
        if (peer.number("open " + std::to_string(peer.pid()) + " " + std::to_string(cardSlot)) == 0
            && peer.number("holder", 1) == 1)
            return true;
        peer.ask("close");
    }
    return false;
}

// Whether the program's main thread waits in the kernel on a futex: it sent its request and waits
// for the reply (nothing else of the program is contended meanwhile).
bool waitsForItsReply(pid_t pid)
{
    const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = tvtest::guardFromNow();
    while (std::chrono::steady_clock::now() < deadline) {
        long number = -1;
        std::ifstream(file) >> number;
        if (number == SYS_futex)
            return true;
        std::this_thread::yield();
    }
    return false;
}

// The holder killed while it erases an image slot (28 sectors, seconds of work): the daemon ends
// the erase with the program, and the next program holds the card and finds the slot's last
// sector untouched and its first erased. Should the kill still come before the erase reached the
// card (the first sector keeps its data), the program tries again.
TEST(Daemon, AHolderKilledInsideALongFlashEraseLeavesTheCardToTheNext)
{
    constexpr unsigned kPmcII = 1, kSlot = 2;
    constexpr uint32_t kFirstSector = 0x40, kLastSector = 0x37FFC0, kBusy = 0xE0070016;
    const std::string slot = " " + std::to_string(kSlot) + " ";
    bool insideTheErase = false;
    for (int attempt = 0; attempt < 5 && !insideTheErase; ++attempt) {
        SCOPED_TRACE(attempt);
        Peer first;
        ASSERT_TRUE(becomeHolder(first, kPmcII));
        ASSERT_EQ(first.number("program" + slot + std::to_string(kFirstSector)), 0u);
        ASSERT_EQ(first.number("program" + slot + std::to_string(kLastSector)), 0u);
        ASSERT_EQ(first.ask("erase " + std::to_string(kSlot)), std::vector<std::string>{});
        EXPECT_TRUE(waitsForItsReply(first.pid()));
        first.kill();

        Peer next;
        ASSERT_TRUE(becomeHolder(next, kPmcII)) << "the erase ended with its program";
        // The flash may still be busy with the sector the erase had started.
        auto read = [&](uint32_t address) {
            const auto deadline = tvtest::guardFromNow();
            std::vector<std::string> answer;
            do
                answer = next.ask("read" + slot + std::to_string(address));
            while (answer.size() == 2 && std::stoul(answer[0]) == kBusy && std::chrono::steady_clock::now() < deadline);
            EXPECT_EQ(answer.size(), 2u);
            EXPECT_EQ(answer.empty() ? "" : answer[0], "0");
            return answer.size() == 2 ? uint32_t(std::stoul(answer[1])) : 0u;
        };
        EXPECT_EQ(read(kLastSector), 0u) << "the erase went on after its program died";
        insideTheErase = read(kFirstSector) == 0xFFFFFFFFu;
    }
    EXPECT_TRUE(insideTheErase);
}

TEST(Daemon, ADaemonThatDiesFailsRequestsAndSignalsRemoval)
{
    const uint32_t pid = platform::currentProcessId();
    auto card = platform::Device::open(cardName(std::to_string(pid)));
    ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
    platform::Event removed(platform::Event::Reset::Manual);
    tvd::EventHandleRequestV1 watch{pid, 0, 13, uint32_t(removed.descriptor())};
    ASSERT_EQ(card->control(tvd::IOCTL_TVD_SET_EVENT_HANDLE, &watch, sizeof watch, nullptr, 0).error, 0u);

    const pid_t daemon = devicehost::daemon::servingDaemon();
    ASSERT_GT(daemon, 0);
    // Stopped first, so that the request below is surely in flight when the daemon dies.
    ::kill(daemon, SIGSTOP);
    uint32_t error = 0;
    std::thread request([&] {
        tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
        error = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).error;
    });
    ::kill(daemon, SIGKILL);
    request.join();
    EXPECT_EQ(error, SystemError::DeviceNotConnected);
    EXPECT_TRUE(removed.wait(tvtest::guard())) << "the removal watch learns that the card is gone";

    tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
    EXPECT_EQ(card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).error,
              SystemError::DeviceNotConnected);

    // The next open starts a new daemon.
    auto again = platform::Device::open(cardName(std::to_string(pid)));
    ASSERT_TRUE(again) << again.error().text() << ": " << platform::Device::hostLoadError();
    EXPECT_NE(devicehost::daemon::servingDaemon(), daemon);
}

using devicehost::daemon::test::endsWithin;
using devicehost::daemon::test::removedWithin;

struct DaemonEnd {
    const char* what;
    int signal;
};

// The word at `address` of the flash's file, which holds every byte inverted (a hole is erased).
uint32_t wordInFlashFile(const std::string& file, uint32_t address)
{
    std::ifstream in(file, std::ios::binary);
    uint32_t word = 0;
    if (!in.seekg(address) || !in.read(reinterpret_cast<char*>(&word), sizeof word))
        return 0xFFFFFFFF;
    return ~word;
}

// The flash of the PMC II written and an image selected through the daemon, the reconfiguration
// stopped, then the daemon ended at once: by the signal of a shutdown or a logout (three rounds), of an interrupt or a hang-up, or
// killed. The next program, which starts a new daemon, reads the block back and finds the image
// selected: flash holds what was written once the write has ended, whenever its host ends. A
// signal ends the daemon in order: its socket is gone and the cards are shut down, the flash's
// journal folded into its file; a kill leaves both, and the journal gives the block.
TEST(Daemon, FlashWrittenAndTheImageSelectedAreKeptHoweverTheDaemonEnds)
{
    constexpr uint32_t kSlotBytes = 0x380000, kSlotBase = 0x20000;
    const std::string flashFile = std::string(std::getenv("XDG_STATE_HOME")) + "/tarvic/pci-D9.flash";
    const std::string journal = flashFile + ".journal";
    const auto folder = devicehost::daemon::daemonFolder();
    ASSERT_TRUE(folder) << folder.error().text();
    const std::string socket = *folder + "/" + devicehost::daemon::kSocketName;
    constexpr unsigned kPmcII = 1;
    const DaemonEnd ends[] = {{"SIGTERM", SIGTERM}, {"SIGTERM", SIGTERM}, {"SIGTERM", SIGTERM},
                              {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},   {"SIGKILL", SIGKILL}};
    const uint32_t pid = platform::currentProcessId();
    const std::string name = std::string(tvd::kUserNamePrefix) + std::to_string(kPmcII) + "\\" + std::to_string(pid);
    uint32_t slot = 3; // slot 2 is the erase test's
    for (const DaemonEnd& end : ends) {
        SCOPED_TRACE(std::string(end.what) + ", slot " + std::to_string(slot));
        // An image of its own in each round: its type and version words, then words of the round.
        uint32_t words[16];
        for (uint32_t i = 0; i < 16; ++i)
            words[i] = (slot << 24) | (uint32_t(end.signal) << 16) | i;
        words[tv::image::kTypeWordOffset / 4] = tv::image::typeWord(2, 4);
        words[tv::image::kVersionWordOffset / 4] = 0x00060410;
        pid_t daemon = 0;
        {
            auto card = platform::Device::open(name);
            ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
            tvd::ReconfigureWriteV2Request block{pid, 0, {}, slot};
            std::memcpy(block.data, words, sizeof words);
            ASSERT_EQ(card->control(tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2, &block, sizeof block, nullptr, 0).error, 0u);
            tvd::OwnerWordRequest select{pid, slot};
            ASSERT_EQ(card->control(tvd::IOCTL_TVD_FW_SELECT_IMAGE, &select, sizeof select, nullptr, 0).error, 0u);
            // The reconfiguration ended as the card library ends it: nothing holds the daemon.
            tvd::ReconfigureRequest stop{pid, 0, 0};
            ASSERT_EQ(card->control(tvd::IOCTL_TVD_RECONFIGURE_STOP, &stop, sizeof stop, nullptr, 0).error, 0u);
            daemon = devicehost::daemon::servingDaemon();
            ASSERT_GT(daemon, 0);
            ASSERT_EQ(::kill(daemon, end.signal), 0);
            ASSERT_TRUE(endsWithin(daemon, tvtest::guard())) << "the daemon ends at its signal";
        }
        const bool killed = end.signal == SIGKILL;
        EXPECT_EQ(::access(socket.c_str(), F_OK) == 0, killed) << "the socket is removed at an ordered end";
        EXPECT_EQ(::access(journal.c_str(), F_OK) == 0, killed) << "the journal is folded at an ordered end";
        for (uint32_t i = 0; i < 16 && !killed; ++i) {
            EXPECT_EQ(wordInFlashFile(flashFile, slot * kSlotBytes + kSlotBase + 4 * i), words[i])
                << "word " << i << " in the file itself";
        }

        auto card = platform::Device::open(name);
        ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
        EXPECT_NE(devicehost::daemon::servingDaemon(), daemon) << "a new daemon";
        for (uint32_t i = 0; i < 16; ++i) {
            tvd::ReconfigureSlotRequest read{pid, 4 * i, 0, slot};
            uint32_t word = 0;
            EXPECT_EQ(card->control(tvd::IOCTL_TVD_RECONFIGURE_READ_V2, &read, sizeof read, &word, 4).error, 0u);
            EXPECT_EQ(word, words[i]) << "word " << i;
        }
        tvd::ImageInfoRecord info{pid, slot, 0, 0, {}, {}, 0, {}};
        ASSERT_EQ(card->control(tvd::IOCTL_TVD_FW_GET_IMAGE_INFO, &info, sizeof info, &info, sizeof info).error, 0u);
        EXPECT_EQ(info.flags & 1, 1u) << "the card starts from the slot selected";
        ++slot;
    }
}

// A shutdown signals the daemon while this program writes the PMC II's flash (a block written, the
// reconfiguration not yet stopped): the daemon takes no new program (its socket goes at once) but
// serves this one to the end of its work: the next block, the read-back and the stop are answered.
// It then ends in order, the flash's journal folded into its file, which holds both blocks, and its
// log says what it waited for and that the program ended the wait.
TEST(Daemon, ASignalledDaemonServesAFlashWriteUnderWayToItsEnd)
{
    constexpr uint32_t kSlotBytes = 0x380000, kSlotBase = 0x20000, kSlot = 2, kAt = 0x200000;
    constexpr unsigned kPmcII = 1;
    const std::string state = std::getenv("XDG_STATE_HOME");
    const std::string flashFile = state + "/tarvic/pci-D9.flash";
    const auto folder = devicehost::daemon::daemonFolder();
    ASSERT_TRUE(folder) << folder.error().text();
    const std::string socket = *folder + "/" + devicehost::daemon::kSocketName;
    const uint32_t pid = platform::currentProcessId();
    const std::string name = std::string(tvd::kUserNamePrefix) + std::to_string(kPmcII) + "\\" + std::to_string(pid);
    uint32_t words[2][16];
    for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t i = 0; i < 16; ++i)
            words[b][i] = 0x5A000000 | (b << 8) | i;
    auto write = [&](platform::Device& card, uint32_t b) {
        tvd::ReconfigureWriteV2Request block{pid, kAt + 64 * b, {}, kSlot};
        std::memcpy(block.data, words[b], sizeof words[b]);
        return card.control(tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2, &block, sizeof block, nullptr, 0).error;
    };

    auto card = platform::Device::open(name);
    ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
    ASSERT_EQ(write(*card, 0), 0u);
    const pid_t daemon = devicehost::daemon::servingDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(removedWithin(*folder, devicehost::daemon::kSocketName, tvtest::guard(),
                              [&] { ::kill(daemon, SIGTERM); }))
        << "the socket goes at once";
    EXPECT_FALSE(devicehost::daemon::connectTo(socket)) << "no new program";
    if (const int held = devicehost::daemon::holdStartLock(*folder); held >= 0) {
        ::close(held);
        ADD_FAILURE() << "a program starting now would start a second daemon over the same cards";
    }
    // ... nor waits for the daemon's end: it is told at once.
    const auto joined = devicehost::daemon::connectToDaemon(*folder, "a program", []() -> std::optional<platform::Error> {
        ADD_FAILURE() << "a second daemon started";
        return std::nullopt;
    });
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().reason().rfind("driver host ending: the driver-host daemon (process " + std::to_string(daemon)
                                                + ") has been asked to end",
                                            0),
              0u)
        << joined.error().reason();

    EXPECT_EQ(write(*card, 1), 0u) << "a block written after the signal";
    tvd::ReconfigureSlotRequest read{pid, kAt, 0, kSlot};
    uint8_t back[64] = {};
    EXPECT_EQ(card->control(tvd::IOCTL_TVD_RECONFIGURE_READ_V3, &read, sizeof read, back, sizeof back).error, 0u)
        << "the read-back";
    EXPECT_EQ(std::memcmp(back, words[0], sizeof back), 0);
    EXPECT_FALSE(endsWithin(daemon, std::chrono::milliseconds(0))) << "the daemon waits for the stop";
    tvd::ReconfigureRequest stop{pid, 0, 0};
    EXPECT_EQ(card->control(tvd::IOCTL_TVD_RECONFIGURE_STOP, &stop, sizeof stop, nullptr, 0).error, 0u);
    ASSERT_TRUE(endsWithin(daemon, tvtest::guard())) << "the daemon ends after the stop";
    const int held = devicehost::daemon::holdStartLock(*folder);
    EXPECT_GE(held, 0) << "the start lock is free once the daemon has gone";
    if (held >= 0)
        ::close(held);

    EXPECT_NE(::access((flashFile + ".journal").c_str(), F_OK), 0) << "the journal is folded";
    for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(wordInFlashFile(flashFile, kSlot * kSlotBytes + kSlotBase + kAt + 64 * b + 4 * i), words[b][i])
                << "block " << b << ", word " << i;

    std::ifstream logFile(state + "/tarvic/tvk310d.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    const size_t start = log.find("tvk310d: process " + std::to_string(daemon) + " serves");
    ASSERT_NE(start, std::string::npos) << log;
    const std::string own = log.substr(start);
    const std::string program = "process " + std::to_string(pid);
    EXPECT_NE(own.find("waits for " + program + " to finish its work on a card's flash"), std::string::npos) << own;
    EXPECT_NE(own.find(program + " has finished its work on the flash after"), std::string::npos) << own;
}

TEST(Daemon, TwoFirstCallersStartOneDaemon)
{
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(base, nullptr);
    const std::string fresh = std::string(base) + "/fresh_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    Peer a({"XDG_RUNTIME_DIR=" + fresh}), b({"XDG_RUNTIME_DIR=" + fresh});
    // Both opens are on their way before either answers.
    std::thread openA([&] { EXPECT_EQ(a.number("open " + std::to_string(a.pid())), 0u); });
    EXPECT_EQ(b.number("open " + std::to_string(b.pid())), 0u);
    openA.join();
    const uint32_t daemonA = a.number("daemon"), daemonB = b.number("daemon");
    EXPECT_NE(daemonA, 0u);
    EXPECT_EQ(daemonA, daemonB);
}

// What a test of the cut changes in this process, undone at the test's end: the process reaches the
// daemon again, as a program's next run would, in the runtime folder it had.
class CutScope {
public:
    CutScope() = default;
    ~CutScope()
    {
        if (previousRuntime_)
            ::setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
        devicehost::daemon::test::resumeDaemonCalls();
    }
    CutScope(const CutScope&) = delete;
    CutScope& operator=(const CutScope&) = delete;

    // A runtime folder of the test's own, where no daemon runs: its daemon folder.
    std::string freshRuntime(const std::string& name)
    {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        EXPECT_NE(base, nullptr);
        previousRuntime_ = base;
        const std::string fresh = std::string(base) + "/" + name + "_" + std::to_string(::getpid());
        EXPECT_EQ(::mkdir(fresh.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", fresh.c_str(), 1);
        const auto folder = devicehost::daemon::daemonFolder();
        EXPECT_TRUE(folder);
        return folder ? *folder : std::string();
    }

private:
    std::optional<std::string> previousRuntime_;
};

// A program that quits while a thread of its own waits on the daemon (stopped here, as a daemon that
// takes its time): ending the waits answers that request at once, as the daemon's end would; the
// card opened through the ended connection is gone for the program, and no later call of the program
// reaches a daemon or starts one.
TEST(Daemon, EndingTheWaitsAnswersARequestInFlightAtOnce)
{
    CutScope scope;
    const uint32_t pid = platform::currentProcessId();
    auto card = platform::Device::open(cardName(std::to_string(pid)));
    ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
    const pid_t daemon = devicehost::daemon::servingDaemon();
    ASSERT_GT(daemon, 0);
    const auto signalSent =
        devicehost::daemon::test::clientHook<devicehost::DaemonClientSignalSentFn>("tvDaemonClientSignalSent");
    ASSERT_NE(signalSent, nullptr);
    platform::Event sent;
    signalSent(sent.descriptor());
    ::kill(daemon, SIGSTOP);
    uint32_t error = 0;
    std::chrono::steady_clock::duration took{};
    std::thread request([&] {
        const auto started = std::chrono::steady_clock::now();
        tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
        error = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).error;
        took = std::chrono::steady_clock::now() - started;
    });
    // The request has gone out and waits on the daemon.
    const bool inFlight = sent.wait(tvtest::guard());
    signalSent(-1);
    platform::Device::endWaits();
    request.join();
    ::kill(daemon, SIGCONT);
    ASSERT_TRUE(inFlight);
    EXPECT_EQ(error, SystemError::DeviceNotConnected);
    // Ended by the cut: without it the request would have waited for its ceiling (the daemon, stopped,
    // answers no ping either; that end comes later still).
    EXPECT_LT(took, devicehost::daemon::kCommandCeiling);

    tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
    EXPECT_EQ(card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0).error,
              SystemError::DeviceNotConnected);
    EXPECT_FALSE(platform::Device::open(cardName(std::to_string(pid)))) << "the daemon that serves is not reached";
    // Where no daemon runs, none is started.
    const std::string folder = scope.freshRuntime("after_the_cut");
    const auto again = platform::Device::open(cardName(std::to_string(pid)));
    EXPECT_FALSE(again);
    EXPECT_EQ(platform::Device::hostLoadError(), "driver host let go: this program has ended its calls to the "
                                                 "driver-host daemon");
    EXPECT_EQ(devicehost::daemon::servingDaemon(), 0) << "a daemon was started";
    EXPECT_EQ(::access((folder + "/" + devicehost::daemon::kSocketName).c_str(), F_OK), -1);
}

// The cut while a call of the program starts a daemon (here: waits for the start lock, which another
// program holds while it starts one): the cut is at once, and the call starts no daemon after it.
TEST(Daemon, TheCutWaitsForNoDaemonStartUnderWay)
{
    CutScope scope;
    // The connection of the earlier tests ends, so that the next call connects anew.
    platform::Device::endWaits();
    devicehost::daemon::test::resumeDaemonCalls();
    const std::string folder = scope.freshRuntime("start_under_way");
    const std::string lockPath = folder + "/" + devicehost::daemon::kStartLockName;
    const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The call's start has reached the lock once it opens the lock file.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);

    std::optional<platform::Expected<platform::Device>> opened;
    std::thread call([&] { opened.emplace(platform::Device::open(cardName(""))); });
    bool lockReached = false;
    for (pollfd wait{watch, POLLIN, 0}; !lockReached && ::poll(&wait, 1, int(tvtest::guard().count())) == 1;) {
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            lockReached =
                lockReached || (event->len > 0 && std::string(event->name) == devicehost::daemon::kStartLockName);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    const auto cutStarted = std::chrono::steady_clock::now();
    platform::Device::endWaits();
    const auto cutTook = std::chrono::steady_clock::now() - cutStarted;
    ::close(held); // the other program's start is over
    call.join();
    ASSERT_TRUE(lockReached);
    // A cut that waited for the start under way would wait for the lock, which is let go only after
    // the cut, until the start gives up on it.
    EXPECT_LT(cutTook, std::chrono::milliseconds(devicehost::daemon::kStartLockWaitMs))
        << "the cut waited for the start under way";
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(devicehost::daemon::servingDaemon(), 0) << "a daemon was started after the cut";
}

} // namespace
