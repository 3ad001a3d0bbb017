// The card API tour built as a user builds a program of their own: with the compile and link line
// the README gives in "Your own program", word for word, into a folder outside the build tree,
// against this build's libtvBase.so. It must see both simulated cards, and where it cannot reach a
// family of cards it must say why instead of leaving the family out in silence.
#include "examples/ProgramRun.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using examples::Outcome;

const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("own_build_"));

// The channel A of the built-in USB card, as the D2XX stand-in names it.
const std::string kUsbChannelA = "00000000200001A";

// The README's line that builds the tour, or "" when it has none.
std::string readmeBuildLine()
{
    std::ifstream readme(examples::programPath(TV_SOURCE_DIR "/README.md"));
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## Your own program";
        else if (inSection && line.rfind("    cc ", 0) == 0)
            return line.substr(4);
    }
    return {};
}

// Runs a shell command in `folder` with the environment given in front of it; stdout and stderr.
Outcome shell(const std::string& folder, const std::string& command)
{
    return examples::runProgram("/bin/sh", "-c '" + ("cd \"" + folder + "\" && " + command) + "'");
}

// The sanitizer runtime a program must load first when the card library it links was built with
// one (a sanitized test build); nothing otherwise. The README's line itself stays as it is.
std::string sanitizerPreload()
{
#if defined(__SANITIZE_ADDRESS__)
    const char* runtime = "libasan.so";
#elif defined(__SANITIZE_THREAD__)
    const char* runtime = "libtsan.so";
#else
    const char* runtime = nullptr;
#endif
    if (runtime == nullptr)
        return {};
    const Outcome found = examples::runProgram("/bin/sh", std::string("-c 'cc -print-file-name=") + runtime + "'");
    std::string path = found.output.substr(0, found.output.find('\n'));
    return "LD_PRELOAD=" + path + " ";
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class OwnBuild : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* state = std::getenv("XDG_STATE_HOME");
        const std::string parent = state ? state : "/tmp";
        fs::create_directories(parent);
        std::string pattern = parent + "/own-build-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        line_ = readmeBuildLine();
    }

    // Builds the tour with the README's line in `folder` against the card library in `lib`.
    static Outcome build(const std::string& folder, const std::string& lib)
    {
        const std::string source = examples::programPath(TV_SOURCE_DIR);
        return shell(folder, "TARVIC=\"" + source + "\" LIB=\"" + lib + "\"; " + line_);
    }
    // Runs the tour built in `folder`, with the environment given in front of it.
    static Outcome tour(const std::string& folder, const std::string& environment = "")
    {
        return shell(folder, sanitizerPreload() + environment + " ./card_api_tour --seconds 0 2>&1");
    }

    static inline std::string folder_, line_;
};

TEST_F(OwnBuild, TheReadmeLineBuildsTheTourOutsideTheBuildTreeAndItSeesBothCards)
{
    ASSERT_NE(line_, "") << "README.md has no \"    cc \" line in \"## Your own program\"";
    const std::string lib = examples::programPath(TV_BUILD_DIR "/lib/tarvic");
    ASSERT_TRUE(fs::exists(lib + "/libtvBase.so")) << lib;
    ASSERT_EQ(fs::path(folder_).lexically_relative(examples::programPath(TV_BUILD_DIR)).string().rfind("..", 0), 0u)
        << folder_ << " lies in the build tree";

    const Outcome built = build(folder_, lib);
    ASSERT_EQ(built.exitCode, 0) << line_ << "\n" << built.output;
    const Outcome run = tour(folder_);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("PCI card: card "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("USB card: card "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cannot be reached"), std::string::npos) << run.output;
}

// The card library copied into a folder with nothing but the rule for loaded code, which it links
// (libtvTrustedLibrary.so): neither the driver host nor the D2XX stand-in lies beside it, nor in
// the system folder. Each family says why it is missing, once.
TEST_F(OwnBuild, ACardLibraryWithoutItsNeighboursSaysWhyEachFamilyIsMissing)
{
    ASSERT_NE(line_, "");
    const std::string lone = folder_ + "/lone";
    fs::create_directories(lone);
    for (const char* name : {"libtvBase.so", "libtvTrustedLibrary.so"})
        fs::copy_file(examples::programPath(TV_BUILD_DIR "/lib/tarvic/") + name, lone + "/" + name,
                      fs::copy_options::overwrite_existing);
    const Outcome built = build(lone, lone);
    ASSERT_EQ(built.exitCode, 0) << built.output;

    const Outcome run = tour(lone);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("card_api_tour: no free card"), std::string::npos) << run.output;
    EXPECT_EQ(count(run.output, "TARVIC: PCI-family cards cannot be reached: "), 1u) << run.output;
    EXPECT_EQ(count(run.output, "TARVIC: USB cards cannot be reached: no D2XX library (" + lone
                                    + "/libtvFtd.so: cannot open shared object file"),
              1u)
        << run.output;
    EXPECT_EQ(run.output.find("USB card: card "), std::string::npos) << run.output;
}

// The USB stand-in cannot make the lock file of a channel: the card library says that the channels
// are refused, the stand-in says why, and neither says it more than once.
TEST_F(OwnBuild, AUsbChannelLockThatCannotBeMadeIsNamed)
{
    ASSERT_NE(line_, "");
    const Outcome built = build(folder_, examples::programPath(TV_BUILD_DIR "/lib/tarvic"));
    ASSERT_EQ(built.exitCode, 0) << built.output;

    const std::string runtime = folder_ + "/run";
    struct Case {
        const char* what;
        mode_t mode;       // of the runtime folder
        bool folderAtLock; // a folder in the place of channel A's lock file
        std::string why;
    } cases[] = {
        {"a folder in the lock file's place", 0700, true,
         runtime + "/tvftd-" + kUsbChannelA + ".lock: Is a directory"},
        {"a runtime folder open to others", 0777, false, runtime + " is not a private folder of this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runtime);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        if (c.folderAtLock) {
            ASSERT_EQ(::mkdir((runtime + "/tvftd-" + kUsbChannelA + ".lock").c_str(), 0700), 0);
        }
        ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);

        // The PCI card may be missing too (through the daemon, whose folder is there as well).
        const Outcome run = tour(folder_, "XDG_RUNTIME_DIR=\"" + runtime + "\"");
        EXPECT_EQ(count(run.output, "tvFtd: USB channel " + kUsbChannelA + " cannot be claimed: " + c.why + "\n"), 1u)
            << run.output;
        EXPECT_EQ(count(run.output, "TARVIC: USB cards cannot be reached: the D2XX library refuses to open their "
                                    "channels (FT_OpenEx status 0x00000107)"),
                  1u)
            << run.output;
        EXPECT_EQ(run.output.find("USB card: card "), std::string::npos) << run.output;
        ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    }
}

} // namespace
