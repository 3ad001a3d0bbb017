#include "cardapi/controllers/BoschERayMessageBufferManager.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/tests/FakeCard.h"
#include "cardapi/tests/TestSupport.h"
#include "platform/Device.h"
#include "platform/MessageModule.h"
#include "platform/ProcessInfo.h"
#include "protocol/DriverMessages.h"
#include "protocol/TVK310Protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tvb;
using ::testing::ElementsAre;

// A FlexRay controller whose operations do nothing but hand out one E-Ray manager; it stands for
// the E-Ray classes where only the base class's own behaviour is under test.
class StubFlexRay : public test::FakeFlexRay {
public:
    using FakeFlexRay::FakeFlexRay;

    // What an E-Ray class does when it derives buffers from a CHI text.
    tvErrorValue AddOwnBuffer(const tvMsgBufCfg& cfg, uint32_t& id) { return AddMessageBuffer(0, cfg, id); }

    MessageBufferManager* GetMessageBufferManager(uint32_t cc) override { return cc == 0 ? &manager : nullptr; }
    // The E-Ray's: GTUC7 holds the static slots (bits 16-25), MHDC the static payload (bits 0-6).
    bool IsStaticSlotRegister(uint32_t offset) const override { return offset == 0xB8; }
    uint32_t GetNumberOfStaticSlots(uint32_t value) const override { return (value >> 16) & 0x3FF; }
    bool IsStaticPayloadRegister(uint32_t offset) const override { return offset == 0x98; }
    uint32_t GetStaticPayloadLength(uint32_t value) const override { return value & 0x7F; }
    bool IsThirdLimitRegister(uint32_t offset) const override
    {
        return thirdLimitRegister != 0 && offset == thirdLimitRegister;
    }
    uint32_t GetThirdLimit(uint32_t value) const override { return value & 0x7F; }
    bool IsCcRegisterOffset(uint32_t) const override { return true; }
    bool IsConfigRegisterOffset(uint32_t) const override { return true; }
    bool IsWritableConfigRegister(uint32_t) const override { return true; }
    bool IsDirectRegisterOffset(uint32_t) const override { return true; }

    BoschERay::MessageBufferManager manager{GetTracer()};
    uint32_t thirdLimitRegister = 0; // 0: none, as on the E-Ray
};

using StubCAN = test::FakeCan;

tvMsgBufCfg StaticTx(uint32_t frameId, uint32_t payload)
{
    tvMsgBufCfg cfg = MakeTxMsgBufCfg();
    cfg.ChannelFilter = tvChannelA;
    SetMsgBufField(cfg, MsgBufTx::FrameId, frameId);
    SetMsgBufField(cfg, MsgBufTx::PayloadLength, payload);
    SetMsgBufField(cfg, MsgBufTx::PayloadLengthMax, payload);
    return cfg;
}

TEST(ControllerBase, NamesTracerAndHandles)
{
    CCCommon common(uint64_t(0x1234));
    EXPECT_EQ(common.GetName(), "CCCommon");
    EXPECT_EQ(common.GetTracer(), tv::Tracer::Get("tvBase.TARVIC"));
    EXPECT_EQ(common.GetUSBContext(), 0x1234u);
    EXPECT_EQ(common.GetDeviceHandle(), nullptr);
    EXPECT_EQ(common.GetMessageModule(), nullptr);
    EXPECT_EQ(common.Init(), 0u);

    StubFlexRay flexRay(nullptr, nullptr);
    EXPECT_EQ(flexRay.GetName(), "CCFlexRay");
    EXPECT_EQ(flexRay.GetUSBContext(), 0u);
    flexRay.SetUSBContext(7);
    EXPECT_EQ(flexRay.GetUSBContext(), 7u);
    StubCAN can(uint64_t(1));
    EXPECT_EQ(can.GetName(), "CCCAN");
}

TEST(ControllerBase, LogWritesTheClassAndMethod)
{
    tvtest::TraceCapture capture(tvb::GetCardTracer(), tv::LevelError);
    StubCAN can(uint64_t(1));
    can.Log("SetCcConfiguration", "The set time segment 2 is invalid.");
    EXPECT_THAT(capture.Lines(), ElementsAre(tvtest::TraceLine{
                                     "ERROR", "[CCCAN::SetCcConfiguration] The set time segment 2 is invalid."}));
}

TEST(ControllerBase, MessageBufferAdditionsUseTheConfigurationMode)
{
    StubFlexRay flexRay(uint64_t(1));
    flexRay.manager.SetNumberOfStaticSlots(10);
    flexRay.manager.SetStaticPayloadLength(8);
    EXPECT_EQ(flexRay.GetMsgBufCfgMode(), 0u);
    uint32_t id = 0;
    // Mode 0: a static buffer's payload must equal the slot length.
    EXPECT_EQ(tv::ErrorCode(flexRay.AddOwnBuffer(StaticTx(3, 4), id)), 119u);
    flexRay.SetMsgBufCfgMode(1);
    EXPECT_EQ(flexRay.AddOwnBuffer(StaticTx(3, 4), id), 0u);
    EXPECT_EQ(flexRay.AddOwnBuffer(StaticTx(4, 6), id), 0u);
    flexRay.SetMsgBufCfgMode(0);
    EXPECT_EQ(tv::ErrorCode(flexRay.AddOwnBuffer(StaticTx(5, 6), id)), 119u);
}

