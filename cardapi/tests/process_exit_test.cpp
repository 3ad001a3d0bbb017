// A program linked to libtvBase.so as applications are: its card table is built when the library
// loads, the driver host at the first open. The program ends with a monitoring PCI-family card and
// a monitoring USB card still open and must end cleanly; under the sanitizers a fault at the end
// turns its exit status non-zero.
#include "examples/ProgramRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using examples::Outcome;

const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("process_exit_"));

// What the sanitizers write when they find a fault, whatever the exit status says.
void ExpectNoSanitizerReport(const std::string& output)
{
    for (const char* report : {"Sanitizer", "runtime error", "pure virtual method called"})
        EXPECT_EQ(output.find(report), std::string::npos) << output;
}

TEST(ProcessExit, EndsCleanlyWithAMonitoringPciCardAndAMonitoringUsbCardOpen)
{
    const Outcome run = examples::runProgram(EXIT_PROGRAM_PATH, "");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("both cards monitoring"), std::string::npos) << run.output;
    ExpectNoSanitizerReport(run.output);
}

} // namespace
