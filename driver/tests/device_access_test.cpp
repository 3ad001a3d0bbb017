#include "protocol/TVK310Protocol.h"
#include "platform/Device.h"
#include "platform/LoadedDrivers.h"
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace {

// The simulated cards keep their flash and ids per user; this program's cards get their own folder
// so that test programs running at the same time do not share card state.
class OwnCardState : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/device_access_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
};
const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new OwnCardState);

// The built-in simulated hardware has a PCI-family card in slot 0; this program reaches it by its
// device name, as the card library does.
std::string cardName(std::string tail)
{
    return std::string(tvd::kUserNamePrefix) + "0" + (tail.empty() ? "" : "\\" + tail);
}

TEST(DeviceAccess, OpensTheSimulatedCardByItsNameAndSendsCommands)
{
    const uint32_t pid = platform::currentProcessId();
    auto card = platform::Device::open(cardName(std::to_string(pid)));
    ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();

    tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
    auto r = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0);
    EXPECT_EQ(r.error, 0u);

    // Driver statuses arrive unchanged; system statuses as the caller's error values.
    level.ownerId = pid + 1;
    r = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0);
    EXPECT_EQ(r.error, 0xE0070031u);
    r = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, 8, nullptr, 0);
    EXPECT_EQ(r.error, platform::SystemError::InvalidParameter);
    r = card->control(tvd::controlCode(0xA03), &level, 4, nullptr, 0);
    EXPECT_EQ(r.error, 1u) << "invalid function";
    r = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, nullptr, 12, nullptr, 0);
    EXPECT_NE(r.error, 0u);

    // Another process's id in the name is refused; a second open by this process is allowed.
    auto impostor = platform::Device::open(cardName(std::to_string(pid + 1)));
    ASSERT_FALSE(impostor);
    EXPECT_EQ(impostor.error().value(), 0xE0070031u);
    auto second = platform::Device::open(cardName(std::to_string(pid)));
    EXPECT_TRUE(second);
}

// Once a device was opened the driver shows among the loaded drivers, with its version and texts.
TEST(DeviceAccess, TheDriverIsListedWhileLoaded)
{
    auto card = platform::Device::open(cardName(std::to_string(platform::currentProcessId())));
    ASSERT_TRUE(card);
    bool found = false;
    for (const platform::LoadedDriver& d : platform::loadedDrivers()) {
        if (d.reportedPath != "\\SystemRoot\\system32\\drivers\\TVK310.sys")
            continue;
        found = true;
        EXPECT_FALSE(d.messages.empty());
        const auto version = d.version ? d.version : platform::readFileVersion(d.filePath);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version->parts[0], 6); // the driver carries the card library's version, 6.3.0.0
    }
    EXPECT_TRUE(found);
}

// Runs last in this program: the card is pulled while open, then removed after the close.
TEST(DeviceAccessZ, SurpriseRemovalAsTheLibrarySeesIt)
{
    const std::string name = cardName(std::to_string(platform::currentProcessId()));
    auto opened = platform::Device::open(name);
    ASSERT_TRUE(opened) << opened.error().text();
    std::optional<platform::Device> card = std::move(*opened);
    EXPECT_EQ(platform::Device::simulate(0, "no-such-action"), platform::SystemError::FileNotFound);
    EXPECT_EQ(platform::Device::simulate(5, "surprise-remove"), platform::SystemError::FileNotFound);
    ASSERT_EQ(platform::Device::simulate(0, "surprise-remove"), 0u);

    tvd::SwitchWithValueRequest level{platform::currentProcessId(), 1, {}, 50};
    const auto r = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0);
    EXPECT_EQ(r.error, platform::SystemError::DeviceNotConnected);
    opened = platform::Device::open(name);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), platform::SystemError::DeviceNotConnected);

    card.reset(); // last close
    EXPECT_EQ(platform::Device::simulate(0, "remove"), 0u);
    opened = platform::Device::open(name);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), platform::SystemError::FileNotFound);
}

TEST(DeviceAccess, EmptySlotsAreNotFound)
{
    const auto opened = platform::Device::open(std::string(tvd::kUserNamePrefix) + "7");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), platform::SystemError::FileNotFound);
}

} // namespace
