// Runs the card API tour against the simulated cards and checks what a person would see: both cards
// configured and monitoring, remote FlexRay and CAN traffic, the FlexRay frame acknowledged and
// the CAN frame reported as sent.
#include "devicehost/DaemonConnector.h"
#include "devicehost/DaemonIdentity.h"
#include "devicehost/DaemonSocket.h"
#include "examples/ProgramRun.h"
#include "platform/DeviceBackend.h"
#include "platform/RuntimeDirectory.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace {

using examples::Outcome;

const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("card_api_tour_"));

Outcome runTour(const std::string& arguments)
{
    return examples::runProgram(CARD_API_TOUR_PATH, arguments);
}

// The counts line of one card: remote FlexRay frames, acknowledges, remote CAN frames, CAN sent.
struct Counts {
    bool found = false;
    unsigned long remoteFlexRay = 0, acknowledges = 0, remoteCan = 0, canSent = 0;
};

Counts countsOf(const std::string& output, const std::string& label)
{
    const std::regex line(
        label
        + R"(: remote FlexRay frames (\d+), FlexRay transmit acknowledges (\d+), remote CAN frames (\d+), CAN frames sent (\d+))");
    std::smatch m;
    Counts c;
    if (!std::regex_search(output, m, line))
        return c;
    c.found = true;
    c.remoteFlexRay = std::stoul(m[1]);
    c.acknowledges = std::stoul(m[2]);
    c.remoteCan = std::stoul(m[3]);
    c.canSent = std::stoul(m[4]);
    return c;
}

TEST(CardApiTour, BothCardsSendAndReceiveOnBothBuses)
{
    const Outcome run = runTour("--seconds 1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
    for (const char* label : {"PCI card", "USB card"}) {
        SCOPED_TRACE(label);
        const Counts c = countsOf(run.output, label);
        ASSERT_TRUE(c.found) << run.output;
        EXPECT_GT(c.remoteFlexRay, 0u) << run.output;
        EXPECT_GE(c.acknowledges, 1u) << run.output;
        EXPECT_GT(c.remoteCan, 0u) << run.output;
        EXPECT_EQ(c.canSent, 1u) << run.output;
    }
}

TEST(CardApiTour, RefusesABadDuration)
{
    const Outcome run = runTour("--seconds -1");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("--seconds takes a whole number"), std::string::npos) << run.output;
}

// The signals of a shutdown, of Ctrl+C and of a closed terminal end the watch early and in order:
// the counts so far, both cards stopped and closed, exit code 0.
TEST(CardApiTour, ASignalEndsTheWatchWithTheCountsAndTheCardsClosed)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        examples::RunningProgram tour(CARD_API_TOUR_PATH, {"--seconds", "600"});
        ASSERT_TRUE(tour.readUntil("Packets for")) << tour.output();
        ASSERT_EQ(::kill(tour.pid(), signal), 0);
        EXPECT_TRUE(tour.readToEnd(tvtest::guard())) << tour.output();
        EXPECT_EQ(tour.wait(), 0) << tour.output();
        EXPECT_EQ(tour.output().find("failed"), std::string::npos) << tour.output();
        for (const char* label : {"PCI card", "USB card"})
            EXPECT_TRUE(countsOf(tour.output(), label).found) << label << "\n" << tour.output();
    }
}

// The tests below are about the driver-host daemon, and run in the test's daemon variant only.
class ThroughTheDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* backend = std::getenv("TVK310_BACKEND");
        if (backend == nullptr || std::string(backend) != "daemon")
            GTEST_SKIP() << "runs with the driver-host daemon";
    }
};

