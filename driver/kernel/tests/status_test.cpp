#include "driver/kernel/Status.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using tvk::Status;

// What a program reads after a request that ended with each status of this layer, after the
// platform's documented mapping of completion statuses to error codes.
const std::map<std::string, uint32_t> kExpected = {
    {"Success", 0},
    {"Pending", 997},                // the operation is in progress
    {"MoreProcessingRequired", 234}, // more data is available
    {"Unsuccessful", 31},            // a device attached to the system is not functioning
    {"NotImplemented", 1},           // incorrect function
    {"InvalidParameter", 87},
    {"InvalidDeviceRequest", 1},
    {"DeletePending", 5},         // access is denied
    {"ObjectNameNotFound", 2},    // file not found
    {"ObjectNameCollision", 183}, // already exists
    {"InsufficientResources", 1450},
    {"DeviceNotConnected", 1167},
    {"NoMemory", 8},
    {"NotSupported", 50},
    {"Cancelled", 995}, // operation aborted
    {"InvalidUserBuffer", 1784},
    {"InvalidHandle", 6},
    {"ResourceDataNotFound", 1812},
    {"DeviceConfigurationError", 1610},
    {"NotMappedData", 487}, // attempt to access an invalid address
    {"Timeout", 1460},
    {"DeviceDoorOpen", 1166},
};

TEST(Status, EveryStatusOfTheLayerHasItsCallerVisibleCode)
{
    std::set<uint32_t> values;
    for (const tvk::StatusName& s : tvk::kStatuses) {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(values.insert(tvk::toU32(s.status)).second) << "two statuses share one value";
        EXPECT_NE(tvk::toLastError(s.status), tvk::kLastErrorUnmapped) << "no caller-visible code";
        const auto expected = kExpected.find(s.name);
        if (expected == kExpected.end()) {
            ADD_FAILURE() << "no expected code listed for this status";
            continue;
        }
        EXPECT_EQ(tvk::toLastError(s.status), expected->second);
    }
    EXPECT_EQ(std::size(tvk::kStatuses), kExpected.size()) << "an expected code names no status";
}

TEST(Status, CustomerStatusesPassUnchangedAndOthersHaveNoText)
{
    EXPECT_EQ(tvk::toLastError(tvk::statusFrom(0xE0070031)), 0xE0070031u);
    EXPECT_EQ(tvk::toLastError(tvk::statusFrom(0x60070002)), 0x60070002u);
    EXPECT_EQ(tvk::toLastError(tvk::statusFrom(0xC000003E)), tvk::kLastErrorUnmapped);
}

TEST(Status, SeverityComesFromTheTopBits)
{
    EXPECT_TRUE(tvk::isSuccess(Status::Pending));
    EXPECT_FALSE(tvk::isError(Status::DeviceDoorOpen)) << "a warning";
    EXPECT_FALSE(tvk::isSuccess(Status::DeviceDoorOpen));
    EXPECT_TRUE(tvk::isError(Status::NotMappedData));
    EXPECT_TRUE(tvk::isSuccess(tvk::statusFrom(0x60070002)));
}

} // namespace
