/*
 * Runs the lookups for driver paths, file versions, error texts and version words against a
 * simulated list of loaded drivers. A test registers drivers through scoped objects, asks for a
 * path or module, and passes the result on to the version or error text lookup. System folder,
 * language and registrations are process-wide, so the fixture and the scopes undo them before the
 * next test. The tests outside the fixture load the real shared library or do plain bit
 * arithmetic.
 */
#include "cardapi/core/SystemSupport.h"

#include "cardapi/core/Field.h"
#include "cardapi/core/Version.h"
#include "protocol/DriverMessages.h"
#include "platform/LoadedDrivers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace {

// Code 5 also exists in the system's table with another text, so a lookup shows which table wins.
// The empty German text in the second row forces the fallback to English.
constexpr platform::MessageEntry kDriverTable[] = {
    {0xE0070031, "Access denied.\r\n", "Zugriff verweigert.\r\n", "T_ACCESS"},
    {0xE0070040, "Line feed only.\n", "", "T_LF"},
    {5, "Driver's own text for 5.\r\n", nullptr, "T_FIVE"},
};

// English messages and a known system folder for every test; drivers registered per test.
class SystemSupportTest : public ::testing::Test {
protected:
    SystemSupportTest()
    {
        ::setenv("LC_ALL", "C", 1);
        platform::overrideSystemDirectory("/opt/tarvic");
    }
    // gtest builds a new fixture for each test, so a test may change the folder or LC_ALL without
    // undoing it.
    ~SystemSupportTest() override
    {
        platform::clearSystemDirectoryOverride();
        ::unsetenv("LC_ALL");
    }

    static platform::LoadedDriver driver(const char* path, std::span<const platform::MessageEntry> table = {})
    {
        return platform::LoadedDriver{path, {}, platform::FileVersion{{2, 0, 7, 9}}, table};
    }
};

TEST_F(SystemSupportTest, DriverPathReplacesTheSystemRootAndIsUpperCase)
{
    // Registered first, so a search that took the first driver instead of comparing names would
    // fail below.
    platform::DriverRegistration other(driver("\\SystemRoot\\system32\\drivers\\other.sys"));
    platform::DriverRegistration tvk(driver("\\SystemRoot\\system32\\drivers\\TVK310.sys"));
    platform::DriverRegistration bus(driver("/usr/lib/tarvic/drivers/tvftbus.sys"));

    // A lower-case part of the file name is enough to match. \SystemRoot gives way to the system
    // folder, which keeps its case, while the rest is upper-cased and gets forward slashes.
    EXPECT_EQ(tvb::GetDriverFilePath("tvk31"), "/opt/tarvic/SYSTEM32/DRIVERS/TVK310.SYS");
    EXPECT_EQ(tvb::GetDriverFilePath("TVFTBUS"), "/USR/LIB/TARVIC/DRIVERS/TVFTBUS.SYS");
    EXPECT_EQ(tvb::GetDriverFilePath("nosuch"), "");

    platform::overrideSystemDirectory(std::nullopt);
    EXPECT_EQ(tvb::GetDriverFilePath("TVK31"), "");
}

TEST_F(SystemSupportTest, DriverFileVersionIsFoundThroughItsPath)
{
    EXPECT_EQ(tvb::GetDriverFilePath("TVK31"), "");
    platform::DriverRegistration tvk(driver("\\SystemRoot\\system32\\drivers\\TVK310.sys"));
    uint32_t v[4] = {};
    ASSERT_TRUE(tvb::GetFileVersion(v[0], v[1], v[2], v[3], tvb::GetDriverFilePath("TVK31")));
    EXPECT_EQ((std::array<uint32_t, 4>{v[0], v[1], v[2], v[3]}), (std::array<uint32_t, 4>{2, 0, 7, 9}));
    EXPECT_FALSE(tvb::GetFileVersion(v[0], v[1], v[2], v[3], "/no/such/file"));
}