// A runtime folder of the test's own, at least `length` bytes long, for the tour and its daemon;
// removed afterwards. The daemon a test starts there is the test's alone.
class OwnRuntimeFolder {
public:
    explicit OwnRuntimeFolder(size_t length = 0)
    {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            previous_ = runtime;
        std::string pattern = std::string(::testing::TempDir()) + "/tour-run-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp " << pattern;
        top_ = folder_ = pattern;
        while (folder_.size() < length) {
            folder_ += "/deeper";
            ::mkdir(folder_.c_str(), 0700);
        }
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    ~OwnRuntimeFolder()
    {
        if (previous_)
            ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(top_, ignored);
    }
    const std::string& path() const { return folder_; }

private:
    std::optional<std::string> previous_;
    std::string top_, folder_;
};

// A connection to the daemon of the runtime folder, greeted as a program of the daemon's build (the
// driver host library's), which keeps it running while held, and the daemon's process.
struct DaemonKeeper {
    DaemonKeeper()
    {
        // The build's identity first: a connection that says no hello within a few seconds is
        // ended, and loading the library and reading its identity can take longer on a busy machine.
        std::string why;
        const platform::DeviceBackend* host = platform::loadDeviceBackend(platform::kDaemonBackendSymbol, why);
        EXPECT_NE(host, nullptr) << why;
        if (host == nullptr)
            return;
        const std::string identity = devicehost::daemon::moduleIdentity(host);
        const auto folder = devicehost::daemon::daemonFolder();
        auto fd = folder ? devicehost::daemon::connectTo(*folder + "/" + devicehost::daemon::kSocketName)
                         : platform::Expected<int>(folder.error());
        EXPECT_TRUE(fd) << fd.error().text();
        if (!fd)
            return;
        connection = *fd;
        if (const auto peer = devicehost::daemon::peerCredentials(connection))
            pid = peer->pid;
        const auto hello = devicehost::daemon::greet(connection, identity);
        EXPECT_TRUE(hello && hello->answer == devicehost::daemon::HelloAnswer::SameBuild)
            << (hello ? "another answer" : hello.error().text());
    }
    ~DaemonKeeper()
    {
        if (connection >= 0)
            ::close(connection);
    }
    int connection = -1;
    pid_t pid = 0;
};

TEST_F(ThroughTheDaemon, ListsThePciCardFromADeepRuntimeFolder)
{
    OwnRuntimeFolder runtime(120);
    const Outcome run = runTour("--seconds 0");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("PCI card: card "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("USB card: card "), std::string::npos) << run.output;
}

// PCI-family cards do not vanish in silence: the library says why it cannot reach them, and the
// tour goes on with the USB card.
TEST_F(ThroughTheDaemon, SaysWhyThePciCardsCannotBeReached)
{
    OwnRuntimeFolder runtime;
    const std::string shared = runtime.path() + "/tarvic";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0); // the daemon's folder open to others: not used
    const Outcome run = runTour("--seconds 0");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("TARVIC: PCI-family cards cannot be reached: " + shared + " is not a private folder"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("PCI card: card "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("USB card: card "), std::string::npos) << run.output;
}

// A daemon that cannot serve tells the program that started it why, and where its log is.
TEST_F(ThroughTheDaemon, SaysWhyItsDaemonCouldNotStart)
{
    OwnRuntimeFolder runtime;
    const std::string socket = runtime.path() + "/tarvic/" + devicehost::daemon::kSocketName;
    ASSERT_EQ(::mkdir((runtime.path() + "/tarvic").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(socket.c_str(), 0700), 0); // where the socket would be bound
    const Outcome run = runTour("--seconds 0");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("TARVIC: PCI-family cards cannot be reached: tvk310d: " + socket), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("(its log: " + devicehost::daemon::daemonLogPath() + ")"), std::string::npos)
        << run.output;
}

// The daemon the tour started keeps none of its descriptors: the tour's output ends with the
// tour while another program keeps the daemon running, and the daemon writes to its log.
TEST_F(ThroughTheDaemon, ItsOutputEndsWithTheTourWhileTheDaemonRunsOn)
{
    OwnRuntimeFolder runtime;
    examples::RunningProgram tour(CARD_API_TOUR_PATH, {"--seconds", "1"});
    ASSERT_TRUE(tour.readUntil("Packets for")) << tour.output();
    const DaemonKeeper keeper;
    ASSERT_GT(keeper.pid, 0);
    EXPECT_TRUE(tour.readToEnd(tvtest::guard())) << "the output stays open\n" << tour.output();
    EXPECT_EQ(tour.wait(), 0) << tour.output();
    EXPECT_EQ(::kill(keeper.pid, 0), 0) << "the daemon runs on";

    std::ifstream logFile(devicehost::daemon::daemonLogPath());
    std::stringstream log;
    log << logFile.rdbuf();
    EXPECT_NE(log.str().find("tvk310d: process " + std::to_string(keeper.pid) + " serves"), std::string::npos)
        << log.str();
}

// The daemon killed while the tour reads: the tour's failure names the reason.
TEST_F(ThroughTheDaemon, SaysWhenTheDriverHostIsGone)
{
    OwnRuntimeFolder runtime;
    examples::RunningProgram tour(CARD_API_TOUR_PATH, {"--seconds", "60"});
    ASSERT_TRUE(tour.readUntil("Packets for")) << tour.output();
    pid_t daemon = 0;
    {
        const DaemonKeeper keeper;
        daemon = keeper.pid;
    }
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    EXPECT_TRUE(tour.readToEnd(tvtest::guard())) << tour.output();
    EXPECT_EQ(tour.wait(), 1) << tour.output();
    EXPECT_NE(tour.output().find("PCI-family cards cannot be reached: driver host gone"), std::string::npos)
        << tour.output();
}

} // namespace
