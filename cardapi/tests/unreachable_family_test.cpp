// A family of cards the library cannot reach is told to the program, not only on standard error:
// here the USB cards, whose D2XX library the rule for loaded code refuses (others can write it).
// The binding is loaded once per process, so the program has this one situation.

#include "cardapi/api/Common.h"
#include "cardapi/tests/TestSupport.h"
#include "platform/LoadedDrivers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tvb {
namespace {

// A system folder whose lib/tarvic/libtvFtd.so group and others can write, named before the
// binding is first used.
class RefusedUsbLibrary : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/tvtest_refused_usb_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        const std::filesystem::path folder = root + "/lib/tarvic";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        library = (folder / "libtvFtd.so").string();
        std::ofstream(library) << "never loaded";
        ASSERT_EQ(::chmod(library.c_str(), 0666), 0);
        platform::overrideSystemDirectory(root);
    }
    void TearDown() override
    {
        platform::clearSystemDirectoryOverride();
        std::filesystem::remove_all(root);
    }
    static inline std::string root;
    static inline std::string library;
};
const auto* const gRefused = ::testing::AddGlobalTestEnvironment(new RefusedUsbLibrary);

TEST(UnreachableFamily, TheReasonReachesTheProgramThroughTheErrorTexts)
{
    Common common{nullptr};
    const std::string refusal = RefusedUsbLibrary::library + ": not loaded, " + RefusedUsbLibrary::library
                                + " is writable by group or others (mode 0666)";

    // The list leaves the USB cards out and succeeds, as before.
    tvCardInfo* list = nullptr;
    ASSERT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);

    // The program asks why cards are missing from it.
    const tvErrorValue families = common.CheckCardFamilies();
    EXPECT_EQ(tv::ErrorCode(families), 107u);
    const std::string why = tvtest::DetailText(families);
    EXPECT_EQ(why.rfind("USB cards cannot be reached: no D2XX library (", 0), 0u) << why;
    EXPECT_NE(why.find(refusal), std::string::npos) << why;

    // A card it knows from before, looked for by its id, is unknown, and the answer says why.
    tvHandle handle = nullptr;
    const tvErrorValue opened = common.Open(&handle, (2u << 28) | 0x123456);
    EXPECT_EQ(tv::ErrorCode(opened), 111u);
    EXPECT_EQ(tvtest::DetailText(opened), "Unknown Tarvic id. " + why);
    EXPECT_EQ(handle, nullptr);
}

} // namespace
} // namespace tvb
