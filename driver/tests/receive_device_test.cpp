// Reception as the card library runs it in a program: through platform::Device and the driver
// host in threaded mode on the real clock. The built-in card's FlexRay cluster sends, the card
// moves the records into the DMA ring, the level interrupt sets this program's eventfd, and the
// list arrives in this program's buffer with pointers it can follow.

#include "platform/Device.h"
#include "platform/Event.h"
#include "platform/ProcessInfo.h"
#include "protocol/CardWordFormat.h"
#include "protocol/TVK310Protocol.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Points the process at a state directory of its own before the first test runs, so runs side by
// side don't share stored card state. With pid 4242 and no XDG_STATE_HOME set, the directory is
// /tmp/receive_device_4242.
class OwnCardState : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/receive_device_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
};
// Registered during static initialisation, before the tests start; googletest owns the object and
// deletes it.
const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new OwnCardState);

TEST(ReceiveThroughTheDevice, BusTrafficReachesThisProgramsBuffer)
{
    const uint32_t pid = platform::currentProcessId();
    // The pid in the device name is the one every request below carries as owner.
    auto card = platform::Device::open(std::string(tvd::kUserNamePrefix) + "0\\" + std::to_string(pid));
    ASSERT_TRUE(card) << card.error().text() << ": " << platform::Device::hostLoadError();
    auto send = [&](uint32_t code, const auto& request) {
        return card->control(code, &request, sizeof request, nullptr, 0).error;
    };
    tvd::InitReply init{};
    // Interface version 2 selects the list layout with 64-bit pointers, which the walk below
    // follows directly.
    const tvd::InitRequest initRequest{pid, 2};
    ASSERT_EQ(card->control(tvd::IOCTL_TVD_INIT, &initRequest, sizeof initRequest, &init, sizeof init).error, 0u);

    ASSERT_EQ(send(tvd::IOCTL_TVD_FR_MONITORING_START, tvd::FrMonitoringStartRequest{pid, 0, 3, 1, 1, 0, 0, 1}), 0u);
    platform::Event level(platform::Event::Reset::Auto);
    ASSERT_TRUE(level.isValid());
    // Set only after monitoring has started, because the first start of reception programs the DMA
    // interrupts afresh. The kind 15 is the level event.
    ASSERT_EQ(
        send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, tvd::EventHandleRequestV2{pid, 0, 15, 0, uint64_t(level.descriptor())}),
        0u);
    ASSERT_EQ(send(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, tvd::SwitchWithValueRequest{pid, 1, {}, 1}), 0u);
    // The wait runs on the real clock, so the limit is generous and only bounds a failing run.
    ASSERT_TRUE(level.wait(tvtest::guard(std::chrono::seconds(120)))) << "the ring never reached 1 %";

    const tvd::OwnerOnlyRequest owner{pid};
    tvd::ReceiveLevelReply fill{};
    ASSERT_EQ(card->control(tvd::IOCTL_TVD_RECEIVE_LEVEL, &owner, sizeof owner, &fill, sizeof fill).error, 0u);
    // 1 % of a 2 MiB ring is about 20971 bytes, so a level event implies at least this much.
    ASSERT_GE(fill.available, 20000u);
    std::vector<std::byte> buffer(fill.available);
    // The driver writes absolute pointers based on this address, so the buffer must not be resized
    // or moved before the walk ends.
    const tvd::ReceiveRequestV2 receive{pid, 0, reinterpret_cast<uintptr_t>(buffer.data())};
    const auto r = card->control(tvd::IOCTL_TVD_RECEIVE, &receive, sizeof receive, buffer.data(), fill.available);
    ASSERT_EQ(r.error, 0u);
    ASSERT_GT(r.bytesReturned, 0u);

    // This program follows its list as any caller of the card library would.
    const std::byte* const end = buffer.data() + r.bytesReturned;
    std::set<uint32_t> ids;
    size_t frames = 0, infos = 0;
    // Each node is checked to lie within the returned bytes before it is read; a null next ends
    // the list.
    for (auto* p = reinterpret_cast<const tvPacket*>(buffer.data()); p != nullptr; p = p->next) {
        ASSERT_GE(reinterpret_cast<const std::byte*>(p), buffer.data());
        ASSERT_LT(reinterpret_cast<const std::byte*>(p), end);
        ASSERT_EQ(p->payload, p + 1);
        if (p->type == tvPacketTypeFlexRay) {
            const auto* f = static_cast<const tvFlexRayFrame*>(p->payload);
            // The header word holds more than the id, hence the mask.
            ids.insert(f->header & tv::cardword::FrameHeader::FrameId);
            ASSERT_EQ(f->data, reinterpret_cast<const uint8_t*>(f + 1));
            ++frames;
        } else if (p->type == tvPacketTypeInfo) {
            ++infos;
        }
    }
    EXPECT_GT(frames, 100u);
    EXPECT_GT(infos, 5u);
    EXPECT_TRUE(ids.count(1) && ids.count(2) && ids.count(70)) << ids.size() << " frame ids";

    EXPECT_EQ(send(tvd::IOCTL_TVD_FR_MONITORING_STOP, tvd::CcIndexRequest{pid, 0}), 0u);
    // Handle 0 withdraws the event while its descriptor is still open.
    EXPECT_EQ(send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, tvd::EventHandleRequestV2{pid, 0, 15, 0, 0}), 0u);
}

} // namespace
