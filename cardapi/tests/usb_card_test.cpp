// The USB card object against simulated USB cards behind the D2XX stand-in: open, Init, Close,
// the removal watch, reception after the receive-path restart, and the card operations.
#include "cardapi/cards/CardUSB.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/core/Lock.h"
#include "cardapi/tests/UsbTestSupport.h"
#include "platform/Event.h"
#include "protocol/UsbFraming.h"
#include "sim/card/RecordEncoder.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace tvb;
using tv::MakeError;

namespace {

constexpr const char* kCard = "350001";
constexpr const char* kOtherCard = "350002";

std::string Prefix(const std::string& serial)
{
    return std::string(14 - serial.size(), '0') + serial;
}

// The card layer's release as the card sees it: records the hand-back and never blocks.
class RecordingRelease : public CardRelease {
public:
    void cleanUpSpecificCommonHelper(CardBase* card, uint32_t reason) override
    {
        {
            std::lock_guard lock(mutex_);
            card_ = card;
            reason_ = reason;
        }
        released.set();
    }
    // What the hand-back said; the lock orders the watch thread's writes for checkers that do not
    // see the event's descriptor as a synchronisation.
    CardBase* card()
    {
        std::lock_guard lock(mutex_);
        return card_;
    }
    uint32_t reason()
    {
        std::lock_guard lock(mutex_);
        return reason_;
    }
    platform::Event released{platform::Event::Reset::Manual};

private:
    std::mutex mutex_;
    CardBase* card_ = nullptr;
    uint32_t reason_ = 0;
};

void AdvanceMs(uint32_t ms)
{
    tvSimUsbAdvanceClock(uint64_t(ms) * 1'000'000);
}

class UsbCardTest : public ::testing::Test {
protected:
    explicit UsbCardTest(std::string cardJson = {})
    {
        // The card runs its application image (slot 1), as a card in the field does.
        const std::string json = R"({"cards":[{"family":"usb","serial":")" + std::string(kCard)
                               + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}])" + cardJson
                               + R"(},{"family":"usb","serial":")" + kOtherCard
                               + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}]}]})";
        EXPECT_TRUE(tvSimUsbSetHardware(json.c_str(), 0));
        EXPECT_TRUE(tvSimUsbUseVirtualClock(1'000'000'000));
        CardBaseUSB::SetPollWait(&AdvanceMs);
        card.SetCardRelease(&release);
    }
    ~UsbCardTest() override
    {
        card.Close();
        CardBaseUSB::SetPollWait(nullptr);
    }

    void OpenAndInit()
    {
        ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
        ASSERT_EQ(card.Init(), 0u);
    }
    uint32_t Model(sim::Space space, uint32_t offset)
    {
        uint32_t value = 0;
        tvtest::WithCard(kCard, [&](sim::SimCard& model) { value = model.read(space, offset); });
        return value;
    }
    template <typename Action>
    std::vector<sim::RegisterAccess> Accesses(Action&& action)
    {
        tvtest::WithCard(kCard, [](sim::SimCard& model) {
            model.clearAccessLog();
            model.enableAccessLog(true);
        });
        action();
        std::vector<sim::RegisterAccess> log;
        tvtest::WithCard(kCard, [&](sim::SimCard& model) {
            log = model.accessLog();
            model.enableAccessLog(false);
        });
        return log;
    }

    RecordingRelease release;
    // The card's lock for tests whose card runs its software timer; it outlives the card, which
    // the fixture closes first.
    tvThreading::Lock cardLock;
    CardUSB card{CardDescriptor{0, kCardTypeUSB, 1, 1, 1, 0, {}}};
};

TEST_F(UsbCardTest, InitResetsTheCardInItsOrderAndTwiceKeepsOneRingAndThread)
{
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    const auto log = Accesses([&] { ASSERT_EQ(card.Init(), 0u); });
    std::vector<std::pair<uint32_t, uint32_t>> cardWrites;
    for (const auto& a : log)
        if (a.write && a.space == sim::Space::Card)
            cardWrites.emplace_back(a.offset, a.value);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x100, 0x48000000}, {0x710, 0}, {0x148, 0}, {0x14C, 0}, {0x170, 0}, {0x144, 0x71}, {0x0D4, 0}};
    EXPECT_EQ(cardWrites, expected);
    std::vector<std::pair<uint32_t, uint32_t>> controllerWrites;
    for (const auto& a : log)
        if (a.write && a.space == sim::Space::Controllers)
            controllerWrites.emplace_back(a.offset, a.value);
    const std::vector<std::pair<uint32_t, uint32_t>> expectedControllers = {
        {0x80, 7},   {0x80, 1},          {0x80, 12},  {0x780, 0},  {0x784, 3},  {0x788, 0},
        {0x78C, 0},  {0x80, 0x0C401001}, {0x4018, 8}, {0x4820, 0}, {0x4820, 0}, {0x6018, 8},
        {0x6820, 0}, {0x6820, 0},        {0x8018, 8}, {0x8820, 0}, {0x8820, 0}};
    EXPECT_EQ(controllerWrites, expectedControllers);
    EXPECT_TRUE(card.IsInitialised());
    EXPECT_TRUE(card.IsReceiveThreadRunning());

    const ReceiveRing* ring = card.GetRing();
    ASSERT_EQ(card.Init(), 0u);
    EXPECT_EQ(card.GetRing(), ring);
    EXPECT_TRUE(card.IsReceiveThreadRunning());
}

