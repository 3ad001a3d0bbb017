// Runs the flat tour against the simulated PMC II card and checks what a person would see: the
// card found and opened through the flat functions, FlexRay and CAN traffic drained as records.
#include "examples/ProgramRun.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("flat_tour_"));

unsigned long countOf(const std::string& output, const std::string& kind)
{
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(R"((\d+) )" + kind + R"((,|\n))")))
        return 0;
    return std::stoul(m[1]);
}

TEST(FlatTour, DrainsFlexRayAndCanTrafficOfThePmcIICard)
{
    const examples::Outcome run = examples::runProgram(FLAT_TOUR_PATH, "--seconds 1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Card API library 6.3.0.0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("PMC II card: 2 FlexRay and 4 CAN controllers"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("PMC II card: monitoring FlexRay 0 and CAN 0"), std::string::npos) << run.output;
    EXPECT_GT(countOf(run.output, "FlexRay"), 0u) << run.output;
    EXPECT_GT(countOf(run.output, "CAN"), 0u) << run.output;
}

TEST(FlatTour, RefusesABadDuration)
{
    const examples::Outcome run = examples::runProgram(FLAT_TOUR_PATH, "--seconds x");
    EXPECT_EQ(run.exitCode, 2) << run.output;
}

} // namespace
