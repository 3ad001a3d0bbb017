// Runs the card API tour against the simulated cards and checks what a person would see: both cards
// configured and monitoring, remote FlexRay and CAN traffic, the FlexRay frame acknowledged and
// the CAN frame reported as sent.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

// The simulated cards keep their flash and ids per user; the program gets a folder of its own so
// that test programs running at the same time do not share card state.
class OwnCardState : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/card_api_tour_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
        ::unsetenv("TARVIC_SIM_HARDWARE");
    }
};
const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new OwnCardState);

struct Outcome {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

Outcome runTour(const std::string& arguments)
{
    const std::string command = std::string("'") + CARD_API_TOUR_PATH + "' " + arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        outcome.output.append(chunk, n);
    const int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The counts line of one card: remote FlexRay frames, acknowledges, remote CAN frames, CAN sent.
struct Counts {
    bool found = false;
    unsigned long remoteFlexRay = 0, acknowledges = 0, remoteCan = 0, canSent = 0;
};

Counts countsOf(const std::string& output, const std::string& label)
{
    const std::regex line(label +
                          R"(: remote FlexRay frames (\d+), FlexRay transmit acknowledges (\d+), remote CAN frames (\d+), CAN frames sent (\d+))");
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

} // namespace