TEST_F(UsbCardTest, DescriptorCountsMakeTheControllersAndOpenHandsThemTheConfigChannel)
{
    struct Case {
        uint8_t flexray, can;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 3}, Case{1, 3}}) {
        CardUSB usb{CardDescriptor{0, kCardTypeUSB, c.flexray, c.can, 1, 0, {}}};
        EXPECT_EQ(usb.GetFlexRayController() != nullptr, c.flexray != 0) << int(c.flexray) << int(c.can);
        EXPECT_EQ(usb.GetCANController() != nullptr, c.can != 0) << int(c.flexray) << int(c.can);
    }
    CardUSB usb{CardDescriptor{0, kCardTypeUSB, 1, 1, 1, 0, {}}};
    ASSERT_EQ(usb.Open(Prefix(kCard), nullptr, false), 0u);
    const uint64_t config = reinterpret_cast<uint64_t>(usb.GetConfigHandle());
    ASSERT_NE(config, 0u);
    EXPECT_EQ(usb.GetFlexRayController()->GetUSBContext(), config);
    EXPECT_EQ(usb.GetCANController()->GetUSBContext(), config);
    EXPECT_EQ(usb.Close(), 0u);
    EXPECT_EQ(usb.GetFlexRayController()->GetUSBContext(), 0u);
    EXPECT_EQ(usb.GetCANController()->GetUSBContext(), 0u);
}

// A card that closes and goes logs no error: its controllers go after the close took the transport
// away and the card's firmware reset stopped them, so they try no access.
TEST_F(UsbCardTest, ACardThatClosesAndGoesLogsNoError)
{
    auto usb = std::make_unique<CardUSB>(CardDescriptor{0, kCardTypeUSB, 1, 3, 1, 0, {}});
    ASSERT_EQ(usb->Open(Prefix(kCard), nullptr, false), 0u);
    ASSERT_EQ(usb->Init(), 0u);
    usb->SetCompletelyOpened(true);
    tvtest::LogCapture errors(GetCardTracer(), tv::LevelError);
    EXPECT_EQ(usb->Close(), 0u);
    usb.reset();
    EXPECT_EQ(errors->Lines(), std::vector<std::string>{});
}

TEST_F(UsbCardTest, OpenWithoutDataChannelClosesTheConfigChannel)
{
    ASSERT_TRUE(tvSimUsbSetDataChannelPresent(kCard, 0));
    EXPECT_EQ(card.Open(Prefix(kCard), nullptr, false), MakeError(99));
    EXPECT_EQ(card.GetConfigHandle(), nullptr);
    ASSERT_TRUE(tvSimUsbSetDataChannelPresent(kCard, 1));
    EXPECT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u); // "A" was given back
    EXPECT_EQ(card.Open(Prefix(kCard), nullptr, false), MakeError(110));
    EXPECT_EQ(card.Open("", nullptr, false), MakeError(102));
}

TEST_F(UsbCardTest, NotificationTriggerAndSlotsWriteTheirRegisters)
{
    OpenAndInit();
    EXPECT_EQ(card.NotificationPacket(true, 0x12345), 0u);
    EXPECT_EQ(Model(sim::Space::Card, 0x170), 0x80002345u);

    tvTriggerConfigurationEx pulse{};
    pulse.Conditions = 0x08;
    pulse.Cycle = 5;
    const auto log = Accesses([&] { EXPECT_EQ(card.SetTrigger(pulse), 0u); });
    bool counterWritten = false;
    for (const auto& a : log)
        counterWritten |= a.write && a.offset == 0x120;
    EXPECT_TRUE(counterWritten);
    EXPECT_EQ(Model(sim::Space::Card, 0x148), 0x0Au);

    tvTriggerConfigurationEx timer{};
    timer.Conditions = 0x10;
    EXPECT_EQ(card.SetTrigger(timer), MakeError(102));
    EXPECT_FALSE(card.HasTimerThread());
    tvTriggerConfigurationEx cycle{};
    cycle.Conditions = 0x40;
    cycle.Cycle = 64;
    EXPECT_EQ(card.SetTrigger(cycle), MakeError(102));

    for (const tvErrorValue e : {card.Trigger(true, tvTriggerCommand{}), card.SetTimer(true, 1),
                                 card.ReconfigureStart(), card.ReconfigureRead(0, nullptr), card.ReconfigureWrite(0, 0),
                                 card.SetReceiveBufferLevelNotification(true, 1), card.SetEventHandle(0, 0, 0),
                                 card.SetBusTermination(0, 0, true), card.SetBusTerminationCc(0, 0, 0, true)})
        EXPECT_EQ(e, MakeError(147));

    EXPECT_EQ(card.SetUserDefinedCardId(0xCAFE), 0u);
    uint32_t id = 0;
    EXPECT_EQ(card.GetUserDefinedCardId(&id), 0u);
    EXPECT_EQ(id, 0xCAFEu);
    EXPECT_EQ(card.GetUserDefinedCardId(nullptr), MakeError(101));

    EXPECT_EQ(card.SetContinueOnPacketOverflow(true), 0u);
    EXPECT_EQ(Model(sim::Space::Card, 0x100) & 0x80000000u, 0x80000000u);
    EXPECT_EQ(card.GetState().ContinueOnPacketOverflow, 1u);

    uint8_t counts[8] = {9, 9, 9, 9, 9, 9, 9, 9}; // the record is 8 bytes, every one written
    EXPECT_EQ(card.GetNumberCcs(counts), 0u);
    EXPECT_EQ(std::vector<uint8_t>(counts, counts + 8), (std::vector<uint8_t>{1, 3, 0, 0, 1, 0, 0, 0}));

    uint32_t cardTime = 0;
    uint64_t host = 0;
    EXPECT_EQ(card.GetCurrentTimeStamp(&cardTime, &host), 0u);
    EXPECT_NE(host, 0u);
    EXPECT_EQ(card.GetCurrentTimeStamp(nullptr, &host), MakeError(102));
    EXPECT_EQ(card.CheckVersion(), 0u);
}

