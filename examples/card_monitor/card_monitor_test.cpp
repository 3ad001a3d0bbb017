// Runs the card_monitor program against the simulated cards and checks what a person would see.
#include "examples/ProgramRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using examples::Outcome;

// The pointer exists so that its initialiser registers the environment before the tests run;
// GoogleTest then owns the object.
const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("card_monitor_"));

Outcome runMonitor(const std::string& arguments)
{
    return examples::runProgram(CARD_MONITOR_PATH, arguments);
}

TEST(CardMonitor, PrintsTheCardOfTheBuiltInHardware)
{
    // With 0 seconds the program skips reception entirely, so the exit code reflects opening the
    // card and the identity steps alone.
    const Outcome run = runMonitor("--seconds 0");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("simulated hardware from the built-in description"), std::string::npos) << run.output;
    // The child is a process of its own; only the start of the name is ours to predict.
    EXPECT_NE(run.output.find("Card in slot 0: \\\\.\\TARVICK31_ERAY_D0\\"), std::string::npos) << run.output;
    // The gap is the program's label padding: "driver" filled to 22 characters plus one space.
    // Changing that width breaks this match.
    EXPECT_NE(run.output.find("driver                 \\SystemRoot\\system32\\drivers\\TVK310.sys, version 6.3.0.0"),
              std::string::npos)
        << run.output;
    // A step whose command has no handler prints "not available yet" and doesn't trip this check;
    // other driver errors print "failed".
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
    // The capital R matters, since the memory sizes step prints a lower-case "receive ring" label
    // even without watching.
    EXPECT_EQ(run.output.find("Receive ring"), std::string::npos) << "no watching with 0 seconds\n" << run.output;
}

TEST(CardMonitor, StartsReceptionAndWatchesTheRing)
{
    // Uses the joined form of the option, where the other tests pass the number as a separate
    // word. One second gives two looks at the ring, at t=0 and t=1.
    const Outcome run = runMonitor("--seconds=1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("level notification     at 50 % of the ring"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Receive ring, once a second for 1 s"), std::string::npos) << run.output;
    // The built-in card's FlexRay clusters send all the time; the controllers listen in monitor mode.
    EXPECT_NE(run.output.find("FlexRay 0              monitoring, listening only"), std::string::npos) << run.output;
    // This line is printed only when at least one packet was fetched and counted, so it covers the
    // receive path and the list walk.
    EXPECT_NE(run.output.find("Received in all: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" FlexRay"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" info"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Stopping reception"), std::string::npos) << run.output;
    // Reception is undone after "Stopping reception" is printed, so this also catches steps that
    // fail while stopping.
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
}

TEST(CardMonitor, HelpAndBadArguments)
{
    const Outcome help = runMonitor("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: card_monitor [--seconds N]"), std::string::npos) << help.output;

    // The number must start with a digit, which rejects a missing value, an empty one, "x" and
    // "-1", a sign strtoul itself would accept. "1x" fails on the leftover character, and the
    // twenty nines overflow strtoul and set errno.
    const struct {
        const char* arguments;
        const char* says;
    } cases[] = {
        {"--seconds", "--seconds needs a whole number"},
        {"--seconds x", "--seconds needs a whole number"},
        {"--seconds -1", "--seconds needs a whole number"},
        {"--seconds 1x", "--seconds needs a whole number"},
        {"--seconds 99999999999999999999", "--seconds needs a whole number"},
        {"--seconds=", "--seconds needs a whole number"},
        {"--verbose", "unknown argument '--verbose'"},
    };
    for (const auto& c : cases) {
        const Outcome run = runMonitor(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
        // Bad arguments must end the program before it opens a card.
        EXPECT_EQ(run.output.find("Card in slot"), std::string::npos) << c.arguments;
    }
}

TEST(CardMonitor, FailsClearlyWithoutAPciCard)
{
    // XDG_STATE_HOME must be set here, because a std::string cannot be built from a null pointer.
    const std::string path = std::string(std::getenv("XDG_STATE_HOME")) + "-usb-only.json";
    {
        // The inner scope closes the stream, so the description is fully written before the
        // program reads it.
        std::ofstream out(path);
        out << R"({"cards":[{"family":"usb","serial":"77"}]})";
    }
    ::setenv("TARVIC_SIM_HARDWARE", path.c_str(), 1);
    const Outcome run = runMonitor("--seconds 0");
    ::unsetenv("TARVIC_SIM_HARDWARE");
    std::remove(path.c_str());

    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("simulated hardware from " + path), std::string::npos) << run.output;
    // The program says this only after every slot reported no device and the driver host gave no
    // load error; the 7 is tvd::kMaxCards - 1.
    EXPECT_NE(run.output.find("card_monitor: no PCI-family card found in slots 0 to 7"), std::string::npos)
        << run.output;
}

} // namespace
