// A program linked to libtvBase.so as applications are: its card table is built when the library
// loads, the driver host at the first open. The program ends with a monitoring PCI-family card and
// a monitoring USB card still open and must end cleanly; under the sanitizers a fault at the end
// turns its exit status non-zero. A run that opens, monitors and closes logs no error on the way.
#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/TracerSettingsBlock.h"
#include "cardapi/core/TracerSettingsRecord.h"
#include "examples/ProgramRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// Every tracer of the library at DEBUG, written to the debug output, as the tracer control program
// sets them for the next process that loads the library. The block lives while some process holds
// it: the caller keeps the returned one until that process has started.
std::unique_ptr<SharedMemory> TraceEverythingInTheNextProcess()
{
    std::vector<TracerSettingsRecord> records;
    for (const char* name : {"tvBase", "tvBase.COMMON", "tvBase.TARVIC", "tvBase.FTDI_ApiWrap"}) {
        TracerSettingsRecord r{};
        std::strncpy(r.outputKind, tracerblock::kOutputKindDebug, sizeof r.outputKind);
        std::strncpy(r.fullName, name, sizeof r.fullName);
        r.level = 0;
        records.push_back(r);
    }
    auto block = std::make_unique<SharedMemory>(SharedMemory::kSharedBlockName, SharedMemory::kSharedBlockSize);
    EXPECT_TRUE(tv::StoreTracerSettings(*block, uint32_t(records.size()), records.data(), 1));
    return block;
}

// The ERROR and FATAL lines of a log, but those that enumeration writes for the slots without a
// card: each of them is tried by opening its device, and the failed open is logged as such.
std::vector<std::string> ErrorLines(const std::string& log)
{
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" ERROR ") == std::string::npos && line.find(" FATAL ") == std::string::npos)
            continue;
        if (line.find("[CardBasePCI::Open] CreateFile failed with") != std::string::npos
            && line.find("The file or device was not found.") != std::string::npos)
            continue;
        errors.push_back(line);
    }
    return errors;
}

TEST(ProcessExit, OpeningMonitoringAndClosingLogsNoError)
{
    const auto block = TraceEverythingInTheNextProcess();
    const std::string log = ::testing::TempDir() + "process_exit_trace_" + std::to_string(::getpid()) + ".log";
    std::remove(log.c_str());
    ::setenv("TARVIC_DEBUG_OUTPUT", log.c_str(), 1);
    const Outcome run = examples::runProgram(EXIT_PROGRAM_PATH, "--close");
    ::unsetenv("TARVIC_DEBUG_OUTPUT");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectNoSanitizerReport(run.output);

    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    // The run was traced at all: the library's start line is there.
    ASSERT_NE(text.str().find("tvBase API - Start now"), std::string::npos) << text.str();
    EXPECT_EQ(ErrorLines(text.str()), std::vector<std::string>{}) << text.str();
    std::remove(log.c_str());
}

} // namespace