// The card information tells self-synchronisation by the rule the controller counts follow: a
// card with exactly one FlexRay controller has it.
TEST_F(UsbCardTest, TheCardInformationTellsSelfSynchronisationAsTheCountsDo)
{
    OpenAndInit();
    const struct {
        uint32_t countsRegister;
        uint8_t selfSync;
    } cases[] = {{0x31, 1}, {0x30, 0}, {0x32, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.countsRegister);
        tvtest::WithCard(kCard, [&](sim::SimCard& model) {
            model.scriptReads(sim::Space::Card, 0x058, {c.countsRegister, c.countsRegister});
        });
        uint8_t counts[8] = {}; // the whole record, as the public header states it
        ASSERT_EQ(card.GetNumberCcs(counts), 0u);
        EXPECT_EQ(counts[4], c.selfSync);
        tvCardInfo info{};
        ASSERT_EQ(card.GetInfoTarvic(&info, nullptr), 0u);
        EXPECT_EQ(info.SelfSync, c.selfSync);
        EXPECT_EQ(info.SelfSyncCard, c.selfSync);
        EXPECT_EQ(info.SelfSyncOffered, c.selfSync);
        tvb::FreeCcInfoList(info);
    }
}

TEST_F(UsbCardTest, FlashOffsetsStayInsideTheirSlot)
{
    card.SetOpenFlags(kOpenFlash);
    OpenAndInit();
    uint8_t block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = uint8_t(i);
    struct Case {
        uint32_t slot, offset;
        tvErrorValue result;
    } cases[] = {
        {3, 0, MakeError(102)},          {2, 0x280000 - 64, 0},
        {2, 0x280000, MakeError(102)},   {0, 0x280000, MakeError(102)}, // slot 0 cannot reach slot 1
        {1, 0xFFFFFFF0, MakeError(102)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(card.ReconfigureWriteV2(c.offset, block, c.slot), c.result);
    }
    uint8_t back[64] = {};
    ASSERT_EQ(card.ReconfigureReadV3(0x280000 - 64, back, 2), 0u);
    EXPECT_EQ(std::memcmp(back, block, 64), 0);
    uint32_t word = 0;
    ASSERT_EQ(card.ReconfigureReadV2(0x280000 - 64, &word, 2), 0u);
    EXPECT_EQ(word, 0x03020100u);
}

TEST_F(UsbCardTest, MemoryAccessChecksAndChunks)
{
    card.SetOpenFlags(kOpenMemory);
    OpenAndInit();
    MemoryAccessRecord access{};
    access.width = 2;
    access.direction = 1;
    access.length = 4;
    std::vector<uint8_t> buffer(0x1000);
    EXPECT_EQ(card.MemoryAccess(access, nullptr, nullptr, buffer.data()), MakeError(106));
    access.width = 4;
    access.offset = 2;
    EXPECT_EQ(card.MemoryAccess(access, nullptr, nullptr, buffer.data()), MakeError(102));
    access.offset = 0;
    access.length = 0x1000;
    EXPECT_EQ(card.MemoryAccess(access, nullptr, nullptr, buffer.data()), 0u);
    uint32_t firmware = 0;
    std::memcpy(&firmware, buffer.data() + 4, 4);
    EXPECT_EQ(firmware, Model(sim::Space::Card, 0x004));
}

TEST_F(UsbCardTest, UnplugWhileReceivingReleasesTheCardOnce)
{
    OpenAndInit();
    tvtest::LogCapture log(GetCardTracer());
    ASSERT_TRUE(tvSimUsbUnplug(kCard));
    ASSERT_TRUE(release.released.wait(platform::Timeout(tvtest::guard())));
    EXPECT_EQ(release.card(), &card);
    EXPECT_EQ(release.reason(), uint32_t(kReleaseUsbReceiveThread));
    card.Close();
    EXPECT_EQ(log->Count("set event m_EventRxThreadError[1]"), 0u);
    ASSERT_TRUE(tvSimUsbReplug(kCard));
}

TEST_F(UsbCardTest, CloseRacingTheReleaseNeverHangs)
{
    for (int round = 0; round < 8; ++round) {
        RecordingRelease r;
        card.SetCardRelease(&r);
        OpenAndInit();
        std::thread unplug([] { tvSimUsbUnplug(kCard); });
        card.Close();
        unplug.join();
        ASSERT_TRUE(tvSimUsbReplug(kCard));
    }
}

TEST_F(UsbCardTest, RecordsArriveAfterTheReceivePathRestart)
{
    OpenAndInit();
    const ReceivePathRestart restart = card.RestartReceivePath();
    ASSERT_EQ(restart.failedStep, 0u) << restart.failureText;
    sim::RecordEncoder encoder(sim::RecordLayout::Usb);
    const size_t records = 5;
    for (uint32_t i = 0; i < records; ++i) {
        const auto words = encoder.encode(sim::InfoRecord{i, 1000 + i, 0x123, 0x45, 0});
        tvtest::WithCard(kCard, [&](sim::SimCard& model) { model.injectRawRecord(words); });
    }
    std::vector<tvPacket*> lists;
    size_t packets = 0;
    for (int attempt = 0; attempt < 100 && packets < records; ++attempt) {
        ASSERT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
        tvPacket* list = nullptr;
        ASSERT_EQ(card.Receive(&list), 0u);
        if (list)
            lists.push_back(list);
        for (tvPacket* p = list; p; p = p->next)
            ++packets;
    }
    EXPECT_EQ(packets, records);
    for (tvPacket* list : lists)
        tv::FreeBlock(list);
}

TEST_F(UsbCardTest, RestartFailuresCarryTheTextOfTheirAccess)
{
    OpenAndInit();
    // The notification register is read, then written back without its enable bit; each access
    // fails with its own text and the transport's value. Five replies of a fault spend every try of
    // one access: status 0 gives 99, framing lost gives 107.
    struct Case {
        const char* what;
        bool readAnswered;
        uint32_t fault;
        const char* text;
        int32_t code;
    } cases[] = {
        {"read refused", false, TvSimUsbReplyStatusNone, "Couldn't get driver notification.", 99},
        {"write refused", true, TvSimUsbReplyStatusNone, "Couldn't reset driver notification.", 99},
        {"read without framing", false, TvSimUsbReplyFramingLost, "Couldn't get driver notification.", 107},
        {"write without framing", true, TvSimUsbReplyFramingLost, "Couldn't reset driver notification.", 107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.readAnswered) {
            uint8_t reply[tv::usb::MessageHeadBytes + 4];
            const uint32_t enabled = 0x80000000;
            tv::usb::StoreMessage(reply, tv::usb::ReadReply,
                                  tv::usb::TransferHeader{tv::usb::CardRegisters, tv::usb::ReplyStatus::Done, 1, 0x170},
                                  &enabled, 1);
            ASSERT_TRUE(tvSimUsbScriptReply(kCard, reply, sizeof reply));
        }
        ASSERT_TRUE(tvSimUsbFaultReplies(kCard, c.fault, 5, 0));
        const ReceivePathRestart restart = card.RestartReceivePath();
        EXPECT_EQ(restart.failedStep, 4u);
        EXPECT_EQ(restart.error, MakeError(c.code));
        EXPECT_STREQ(restart.failureText, c.text);
        EXPECT_EQ(restart.notificationWasOn, c.readAnswered);
    }
    const ReceivePathRestart restart = card.RestartReceivePath();
    EXPECT_EQ(restart.failedStep, 0u) << restart.failureText;
    EXPECT_TRUE(card.IsReceiveThreadRunning());
}

TEST_F(UsbCardTest, InitFollowsTheControllerCountsTheCardReports)
{
    // Register 0x058: FlexRay count in bits 0-3, CAN count in bits 4-7. A USB card has at most one
    // E-Ray and three D_CANs, whatever the register says.
    struct Case {
        const char* what;
        uint32_t counts;
        bool flexray;
    } cases[] = {
        {"no FlexRay", 0x30, false},
        {"five CAN act as three", 0x51, true},
    };
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::WithCard(kCard, [&](sim::SimCard& model) { model.scriptReads(sim::Space::Card, 0x058, {c.counts}); });
        const auto log = Accesses([&] { ASSERT_EQ(card.Init(), 0u); });
        size_t erayAccesses = 0, resets = 0;
        std::vector<uint32_t> ramInits;
        for (const auto& a : log) {
            if (a.space == sim::Space::Controllers && a.offset < 0x4000)
                ++erayAccesses;
            if (a.write && a.space == sim::Space::Card && (a.offset == 0x144 || a.offset == 0x0D4))
                ++resets;
            if (a.write && a.space == sim::Space::Controllers && a.offset >= 0x4000 && (a.offset & 0x1FFF) == 0x18)
                ramInits.push_back(a.offset & ~0x1FFFu);
        }
        EXPECT_EQ(erayAccesses != 0, c.flexray);
        EXPECT_EQ(resets != 0, c.flexray);
        EXPECT_EQ(ramInits, (std::vector<uint32_t>{0x4000, 0x6000, 0x8000}));
        EXPECT_TRUE(card.IsInitialised());
    }
}