TEST(ControllerBase, ARegisterWriteFeedsTheFirstLimitItNames)
{
    StubFlexRay flexRay(uint64_t(1));
    EXPECT_TRUE(flexRay.FeedMessageBufferManager(0, 0xB8, 0x00280004));
    EXPECT_EQ(flexRay.manager.GetNumberOfStaticSlots(), 40u);
    EXPECT_TRUE(flexRay.FeedMessageBufferManager(0, 0x98, 0x1FFF0010));
    EXPECT_EQ(flexRay.manager.GetStaticPayloadLength(), 16u);
    // No register names the third limit on the E-Ray: it keeps 127.
    EXPECT_FALSE(flexRay.FeedMessageBufferManager(0, 0xA0, 5));
    EXPECT_EQ(flexRay.manager.GetThirdLimit(), 127u);
    // A controller that names one feeds it.
    flexRay.thirdLimitRegister = 0xA0;
    EXPECT_TRUE(flexRay.FeedMessageBufferManager(0, 0xA0, 5));
    EXPECT_EQ(flexRay.manager.GetThirdLimit(), 5u);
    // The static slot register comes first even where it names both.
    flexRay.thirdLimitRegister = 0xB8;
    EXPECT_TRUE(flexRay.FeedMessageBufferManager(0, 0xB8, 0x00030009));
    EXPECT_EQ(flexRay.manager.GetNumberOfStaticSlots(), 3u);
    EXPECT_EQ(flexRay.manager.GetThirdLimit(), 5u);
    EXPECT_FALSE(flexRay.FeedMessageBufferManager(1, 0xB8, 0)) << "no manager for that index";
}

// ---- the FTDI binding ------------------------------------------------------------------------

int gBindingsMade = 0;

FTDI_ApiWrap* TestBinding()
{
    // Made once, on first use, like the binding itself.
    static const int made = ++gBindingsMade;
    static unsigned char instance;
    (void)made;
    return reinterpret_cast<FTDI_ApiWrap*>(&instance);
}

TEST(ControllerBase, AllControllersShareTheOneFtdiBinding)
{
    SetFtdiLibraryAccessor(nullptr);
    EXPECT_EQ(StubFlexRay(uint64_t(1)).GetFtdi(), nullptr);

    SetFtdiLibraryAccessor(&TestBinding);
    StubFlexRay firstCard(uint64_t(1));
    StubCAN firstCan(uint64_t(1));
    StubFlexRay secondCard(uint64_t(2));
    StubFlexRay pciCard(nullptr, nullptr);
    EXPECT_NE(firstCard.GetFtdi(), nullptr);
    EXPECT_EQ(secondCard.GetFtdi(), firstCard.GetFtdi());
    EXPECT_EQ(firstCan.GetFtdi(), firstCard.GetFtdi());
    EXPECT_EQ(pciCard.GetFtdi(), firstCard.GetFtdi());
    EXPECT_EQ(gBindingsMade, 1);
    SetFtdiLibraryAccessor(nullptr);
}

// ---- LogLastError ------------------------------------------------------------------------------

// The simulated cards keep their flash and ids per user; this program's cards get their own folder.
class OwnCardState : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/controller_base_" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
        ::setenv("LC_ALL", "C", 1); // English message texts
    }
};
const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new OwnCardState);

TEST(ControllerBase, LogLastErrorNeedsADeviceHandle)
{
    tvtest::TraceCapture capture(tvb::GetCardTracer(), tv::LevelDebug);
    StubFlexRay usb(uint64_t(1));
    usb.LogLastError("Transmit", "couldn't set transmission data", "IOCTL failed", 0xE0070031);
    EXPECT_TRUE(capture.Lines().empty());

    // A PCI-family controller on the simulated card, right after a request the driver refused.
    const uint32_t pid = platform::currentProcessId();
    auto device = platform::Device::open(std::string(tvd::kUserNamePrefix) + "0\\" + std::to_string(pid));
    ASSERT_TRUE(device) << device.error().text() << ": " << platform::Device::hostLoadError();
    tvd::SwitchWithValueRequest request{pid + 1, 1, {}, 50}; // another owner
    const auto result =
        device->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &request, sizeof request, nullptr, 0);
    ASSERT_EQ(result.error, 0xE0070031u);

    const platform::MessageModule driverTexts(tvd::driverMessages<platform::MessageEntry>());
    StubFlexRay pci(&*device, &driverTexts);
    pci.LogLastError("SetCcMessageBuffer", "couldn't set register value", "IOCTL failed", result.error);
    EXPECT_THAT(capture.Lines(),
                ElementsAre(tvtest::TraceLine{
                    "ERROR", "[CCFlexRay::SetCcMessageBuffer] couldn't set register value IOCTL failed -> Error: "
                             "Another application is using the device. Necessary access rights are missing. "
                             "(0xE0070031)"}));

    // Set later, as the card models do when they open the card.
    capture.Clear();
    usb.SetDeviceHandle(&*device);
    usb.LogLastError("Transmit", "a", "b", 0xE0070031);
    EXPECT_EQ(capture.Lines().size(), 1u);
    // Nothing is written while the tracer's level is above ERROR.
    capture.Clear();
    tv::Tracer::SetLevel(tvb::GetCardTracer(), tv::LevelFatal);
    pci.LogLastError("Transmit", "a", "b", 0xE0070031);
    EXPECT_TRUE(capture.Lines().empty());
}

} // namespace
