#include "platform/Device.h"

#include <gtest/gtest.h>

namespace {

// Whether or not the driver host is beside this program, a name that no driver creates is not
// found, and the caller learns so through the error value rather than a crash.
TEST(Device, UnknownNamesAreNotFound)
{
    for (const char* name : {"\\\\.\\NO_SUCH_DEVICE", "", "\\\\.\\TARVICK31_ERAY_D9", "TARVICK31_ERAY_D0"}) {
        uint32_t error = 0;
        EXPECT_EQ(platform::Device::open(name, &error), nullptr) << name;
        EXPECT_EQ(error, platform::kErrorFileNotFound) << name;
    }
}

} // namespace