// Records injected into the card after Init, as they reach the ring.
class UsbCardStreamTest : public UsbCardTest {
protected:
    // Init, then what Init itself made the card send (the E-Ray's state changes) taken out.
    void InitAndDrain()
    {
        OpenAndInit();
        ASSERT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
        for (tvPacket* list = nullptr; card.Receive(&list) == 0 && list != nullptr; list = nullptr)
            tv::FreeBlock(list);
        ASSERT_EQ(card.GetRing()->Available(), 0u);
    }
    void Inject(std::span<const uint32_t> words)
    {
        tvtest::WithCard(kCard, [&](sim::SimCard& model) { model.injectRawRecord(words); });
    }
    bool WaitRing(const std::function<bool(const ReceiveRing&)>& done)
    {
        for (int round = 0; round < 500; ++round) {
            if (done(*card.GetRing()))
                return true;
            if (!tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 1, 10'000))
                return false;
        }
        return done(*card.GetRing());
    }
    sim::RecordEncoder encoder{sim::RecordLayout::Usb};
};

TEST_F(UsbCardStreamTest, ReceiveStopsAtAnInvalidRecordAndKeepsWhatCameBefore)
{
    // The third of four records is invalid: an info record of controller 1, which a USB card does
    // not have, or a record of unknown kind, which the decoder reports as a bug.
    struct Case {
        const char* what;
        uint32_t kind, controller;
        size_t bugLines;
    } cases[] = {{"controller 1", 1, 1, 0}, {"kind 5", 5, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InitAndDrain();
        tvtest::LogCapture log(GetCardTracer(), tv::LevelError);
        size_t bytes = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const auto encoded = encoder.encode(sim::InfoRecord{i, 1000 + i, 0, 0, i == 2 ? c.controller : 0});
            std::vector<uint32_t> words(encoded.begin(), encoded.end());
            if (i == 2)
                words[0] = c.kind;
            bytes += 4 * words.size();
            Inject(words);
        }
        ASSERT_TRUE(WaitRing([&](const ReceiveRing& ring) { return ring.Available() == bytes; }));
        tvPacket* list = nullptr;
        EXPECT_EQ(card.Receive(&list), MakeError(99));
        std::vector<uint32_t> cycles;
        for (tvPacket* p = list; p; p = p->next)
            cycles.push_back(static_cast<tvInfoPacket*>(p->payload)->cycleCounter);
        EXPECT_EQ(cycles, (std::vector<uint32_t>{0, 1}));
        if (list)
            tv::FreeBlock(list);
        EXPECT_EQ(log->Count("[CardBaseUSB::Receive] Bug: invalid Packet."), c.bugLines);
        // The read index stays on the invalid record: the next call meets it again.
        EXPECT_EQ(card.Receive(&list), MakeError(99));
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(card.GetRing()->Available(), bytes / 2);
        card.Close();
    }
}

// A second initialisation starts the ring over, as the receive-path restart does: a record cut
// short (here its first half, already in the ring when the data channel is purged) does not stay
// at the ring's head, where every receive would meet it.
TEST_F(UsbCardStreamTest, ASecondInitStartsTheRingOver)
{
    InitAndDrain();
    const auto cut = encoder.encode(sim::InfoRecord{1, 1001, 0, 0, 0});
    const uint32_t half = uint32_t(4 * (cut.size() / 2));
    ASSERT_TRUE(tvSimUsbInjectStreamBytes(kCard, reinterpret_cast<const uint8_t*>(cut.data()), half));
    ASSERT_TRUE(WaitRing([&](const ReceiveRing& ring) { return ring.Available() == half; }));

    ASSERT_EQ(card.Init(), 0u);
    EXPECT_TRUE(card.IsReceiveThreadRunning());
    const auto whole = encoder.encode(sim::InfoRecord{2, 2002, 0, 0, 0});
    Inject(whole);
    bool seen = false;
    for (int round = 0; round < 100 && !seen; ++round) {
        tvPacket* list = nullptr;
        ASSERT_EQ(card.Receive(&list), 0u);
        for (tvPacket* p = list; p; p = p->next)
            if (p->type == tvPacketTypeInfo) {
                EXPECT_EQ(static_cast<tvInfoPacket*>(p->payload)->timeStamp, 2002u);
                seen = true;
            }
        if (list)
            tv::FreeBlock(list);
        if (!seen) {
            ASSERT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(UsbCardStreamTest, AFullRingIsDecodedWholeThenTheRestFollows)
{
    InitAndDrain();
    const size_t recordBytes = 4 * encoder.encode(sim::InfoRecord{}).size();
    const uint32_t ringBytes = card.GetRing()->Size();
    const uint32_t records = uint32_t(ringBytes / recordBytes) + 2000;
    // In pieces the card's 64 KiB buffer takes; its transfers wait in the host's queue while the
    // ring is full.
    const uint32_t perChunk = uint32_t(60 * 1024 / recordBytes);
    for (uint32_t first = 0; first < records; first += perChunk) {
        std::vector<uint32_t> chunk;
        for (uint32_t i = first; i < std::min(records, first + perChunk); ++i) {
            const auto words = encoder.encode(sim::InfoRecord{i % 64, i, 0, 0, 0});
            chunk.insert(chunk.end(), words.begin(), words.end());
        }
        ASSERT_TRUE(tvSimUsbInjectStreamBytes(kCard, reinterpret_cast<const uint8_t*>(chunk.data()),
                                              uint32_t(4 * chunk.size())));
    }
    ASSERT_TRUE(WaitRing([](const ReceiveRing& ring) { return ring.Overflow(); }));

    uint32_t next = 0;
    const auto take = [&](tvPacket* list) {
        for (tvPacket* p = list; p; p = p->next, ++next)
            ASSERT_EQ(static_cast<tvInfoPacket*>(p->payload)->timeStamp, next);
        if (list)
            tv::FreeBlock(list);
    };
    tvPacket* list = nullptr;
    ASSERT_EQ(card.Receive(&list), 0u);
    take(list);
    // The whole ring from the read index, up to the last whole record.
    EXPECT_EQ(next, ringBytes / recordBytes);
    EXPECT_FALSE(card.GetRing()->Overflow());
    for (int round = 0; round < 500 && next < records; ++round) {
        ASSERT_TRUE(tvSimUsbWaitNotifications(kCard, tvSimUsbNotifications(kCard) + 2, 10'000));
        ASSERT_EQ(card.Receive(&list), 0u);
        take(list);
    }
    EXPECT_EQ(next, records);
}

TEST_F(UsbCardTest, SoftwareTimerPulsesUnderTheLockAndStops)
{
    OpenAndInit();
    tvThreading::Lock lock;
    card.SetCardLock(&lock);
    tvTriggerConfigurationEx timer{};
    timer.Conditions = 0x10;
    timer.TimerPeriod = 1;
    {
        tvThreading::ScopedLock held(lock);
        ASSERT_EQ(card.SetTrigger(timer), 0u);
        tvtest::WithCard(kCard, [](sim::SimCard& model) {
            model.clearAccessLog();
            model.enableAccessLog(true);
        });
    }
    EXPECT_TRUE(card.HasTimerThread());
    std::atomic<bool> stop{false};
    std::thread hammer([&] {
        while (!stop) {
            {
                tvThreading::ScopedLock held(lock);
                uint32_t id = 0;
                card.GetUserDefinedCardId(&id);
            }
            std::this_thread::yield();
        }
    });
    const uint64_t before = tvSimUsbRequests(kCard);
    const auto pulsed = [] {
        bool seen = false;
        tvtest::WithCard(kCard, [&](sim::SimCard& model) {
            for (const auto& a : model.accessLog())
                seen |= a.write && a.space == sim::Space::Card && a.offset == 0x14C;
        });
        return seen;
    };
    while (tvSimUsbRequests(kCard) < before + 50 || !pulsed())
        std::this_thread::yield();
    {
        tvThreading::ScopedLock held(lock);
        // Under the card's lock no pulse is half done: each wrote the host counter, then set the
        // software pulse and timer bits (3 and 4) of 0x14C.
        std::vector<sim::RegisterAccess> log;
        tvtest::WithCard(kCard, [&](sim::SimCard& model) {
            log = model.accessLog();
            model.enableAccessLog(false);
        });
        size_t pulses = 0;
        bool counterWritten = false;
        for (const auto& a : log) {
            if (!a.write || a.space != sim::Space::Card)
                continue;
            if (a.offset == 0x120)
                counterWritten = true;
            if (a.offset == 0x14C) {
                EXPECT_EQ(a.value & 0x18u, 0x18u);
                EXPECT_TRUE(counterWritten);
                counterWritten = false;
                ++pulses;
            }
        }
        EXPECT_GE(pulses, 1u);
        ASSERT_EQ(card.SetTrigger(tvTriggerConfigurationEx{}), 0u);
        EXPECT_FALSE(card.HasTimerThread());
        ASSERT_EQ(card.SetTrigger(timer), 0u);
        card.Close();
        EXPECT_FALSE(card.HasTimerThread());
    }
    stop = true;
    hammer.join();
}

// A configuration without the software timer (0x10) stops a timer that pulses, whether the
// configuration is taken or refused: the caller switched the pulse off.
TEST_F(UsbCardTest, AConfigurationWithoutTheSoftwareTimerStopsIt)
{
    OpenAndInit();
    tvTriggerConfigurationEx timer{};
    timer.Conditions = 0x10;
    timer.TimerPeriod = 50;
    tvTriggerConfigurationEx pulse{};
    pulse.Conditions = 0x08;
    tvTriggerConfigurationEx badCycle{};
    badCycle.Conditions = 0x40;
    badCycle.Cycle = 64;
    const struct {
        const char* what;
        tvTriggerConfigurationEx configuration;
        tvErrorValue result;
    } cases[] = {
        {"a software pulse", pulse, 0},
        {"a refused cycle condition", badCycle, MakeError(102)},
        {"nothing", tvTriggerConfigurationEx{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(card.SetTrigger(timer), 0u);
        ASSERT_TRUE(card.HasTimerThread());
        EXPECT_EQ(card.SetTrigger(c.configuration), c.result);
        EXPECT_FALSE(card.HasTimerThread());
    }
}

TEST_F(UsbCardTest, InitStopsAtAControllerThatNeverSettles)
{
    struct Case {
        const char* what;
        sim::Space space;
        uint32_t offset;
        std::vector<uint32_t> reads;
        tvErrorValue result;
    } cases[] = {
        {"POC never HALT", sim::Space::Controllers, 0x100, std::vector<uint32_t>(5, 0x0F), MakeError(107)},
        {"RAMINIT never clear", sim::Space::Controllers, 0x4018, std::vector<uint32_t>(15, 0x08), MakeError(107)},
        {"firmware mode 0", sim::Space::Card, 0xA00, {0}, MakeError(126)},
    };
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::WithCard(kCard, [&](sim::SimCard& model) { model.scriptReads(c.space, c.offset, c.reads); });
        EXPECT_EQ(card.Init(), c.result);
        EXPECT_FALSE(card.IsInitialised());
        EXPECT_EQ(card.GetRing(), nullptr);
    }
    EXPECT_EQ(card.Init(), 0u);
}

TEST_F(UsbCardTest, FlashEraseCoversTheSlotsTwentySectors)
{
    card.SetOpenFlags(kOpenFlashAndMemory);
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    const auto log = Accesses([&] { ASSERT_EQ(card.ReconfigureStartV2(2), 0u); });
    std::vector<uint32_t> erased;
    uint32_t address = 0;
    for (const auto& a : log) {
        if (a.write && a.offset == 0x900)
            address = a.value;
        if (a.write && a.offset == 0x908 && a.value == 4)
            erased.push_back(address);
    }
    ASSERT_EQ(erased.size(), 20u);
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(erased[i], 0x20000 + 2 * 0x280000 + i * 0x20000);

    tvtest::WithCard(kCard, [](sim::SimCard& model) { model.scriptReads(sim::Space::Card, 0x908, {7, 7, 7, 7, 7}); });
    uint32_t word = 0;
    EXPECT_EQ(card.ReconfigureReadV2(0, &word, 0), MakeError(99)); // never ready
    card.SetOpenFlags(kOpenPlain);
    EXPECT_EQ(card.ReconfigureReadV2(0, &word, 0), MakeError(99)); // not opened for flash
}

// The card's flash lives in a file of the user's state folder: what one run writes, the next one
// reads, on a new card object over a card model made again from the description.
TEST_F(UsbCardTest, FlashWrittenInOneRunIsReadInTheNext)
{
    const char* const saved = std::getenv("XDG_STATE_HOME");
    const std::string savedFolder = saved != nullptr ? saved : "";
    const std::string folder = ::testing::TempDir() + "usb_flash_" + std::to_string(::getpid());
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    const std::string json = R"({"cards":[{"family":"usb","serial":")" + std::string(kCard)
                           + R"(","bootSlot":1,"images":[{"slot":0},{"slot":1}]}]})";
    uint8_t block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = uint8_t(0xA0 ^ i);

    ASSERT_TRUE(tvSimUsbSetHardware(json.c_str(), 1));
    card.SetOpenFlags(kOpenFlash);
    OpenAndInit();
    ASSERT_EQ(card.ReconfigureWriteV2(0x1000, block, 2), 0u);
    ASSERT_EQ(card.ReconfigureStop(), 0u);
    card.Close();

    ASSERT_TRUE(tvSimUsbSetHardware(json.c_str(), 1));
    CardUSB next{CardDescriptor{0, kCardTypeUSB, 1, 1, 1, 0, {}}};
    next.SetCardRelease(&release);
    next.SetOpenFlags(kOpenFlash);
    ASSERT_EQ(next.Open(Prefix(kCard), nullptr, false), 0u);
    ASSERT_EQ(next.Init(), 0u);
    uint8_t back[64] = {};
    EXPECT_EQ(next.ReconfigureReadV3(0x1000, back, 2), 0u);
    EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);
    next.Close();

    if (saved != nullptr)
        ::setenv("XDG_STATE_HOME", savedFolder.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(folder);
}

TEST_F(UsbCardTest, ImageInfoMarksTheRunningImage)
{
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    for (uint32_t mode : {1u, 0u}) {
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(mode * 10 + i);
            tvtest::WithCard(kCard, [&](sim::SimCard& model) {
                model.scriptReads(sim::Space::Card, 0xA10, {1});
                model.scriptReads(sim::Space::Card, 0xA00, {mode});
            });
            tvFWImageInfo info{};
            info.Flags = 1;
            ASSERT_EQ(card.FWGetImageInfo(i, &info), 0u);
            const bool active = mode == 1 ? i == 1 : i == 0;
            EXPECT_EQ(info.Flags & 1, active ? 1u : 0u);
        }
    }
    tvFWImageInfo info{};
    EXPECT_EQ(card.FWGetImageInfo(3, &info), MakeError(102));
    EXPECT_EQ(card.FWSelectImage(3), MakeError(102));
    EXPECT_EQ(card.FWSelectImage(0), 0u);
}

TEST_F(UsbCardTest, MemoryAccessGoesInChunksOf3968Bytes)
{
    card.SetOpenFlags(kOpenMemory);
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    MemoryAccessRecord access{};
    access.width = 4;
    access.area = 1; // the controller window
    access.direction = 1;
    access.offset = 0x4000;
    access.length = 5000;
    std::vector<uint8_t> buffer(5000);
    const uint64_t before = tvSimUsbRequests(kCard);
    EXPECT_EQ(card.MemoryAccess(access, nullptr, nullptr, buffer.data()), 0u);
    EXPECT_EQ(tvSimUsbRequests(kCard) - before, 2u);
    card.SetOpenFlags(kOpenPlain);
    EXPECT_EQ(card.MemoryAccess(access, nullptr, nullptr, buffer.data()), MakeError(99));
}

// Each card's lock is given before the open and held over each operation, as the card layer
// does: a pulse of the first card's timer may fall due during any of them, and only the lock keeps
// it off the configuration channel while an operation waits for its reply.
TEST_F(UsbCardTest, TwoCardsKeepTheirOwnTimerPeriods)
{
    card.SetCardLock(&cardLock);
    OpenAndInit();
    tvThreading::Lock otherLock;
    CardUSB other{CardDescriptor{0, kCardTypeUSB, 1, 1, 1, 0, {}}};
    other.SetCardLock(&otherLock);
    tvTriggerConfigurationEx timer{};
    timer.Conditions = 0x10;
    timer.TimerPeriod = 1;
    {
        tvThreading::ScopedLock held(cardLock);
        ASSERT_EQ(card.SetTrigger(timer), 0u);
    }
    ASSERT_EQ(other.Open(Prefix(kOtherCard), nullptr, false), 0u);
    ASSERT_EQ(other.Init(), 0u);
    timer.TimerPeriod = 3'600'000;
    {
        tvThreading::ScopedLock held(otherLock);
        ASSERT_EQ(other.SetTrigger(timer), 0u);
    }
    // The first card still pulses every millisecond; the hour of the second is its own.
    const uint64_t before = tvSimUsbRequests(kCard);
    const uint64_t otherBefore = tvSimUsbRequests(kOtherCard);
    const auto deadline = tvtest::guardFromNow();
    while (tvSimUsbRequests(kCard) < before + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(tvSimUsbRequests(kCard), before + 20);
    EXPECT_EQ(tvSimUsbRequests(kOtherCard), otherBefore);
    {
        tvThreading::ScopedLock held(cardLock);
        card.Close();
    }
    {
        tvThreading::ScopedLock held(otherLock);
        other.Close();
    }
    EXPECT_FALSE(card.HasTimerThread());
    EXPECT_FALSE(other.HasTimerThread());
}

// The gate of the running test, told when a pulse of the software timer waits for the card's lock.
std::atomic<tvtest::ReadGate*> gPulseGate{nullptr};

void NotePulseWaits(const CardBaseUSB*)
{
    if (tvtest::ReadGate* const gate = gPulseGate.load())
        gate->Note();
}

// SetTrigger starts the software timer (here every millisecond) before it writes the trigger
// registers. Held after that write until a pulse of the timer is due, it still reads its own reply:
// it runs under the card's lock, as the card layer runs it, and the pulse waits for the lock. Were
// the lock free, the pulse would come in at the worst moment: its register read sent before
// SetTrigger reads, whose reply would then be the pulse's (error 99).
TEST_F(UsbCardTest, ATimerPulseDueWhileAnOperationWaitsForItsReplyComesAfterIt)
{
    card.SetCardLock(&cardLock);
    OpenAndInit();
    tvtest::ReadGate gate(kCard);
    gPulseGate.store(&gate);
    CardBaseUSB::SetPulseWaitObserver(&NotePulseWaits);
    tvTriggerConfigurationEx timer{};
    timer.Conditions = 0x10;
    timer.TimerPeriod = 1;
    std::promise<tvErrorValue> answer;
    std::future<tvErrorValue> answered = answer.get_future();
    std::thread caller([&] {
        tvThreading::ScopedLock held(cardLock);
        answer.set_value(card.SetTrigger(timer));
    });
    const std::thread::id callerId = caller.get_id();
    // On every way out the reads go on, the caller ends and the timer stops before the gate goes.
    struct AtExit {
        std::function<void()> run;
        ~AtExit() { run(); }
    } atExit{[&] {
        gate.Open();
        caller.join();
        {
            tvThreading::ScopedLock held(cardLock);
            card.Close();
        }
        CardBaseUSB::SetPulseWaitObserver(nullptr);
        gPulseGate.store(nullptr);
    }};

    // The resets of the trigger registers go on; SetTrigger is held once its write of the trigger
    // registers (0x14C = 0x10) reached the card.
    bool triggerWritten = false;
    for (int read = 0; read < 3 && !triggerWritten; ++read) {
        ASSERT_TRUE(gate.WaitHeld(callerId));
        triggerWritten = Model(sim::Space::Card, 0x14C) == 0x10;
        if (!triggerWritten)
            gate.Pass(callerId);
    }
    ASSERT_TRUE(triggerWritten);
    // The pulse falls due and waits for the card's lock; would it find the lock free, it would
    // come to the channel: its counter write is then answered, and its read of 0x14C sent.
    const auto pulse = gate.WaitHeldOtherThan(callerId, true);
    ASSERT_TRUE(pulse.has_value() || gate.Noted());
    if (pulse) {
        gate.Pass(*pulse);
        ASSERT_TRUE(gate.WaitHeld(*pulse));
    }
    gate.Pass(callerId);
    ASSERT_EQ(answered.wait_for(tvtest::ReadGate::kDeadline), std::future_status::ready);
    EXPECT_EQ(answered.get(), 0u);
    EXPECT_TRUE(gate.Noted());
    // Once SetTrigger has let go of the lock, the pulse comes.
    EXPECT_TRUE(gate.WaitHeldOtherThan(callerId).has_value());
}

class UsbCardFirmwareTest : public UsbCardTest,
                            public ::testing::WithParamInterface<std::pair<uint32_t, tvErrorValue>> {
protected:
    UsbCardFirmwareTest() : UsbCardTest(",\"firmwareVersion\":" + std::to_string(GetParam().first)) {}
};

TEST_P(UsbCardFirmwareTest, InitNeedsFirmwareAbove6_3_0_16)
{
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    EXPECT_EQ(card.Init(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Versions, UsbCardFirmwareTest,
                         ::testing::Values(std::pair<uint32_t, tvErrorValue>{0x00060310, MakeError(126)},
                                           std::pair<uint32_t, tvErrorValue>{0x00060311, 0}));

// The version check and the block read need firmware 6.1.0.1 and above 6.1.0.2.
class UsbCardOldFirmwareTest : public UsbCardFirmwareTest {};

TEST_P(UsbCardOldFirmwareTest, CheckVersionAndBlockReadGates)
{
    card.SetOpenFlags(kOpenFlash);
    ASSERT_EQ(card.Open(Prefix(kCard), nullptr, false), 0u);
    const uint32_t firmware = GetParam().first;
    EXPECT_EQ(card.CheckVersion(), firmware >= 0x00060101 ? 0u : MakeError(140));
    uint8_t block[64];
    EXPECT_EQ(card.ReconfigureReadV3(0, block, 0), firmware > 0x00060102 ? 0u : MakeError(127));
}

INSTANTIATE_TEST_SUITE_P(Versions, UsbCardOldFirmwareTest,
                         ::testing::Values(std::pair<uint32_t, tvErrorValue>{0x00060100, 0},
                                           std::pair<uint32_t, tvErrorValue>{0x00060101, 0},
                                           std::pair<uint32_t, tvErrorValue>{0x00060102, 0},
                                           std::pair<uint32_t, tvErrorValue>{0x00060103, 0}));

} // namespace
