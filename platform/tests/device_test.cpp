#include "platform/Device.h"
#include "platform/DeviceBackend.h"
#include "platform/tests/SharedGroups.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The simulated cards keep their flash and ids per user; this program's cards get their own folder
// so that test programs running at the same time do not share card state.
class OwnCardState : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/platform_device_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
};
const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new OwnCardState);

// Whether or not the driver host is beside this program, a name that no driver creates is not
// found, and the caller learns so through the error value rather than a crash.
TEST(Device, UnknownNamesAreNotFound)
{
    for (const char* name : {"\\\\.\\NO_SUCH_DEVICE", "", "\\\\.\\TARVICK31_ERAY_D9", "TARVICK31_ERAY_D0"}) {
        const auto device = platform::Device::open(name);
        ASSERT_FALSE(device) << name;
        EXPECT_EQ(device.error().code(), platform::SystemError::FileNotFound) << name;
    }
}

// The driver host library runs its code once loaded: one that others can change, or whose folder
// they can, is refused with its name and the reason, and never loaded.
TEST(Device, AHostLibraryOthersCanChangeIsNotLoaded)
{
    const platform::tests::SharedGroups groupsWithOtherMembers;
    char folder[] = "/tmp/device_test_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/" + platform::kHostLibraryName;
    std::filesystem::copy_file(TV_FAKE_MODULE, path);
    ::chmod(folder, 0775);
    std::string error;
    const std::string paths[] = {path};
    EXPECT_EQ(platform::loadDeviceBackendFrom(paths, platform::kDeviceBackendSymbol, error), nullptr);
    EXPECT_NE(error.find(path + ": not loaded, "), std::string::npos) << error;
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "never loaded";
    std::filesystem::remove_all(folder);
}

} // namespace
