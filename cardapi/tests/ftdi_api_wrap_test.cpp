#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/tests/TestSupport.h"
#include "cardapi/tests/UsbTestSupport.h"

#include "platform/LoadedDrivers.h"
#include "platform/tests/SharedGroups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

using tv::ftd::Entry;
using tvb::FTDI_ApiWrap;
using testing::HasSubstr;

namespace {

const std::string kStubDir = tvtest::BesideProgram(TV_FTD_STUB_DIR);

class FtdiApiWrapTest : public ::testing::Test {
protected:
    tvtest::LogCapture log{tvb::GetFtdiTracer()};
};

TEST_F(FtdiApiWrapTest, TheStandInInTheSystemFolderBindsAllEntryPoints)
{
    FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
    EXPECT_EQ(&ftdi, &FTDI_ApiWrap::Instance());
    EXPECT_EQ(ftdi.LoadResult(), FTDI_ApiWrap::kLoaded);
    EXPECT_EQ(ftdi.LoadError(), "");
    EXPECT_NE(ftdi.Pointer<Entry::FT_ListDevices>(), nullptr);
    EXPECT_NE(ftdi.Pointer<Entry::FT_SetUSBParameters>(), nullptr);
    // An entry point the card library does not use answers "not supported".
    uint32_t version = 0;
    EXPECT_EQ(ftdi.Call<Entry::FT_GetLibraryVersion>(&version), tv::ftd::NotSupported);
    // A second binding by the same path gets the library already mapped.
    const std::string path = *platform::systemDirectory() + "/lib/tarvic/libtvFtd.so";
    FTDI_ApiWrap again(path);
    EXPECT_EQ(again.LoadResult(), 0u);
    EXPECT_EQ(again.Pointer<Entry::FT_Read>(), ftdi.Pointer<Entry::FT_Read>());
}

TEST_F(FtdiApiWrapTest, TheStandInNamesItsBusDriverAmongTheLoadedDrivers)
{
    ASSERT_EQ(FTDI_ApiWrap::Instance().LoadResult(), 0u);
    const auto sys = platform::systemDirectory();
    ASSERT_TRUE(sys);
    const auto driver = platform::findLoadedDriver(*sys + "/system32/drivers/tvftbus.sys");
    ASSERT_TRUE(driver);
    ASSERT_TRUE(driver->version);
    EXPECT_EQ(driver->version->text(), "2.4.16.0"); // at least 0x02041000 packed, as the version check needs
}

// Beside the card library first (here it is linked into the test program), then the system
// folder; the stand-in of the build tree is found in the second.
TEST_F(FtdiApiWrapTest, TheLibraryIsLookedForBesideTheCardLibraryThenInTheSystemFolder)
{
    const std::string programFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(FTDI_ApiWrap::LibraryPaths(),
              (std::vector<std::string>{programFolder + "/libtvFtd.so",
                                        *platform::systemDirectory() + "/lib/tarvic/libtvFtd.so"}));
}

TEST_F(FtdiApiWrapTest, WithoutLibraryNothingIsLookedUp)
{
    const auto empty = std::filesystem::temp_directory_path() / "tvftdi-no-library";
    std::filesystem::create_directories(empty);
    platform::overrideSystemDirectory(empty.string());
    FTDI_ApiWrap ftdi;
    platform::clearSystemDirectoryOverride();

    EXPECT_EQ(ftdi.LoadResult(), FTDI_ApiWrap::kNotLoaded);
    EXPECT_FALSE(ftdi.IsLoaded());
    // Each place looked at is named, in the order tried, and both are in the reason.
    const std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/libtvFtd.so";
    const std::string inSystem = empty.string() + "/lib/tarvic/libtvFtd.so";
    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("DEBUG tvBase.FTDI_ApiWrap - USB driver path: " + beside));
    EXPECT_THAT(lines[1], HasSubstr("DEBUG tvBase.FTDI_ApiWrap - USB driver path: " + inSystem));
    EXPECT_THAT(ftdi.LoadError(), HasSubstr("no D2XX library ("));
    EXPECT_THAT(ftdi.LoadError(), HasSubstr(beside + ": cannot open shared object file"));
    EXPECT_THAT(ftdi.LoadError(), HasSubstr(inSystem + ": cannot open shared object file"));

    // No system folder at all, or a name without folder: never a search of other folders.
    platform::overrideSystemDirectory(std::nullopt);
    EXPECT_EQ(FTDI_ApiWrap().LoadResult(), FTDI_ApiWrap::kNotLoaded);
    platform::clearSystemDirectoryOverride();
    FTDI_ApiWrap bare("libtvFtd.so");
    EXPECT_EQ(bare.LoadResult(), FTDI_ApiWrap::kNotLoaded);
    EXPECT_THAT(bare.LoadError(), HasSubstr("libtvFtd.so: not a full path"));
}