TEST_F(SystemSupportTest, ErrorDescriptionStripsLineEndsAndPrefersTheModule)
{
    platform::MessageModule module(kDriverTable);
    // A null module asks the system's table alone, so 5 yields the system's text there and the
    // driver's own with the module.
    struct Case {
        tvb::ModuleHandle module;
        uint32_t status;
        const char* text;
    } const cases[] = {
        {&module, 0xE0070031, "Access denied."},
        {&module, 0xE0070040, "Line feed only."},
        {&module, 5, "Driver's own text for 5."},
        {&module, 1167, "The device is not connected."}, // the system's table serves too
        {nullptr, 0xE0070031, "No error description exists"},
        {nullptr, 5, "Access denied."},
        {&module, 0xDEADBEEF, "No error description exists"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tvb::GetErrorDescription(c.module, c.status), c.text) << std::hex << c.status;
}

TEST_F(SystemSupportTest, ErrorDescriptionFollowsTheUserLanguage)
{
    platform::MessageModule module(kDriverTable);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(tvb::GetErrorDescription(&module, 0xE0070031), "Zugriff verweigert.");
    EXPECT_EQ(tvb::GetErrorDescription(&module, 0xE0070040), "Line feed only."); // no German text
}

TEST_F(SystemSupportTest, DriverModuleServesItsOwnOrTheCompiledTable)
{
    {
        tvb::LoadSysModule none;
        EXPECT_EQ(none.GetModule(), nullptr);
    }
    {
        platform::DriverRegistration tvk(driver("\\SystemRoot\\system32\\drivers\\TVK310.sys", kDriverTable));
        tvb::LoadSysModule loaded;
        ASSERT_NE(loaded.GetModule(), nullptr);
        EXPECT_EQ(tvb::GetErrorDescription(loaded.GetModule(), 0xE0070031), "Access denied.");
    }
    platform::DriverRegistration tvk(driver("\\SystemRoot\\system32\\drivers\\TVK310.sys"));
    tvb::LoadSysModule compiled;
    ASSERT_NE(compiled.GetModule(), nullptr);
    // Comparing addresses shows that the compiled table itself is served, not a copy or another
    // table with equal texts.
    EXPECT_EQ(compiled.GetModule()->table().data(), tvd::driverMessages<platform::MessageEntry>().data());
}

TEST(SystemSupport, ModulePathAndVersionOfTheSharedLibrary)
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // From /b/bin/test this gives /b/lib/tarvic/libtvBase.so. A failed read_symlink leaves exe
    // empty, and the check of ec below then skips the test.
    const auto library = exe.parent_path().parent_path() / "lib" / "tarvic" / "libtvBase.so";
    if (ec || !std::filesystem::exists(library))
        GTEST_SKIP() << "libtvBase.so not built";
    // Linked into this program, the library is not a module of its own (unless an earlier run of
    // this test left it loaded: the loader may keep it).
    if (void* earlier = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD))
        ::dlclose(earlier);
    else
        EXPECT_EQ(tvb::GetModulePath(), "");
    // RTLD_LOCAL keeps the library's symbols out of global lookup, so the tvb calls below still
    // run the copy linked into this program.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();

    const std::string path = tvb::GetModulePath();
    EXPECT_TRUE(std::filesystem::equivalent(path, library, ec)) << path;
    uint32_t v[4] = {};
    ASSERT_TRUE(tvb::GetFileVersion(v[0], v[1], v[2], v[3], path));
    const auto expected = tv::libraryVersion();
    EXPECT_EQ((std::array<uint32_t, 4>{v[0], v[1], v[2], v[3]}),
              (std::array<uint32_t, 4>{expected[0], expected[1], expected[2], expected[3]}));
    ::dlclose(handle);
}

TEST(SystemSupport, SplitVersionTakesTheFirstPartFromTheSelectedByte)
{
    // True takes bits 16 to 23 (0x06), false bits 24 to 31 (0xAA); the other three parts are the
    // same either way.
    EXPECT_EQ(tvb::SplitVersion(0xAA060301, true), (std::array<uint32_t, 4>{6, 3, 0, 1}));
    EXPECT_EQ(tvb::SplitVersion(0xAA060301, false), (std::array<uint32_t, 4>{0xAA, 3, 0, 1}));
    EXPECT_EQ(tvb::SplitVersion(0x60301, true), (std::array<uint32_t, 4>{6, 3, 0, 1}));
}

TEST(SystemSupport, DescriptorFieldsUseTheirMaskWord)
{
    // The mask is the first word here and the third in Access. The other words are all ones, so
    // using the wrong one would return the whole value.
    struct RegisterField {
        uint32_t mask, other;
    };
    struct Access {
        uint32_t space, offset, mask;
    };
    // 0x12345678 & 0x0000FF00 is 0x5600, shifted down by the mask's 8 trailing zero bits to 0x56.
    // The second mask leaves 0x10000000, shifted by 28 to 1.
    EXPECT_EQ(tv::GetRegField(0x12345678, RegisterField{0x0000FF00, 0xFFFFFFFF}), 0x56u);
    EXPECT_EQ(tv::GetDescField(0x12345678, Access{0xFFFFFFFF, 0xFFFFFFFF, 0xF0000000}), 0x1u);
}

} // namespace
