/*
 * Checks the list of loaded drivers, which gains entries in two ways: from a DriverRegistration
 * object and from a shared library opened with dlopen. Either way the driver reports a \SystemRoot
 * path, and the overridden system directory decides which file path it is found under. Version and
 * message lookups by that path must then reach the driver. The last test covers message texts
 * alone and needs no driver.
 */
#include "platform/LoadedDrivers.h"
#include "platform/MessageModule.h"
#include "platform/ModuleList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>

namespace {

class LoadedDriversTest : public ::testing::Test {
protected:
    // With this override, "\SystemRoot\system32\drivers\x.sys" is looked up as
    // "/opt/Tarvic/system32/drivers/x.sys". It is process-wide state, so the destructor has to
    // clear it for later tests.
    LoadedDriversTest() { platform::overrideSystemDirectory("/opt/Tarvic"); }
    ~LoadedDriversTest() override { platform::clearSystemDirectoryOverride(); }

    static std::optional<platform::LoadedDriver> byReportedPath(const std::string& reported)
    {
        // Compares the reported path exactly and returns a copy, so the result stays usable after
        // the list is gone.
        for (auto& d : platform::loadedDrivers())
            if (d.reportedPath == reported)
                return d;
        return std::nullopt;
    }
};

TEST_F(LoadedDriversTest, RegistrationLastsAsLongAsItsObject)
{
    const std::string reported = "\\SystemRoot\\system32\\drivers\\tvftbus.sys";
    {
        platform::DriverRegistration bus({reported, {}, platform::FileVersion{{2, 4, 16, 0}}, {}});
        ASSERT_TRUE(byReportedPath(reported));
        // The lookup by mapped path ignores case, but the path must match in full: the name one
        // letter short, below, finds nothing.
        auto found = platform::findLoadedDriver("/OPT/TARVIC/SYSTEM32/DRIVERS/TVFTBUS.SYS");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->reportedPath, reported);
        EXPECT_EQ(platform::readFileVersion("/opt/Tarvic/system32/drivers/tvftbus.sys")->text(), "2.4.16.0");
        EXPECT_FALSE(platform::findLoadedDriver("/opt/Tarvic/system32/drivers/tvftbus.sy"));
    }
    EXPECT_FALSE(byReportedPath(reported));
}

TEST_F(LoadedDriversTest, DriverModuleAppearsWhileLoaded)
{
    std::error_code ec;
    // The library is looked for beside the running program, so the working directory does not
    // matter.
    const auto module = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "libtvFakeDriver.so";
    const std::string reported = "\\SystemRoot\\system32\\drivers\\FakeDrv.sys";
    const std::string mapped = "/OPT/TARVIC/SYSTEM32/DRIVERS/FAKEDRV.SYS";
    EXPECT_FALSE(byReportedPath(reported));

    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto modules = platform::loadedModules();
    EXPECT_NE(std::find(modules.begin(), modules.end(), module.string()), modules.end());

    auto driver = byReportedPath(reported);
    ASSERT_TRUE(driver);
    // Compares the identity of the files, so a differently spelled path to the same library
    // passes.
    EXPECT_TRUE(std::filesystem::equivalent(driver->filePath, module, ec));
    auto version = platform::readFileVersion(mapped); // taken from the module's file
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), "3.1.4.1");
    auto messages = platform::MessageModule::load(mapped);
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(messages->table().empty()); // brings no table and is not one we compile

    ::dlclose(handle);
    // A library stays loaded while another handle to it is open, so this also needs the lookups
    // above to have kept none.
    EXPECT_FALSE(byReportedPath(reported));
}

TEST(MessageModule, LooksUpModuleThenSystemInTheLanguage)
{
    // Entry 5 has no German text, so a German request gets the English one. Its id is also a
    // system message, and the module's text wins whenever a module is given; 1167 is not in this
    // table and falls through to the system's.
    constexpr platform::MessageEntry table[] = {{7, "seven\r\n", "sieben\r\n", "SEVEN"},
                                                {5, "mine\r\n", nullptr, "MINE"}};
    platform::MessageModule module(table);
    using platform::Language;
    EXPECT_EQ(platform::formatMessage(&module, 7, Language::German), "sieben\r\n");
    EXPECT_EQ(platform::formatMessage(&module, 5, Language::German), "mine\r\n");
    EXPECT_EQ(platform::formatMessage(nullptr, 5, Language::English), "Access denied.\r\n");
    EXPECT_EQ(platform::formatMessage(&module, 1167, Language::English), "The device is not connected.\r\n");
    EXPECT_EQ(platform::formatMessage(&module, 4242, Language::English), std::nullopt);
}

} // namespace