// Loading a library runs its code: as plug-ins, the library is loaded only when neither it nor a
// folder on its path can be changed by anybody but the user or root, and a library missing from a
// folder others can write is not taken as merely missing; what is refused is said with the reason.
struct TrustCase {
    const char* what;
    std::filesystem::perms above, folder, file;
    bool present;
    const char* reason; // "" when it loads; else the reason, FILE, FOLDER and ABOVE standing for the paths
};

TEST_F(FtdiApiWrapTest, ALibraryOthersCanChangeIsNotLoaded)
{
    using std::filesystem::perms;
    const perms owner = perms::owner_all;
    const perms readable = perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    const perms closed = owner | readable;
    // The group of the files has another member than the user.
    const platform::tests::SharedGroups groupsWithOtherMembers;
    const TrustCase cases[] = {
        {"the user's file in the user's folder", closed, closed, closed, true, ""},
        {"file writable by the group", closed, closed, closed | perms::group_write, true,
         "FILE is writable by group or others (mode 0775)"},
        {"folder writable by others", closed, perms::all, closed, true,
         "FOLDER is writable by group or others (mode 0777)"},
        {"a folder further up writable by others", perms::all, closed, closed, true,
         "ABOVE is writable by group or others (mode 0777)"},
        {"missing from a folder others can write", closed, perms::all, closed, false,
         "FILE is missing and FOLDER is writable by group or others (mode 0777)"},
    };
    const auto base = std::filesystem::temp_directory_path() / ("tvftdi-trust-" + std::to_string(::getpid()));
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto above = base / std::to_string(&c - cases);
        const auto folder = above / "lib";
        std::filesystem::create_directories(folder);
        const auto file = folder / "libtvFtd.so";
        if (c.present) {
            std::filesystem::copy_file(kStubDir + "/libtvFtdStubNoRead.so", file);
            std::filesystem::permissions(file, c.file);
        }
        std::filesystem::permissions(folder, c.folder);
        std::filesystem::permissions(above, c.above);

        FTDI_ApiWrap ftdi(file.string());
        if (*c.reason == '\0') {
            EXPECT_TRUE(ftdi.IsLoaded());
            EXPECT_EQ(ftdi.LoadResult(), FTDI_ApiWrap::kNotExported) << "the stub lacks FT_Read";
            continue;
        }
        std::string reason = c.reason;
        for (const auto& [name, path] : {std::pair{"FILE", file}, {"FOLDER", folder}, {"ABOVE", above}})
            if (const auto at = reason.find(name); at != std::string::npos)
                reason.replace(at, std::string(name).size(), path.string());
        EXPECT_FALSE(ftdi.IsLoaded());
        EXPECT_EQ(ftdi.LoadResult(), FTDI_ApiWrap::kNotLoaded);
        const std::string skipped = file.string() + ": not loaded, " + reason;
        EXPECT_EQ(ftdi.LoadError(), "no D2XX library (" + skipped + ")");
        EXPECT_EQ(log->Count("ERROR tvBase.FTDI_ApiWrap - D2XX library " + skipped), 1u);
    }
    std::filesystem::remove_all(base);
}

TEST_F(FtdiApiWrapTest, ALibraryWithoutOneEntryPointIsRefusedWithOneLine)
{
    FTDI_ApiWrap ftdi(kStubDir + "/libtvFtdStubNoUASize.so");
    EXPECT_EQ(ftdi.LoadResult(), FTDI_ApiWrap::kNotExported);
    EXPECT_EQ(log->Count("isn't exported"), 1u);
    EXPECT_EQ(log->Count("DEBUG tvBase.FTDI_ApiWrap - Function FT_EE_UASize isn't exported from FTDI API."), 1u);
    EXPECT_EQ(ftdi.Pointer<Entry::FT_EE_UASize>(), nullptr);
    EXPECT_NE(ftdi.Pointer<Entry::FT_EE_UAWrite>(), nullptr);
    EXPECT_EQ(ftdi.LoadError(), kStubDir + "/libtvFtdStubNoUASize.so lacks FT_EE_UASize");
}

TEST_F(FtdiApiWrapTest, ACallWithoutPointerFailsWithTheBindingStatusAndSaysSo)
{
    FTDI_ApiWrap ftdi(kStubDir + "/libtvFtdStubNoRead.so");
    EXPECT_EQ(ftdi.LoadResult(), FTDI_ApiWrap::kNotExported);
    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_EQ(ftdi.Call<Entry::FT_Read>(nullptr, &byte, 1u, &got), 0xEBE102u);
    EXPECT_EQ(log->Count("DEBUG tvBase.FTDI_ApiWrap - Function FT_Read has no func_p."), 1u);
    // The others still reach the library.
    EXPECT_EQ(ftdi.Call<Entry::FT_Write>(nullptr, &byte, 1u, &got), 0u);

    // After the end of the process's use every call says it has no pointer.
    ftdi.Unload();
    EXPECT_EQ(ftdi.Call<Entry::FT_Write>(nullptr, &byte, 1u, &got), 0xEBE102u);
    EXPECT_EQ(log->Count("Function FT_Write has no func_p."), 1u);
}

} // namespace
