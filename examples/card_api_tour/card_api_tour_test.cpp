// Runs the card API tour against the simulated cards and checks what a person would see: both cards
// configured and monitoring, remote FlexRay and CAN traffic, the FlexRay frame acknowledged and
// the CAN frame reported as sent.
#include "examples/ProgramRun.h"

#include <gtest/gtest.h>

#include <regex>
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

} // namespace
