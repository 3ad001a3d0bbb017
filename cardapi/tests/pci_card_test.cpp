// The PCI card objects against the TVK310 driver and the simulated cards of tests/data: what each
// operation sends, how the driver's answers map to error values and log lines, opening a card that
// is held elsewhere, and reception.

#include "cardapi/cards/CardPMC.h"
#include "cardapi/cards/CardVorudar.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/tests/PciTestSupport.h"
#include "cardapi/tests/TestSupport.h"
#include "platform/Device.h"
#include "platform/Event.h"
#include "protocol/CardWordFormat.h"
#include "sim/card/RecordEncoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvb;
using namespace tvtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Registering at namespace scope runs before main starts the tests, as googletest requires of a
// global environment, so the simulated cards are set up before the first test opens one.
// googletest takes ownership of the object; the pointer kept here must not be deleted.
const auto* const gCards = ::testing::AddGlobalTestEnvironment(new SimulatedPciCards);

// Failures are compared by code alone, because a tvErrorValue can also carry a detail text, which
// the tests check separately through DetailText. Success is compared as the whole value 0.
uint32_t Code(tvErrorValue value)
{
    return tv::ErrorCode(value);
}

// Returns the recorder's list as it stands at the call, as a vector of its own, so requests sent
// later do not change what a test has already taken. Nothing is filtered here.
std::vector<SentRequest> OwnRequests(const RequestRecorder& recorder)
{
    return recorder.Sent();
}

// Keeps the order of sending, so a comparison with ElementsAre checks the sequence as well as the
// set of requests.
std::vector<uint32_t> Codes(const std::vector<SentRequest>& sent)
{
    std::vector<uint32_t> codes;
    for (const SentRequest& r : sent)
        codes.push_back(r.code);
    return codes;
}

// A PMC II card opened with access and initialised.
class OpenPmc2 : public ::testing::Test {
protected:
    // An ASSERT that fails here makes googletest skip the test body, so the tests of this fixture
    // can rely on an open, initialised card without checking again.
    void SetUp() override
    {
        TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
        // Created ahead of Open so that it is already in place when the card's watch starts.
        // Waiting for it at the end matters to tests that count log lines exactly, such as
        // AnsweredRequests, which expects a single message.
        WatchWaiting waiting;
        ASSERT_EQ(card.Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
        ASSERT_EQ(card.Init(), 0u);
        // The watch writes nothing more until the card is closed or taken away.
        ASSERT_TRUE(waiting.Wait());
    }

    // googletest builds a new fixture object for each test, so no test inherits the card state of
    // another. The same descriptor is used in GrantedFillsTheInformationRecord, where the card
    // reports 2 FlexRay and 4 CAN controllers.
    CardPMC card{Descriptor(kCardTypePMC2, 2, 4)};
};

// ---------------------------------------------------------------------------------------------
// Open

TEST(PciCardOpen, GrantedFillsTheInformationRecord)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    CardPMC card(Descriptor(kCardTypePMC2, 2, 4));
    // Starts before Open, so that the open request itself is recorded along with the information
    // query that follows it.
    RequestRecorder recorder;
    tvCardInfo info{};
    ASSERT_EQ(card.Open(DevicePath(kSlotPmc2), &info, false), 0u);
    EXPECT_TRUE(card.HasWatchThread());
    const auto sent = OwnRequests(recorder);
    // Has to be fatal: the lines below index sent[0] and sent[1].
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, tvd::IOCTL_TVD_OPEN);
    // The input carries this process's id and is otherwise zero. The driver learns from it who
    // asks for access, and the later owner-checked requests begin with the same id.
    EXPECT_EQ(sent[0].in, Bytes(tvd::OpenRecord{Pid(), 0, 0, {}}));
    EXPECT_EQ(sent[0].outLength, 12u);
    EXPECT_EQ(sent[1].code, tvd::IOCTL_TVD_GET_INFO);
    EXPECT_TRUE(sent[1].in.empty());
    EXPECT_EQ(sent[1].outLength, 96u);

    EXPECT_EQ(info.CardType, 9u);
    EXPECT_EQ(info.SerialNumber, 900001u);
    EXPECT_THAT(info.FirmwareVersion, ElementsAre(6u, 3u, 0u, 1u));
    EXPECT_THAT(info.DriverVersion, ElementsAre(6u, 3u, 0u, 0u));
    EXPECT_EQ(info.NumFlexRay, 2u);
    EXPECT_EQ(info.NumCan, 4u);
    EXPECT_EQ(info.NumFlexRayCard, 2u);
    EXPECT_EQ(info.NumCanOffered, 4u);
    EXPECT_EQ(info.SelfSync, 0u);
    // The card lacks CAN controller 2; FlexRay controllers carry no flag.
    std::vector<std::vector<uint32_t>> nodes;
    // Flattens the linked list into plain rows of bus type, index, kind and flags, so one matcher
    // can check content, order and length together. Bus type 0 is FlexRay and 1 is CAN, which
    // gives 2 + 4 = 6 rows.
    for (const tvCcInfo* n = info.CcInfo; n != nullptr; n = n->Next)
        nodes.push_back({n->BusType, n->Index, n->Kind, n->Flags});
    EXPECT_THAT(nodes,
                ElementsAre(ElementsAre(0u, 0u, 2u, 0u), ElementsAre(0u, 1u, 2u, 0u), ElementsAre(1u, 0u, 3u, 0u),
                            ElementsAre(1u, 1u, 3u, 0u), ElementsAre(1u, 2u, 3u, 1u), ElementsAre(1u, 3u, 3u, 0u)));
    // The controller list hangs off the caller's record and is released by the caller, not by
    // Close.
    FreeCcInfoList(info);
    EXPECT_EQ(card.Close(), 0u);
    // Open started the watch thread; Close has to end it and also give up the device handle, since
    // either one left behind would keep using the device.
    EXPECT_FALSE(card.HasWatchThread());
    EXPECT_EQ(card.GetDeviceHandle(), nullptr);
}

// Closing a card opened completely switches notification packets off and resets the triggers
// with what the card's driver takes: one configuration for a Cardbus card, one per trigger line on
// a PMC-family card (whose driver refuses a configuration without a line). Nothing is refused, so
// nothing is logged as an error.
TEST(PciCardClose, ResetsTheTriggersWithoutARefusal)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    const struct {
        const char* what;
        uint32_t slot;
        CardDescriptor descriptor;
        std::vector<uint32_t> lines; // the trigger line of each configuration sent
    } cases[] = {
        {"PMC II", kSlotPmc2, Descriptor(kCardTypePMC2, 2, 4), {1, 2}},
        {"Vorudar II", kSlotVorudar, Descriptor(kCardTypeVorudar, 1, 2), {0}},
    };
    // The descriptor's card type picks the class, because the two classes reset their triggers
    // differently. Both are driven through CardBasePCI, so the steps after construction are the
    // same for each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CardBasePCI> card;
        if (c.descriptor.cardType == kCardTypePMC2)
            card = std::make_unique<CardPMC>(c.descriptor);
        else
            card = std::make_unique<CardVorudar>(c.descriptor);
        WatchWaiting waiting;
        ASSERT_EQ(card->Open(DevicePath(c.slot), nullptr, false), 0u);
        ASSERT_EQ(card->Init(), 0u);
        ASSERT_TRUE(waiting.Wait());
        // Set by hand, as this test goes no further than Open and Init, and the trigger reset
        // under test belongs to closing a card that was opened completely.
        card->SetCompletelyOpened(true);
        TraceCapture errors(GetCardTracer(), tv::LevelError);
        // Placed after Open and Init so that the recorded requests are those of Close alone.
        RequestRecorder recorder;
        EXPECT_EQ(card->Close(), 0u);
        EXPECT_THAT(errors.Messages(), ::testing::IsEmpty());
        std::vector<uint32_t> lines;
        // Close sends other requests too, such as the one that switches notification packets off;
        // those are passed over here and just the trigger configurations are examined.
        for (const SentRequest& r : OwnRequests(recorder)) {
            if (r.code != tvd::IOCTL_TVD_SET_TRIGGER)
                continue;
            tvd::SetTriggerRequest request{};
            // Guards the copy below, which reads sizeof request bytes from the recorded input.
            // Copying into a struct also avoids reading fields through a byte pointer that may not
            // be aligned for them.
            ASSERT_EQ(r.in.size(), sizeof request);
            std::memcpy(&request, r.in.data(), sizeof request);
            uint32_t line = 0;
            std::memcpy(&line, request.configuration + 40, 4);
            lines.push_back(line);
            request.configuration[40] = 0;
            for (size_t i = 0; i < sizeof request.configuration; ++i)
                EXPECT_EQ(request.configuration[i], 0) << i; // condition 0, nothing else
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// One way of opening a card that somebody else holds: how the holder opened it, and what the
// second opener asks for.
struct InUseCase {
    // Appended to the device path as it stands when the holder opens the device.
    const char* holderSuffix; // "" holder without owner id (allowed by "Debug" = 1)
    // Passed as the last argument of CardPMC::Open. With true the handle is kept although access
    // was denied (error 89); with false it is given up (error 110).
    bool keep;
};

TEST(PciCardOpen, InUseByAnotherApplication)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    // The holder opened without owner id, which "Debug" = 1 lets another opener share.
    const InUseCase cases[] = {{"", true}, {"", false}};
    for (const InUseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "holder \"" << c.holderSuffix << "\" keep " << c.keep);
        // Opens the device directly instead of through a card object, so no open request with an
        // owner id is sent for it. The holder must live to the end of the loop pass, or the card
        // under test would find the device free.
        auto holder = platform::Device::open(DevicePath(kSlotPmc2) + c.holderSuffix);
        ASSERT_TRUE(holder) << holder.error().text();
        CardPMC card(Descriptor(kCardTypePMC2, 2, 4));
        TraceCapture trace(GetCardTracer());
        tvCardInfo info{};
        const tvErrorValue e = card.Open(DevicePath(kSlotPmc2), &info, c.keep);
        // The information query works without ownership, so a caller can show which card is in use
        // even when the open fails. The controller list is therefore allocated on failure as well
        // and has to be freed.
        EXPECT_EQ(info.CardType, 9u) << "filled in both cases";
        EXPECT_NE(info.CcInfo, nullptr);
        FreeCcInfoList(info);
        // No watch is started without access, even when the handle is kept.
        EXPECT_FALSE(card.HasWatchThread());
        EXPECT_THAT(trace.Messages(),
                    ::testing::Contains("[CardBasePCI::Open] Access denied. CONNECTION_ALREADY_OPEN"));
        if (c.keep) {
            EXPECT_EQ(Code(e), 89u);
            EXPECT_EQ(DetailText(e), "Card is in use by another application.");
            EXPECT_NE(card.GetDeviceHandle(), nullptr);
            // Drops the lines written by Open, so the ElementsAre below sees what SetTimer logs
            // and nothing else.
            trace.Clear();
            // The driver keeps the holder's owner id: this card's requests are refused.
            EXPECT_EQ(Code(card.SetTimer(true, 100)), 99u);
            EXPECT_THAT(trace.Messages(), ElementsAre("[CardBasePCI::SetTimer] Access denied."));
        } else {
            EXPECT_EQ(Code(e), 110u);
            EXPECT_EQ(card.GetDeviceHandle(), nullptr);
        }
    }
}

TEST(PciCardOpen, EmptyPathAndMissingDevice)
{
    CardPMC card(Descriptor(kCardTypePMC2, 2, 4));
    // An empty path has its own error, 102, distinct from the 107 of a path that names no device.
    EXPECT_EQ(Code(card.Open("", nullptr, false)), 102u);
    TraceCapture trace(GetCardTracer());
    EXPECT_EQ(Code(card.Open(DevicePath(7), nullptr, false)), 107u);
    ASSERT_EQ(trace.Messages().size(), 1u);
    // Open appends a backslash and the process id to the path it was given, which is how the
    // driver gets an owner id at opening. Just the start of the line is compared, since the
    // system's own error text follows it.
    EXPECT_THAT(trace.Messages()[0], ::testing::StartsWith("[CardBasePCI::Open] CreateFile failed with " + DevicePath(7)
                                                           + "\\" + std::to_string(Pid()) + " -> Error: "));
}

// ---------------------------------------------------------------------------------------------
// What each operation sends

struct RequestRow {
    // More than a label: the access-denied test builds the expected log line from it and looks it
    // up in its list of unchecked requests. A new row should therefore carry the method's exact
    // name, or that test needs a branch for it.
    const char* name;
    // Takes the card as a parameter, so the same row can run against a card with access and
    // against one without.
    std::function<tvErrorValue(CardPMC&)> call;
    uint32_t code;
    // Compared byte for byte, so padding and reserved fields of the request must match too.
    std::vector<uint8_t> in;
    uint32_t outLength;
};

// Builds the table anew at each call, with this process's id in the expected inputs. Rows run in
// the order listed and on one card, so ReconfigureStart, for example, comes before
// ReconfigureStop.
std::vector<RequestRow> RequestTable()
{
    // Targets for the operations that return something; their contents are not checked. They are
    // static because the calls run after this function has returned, and because a lambda can use
    // a static without capturing it.
    static uint32_t word;
    static uint64_t wide, wide2;
    static uint8_t counts[5];
    static uint8_t block[64];
    static bool flag;
    static tvFWImageInfo image;
    static uint32_t size;
    const uint32_t pid = Pid();
    // The request expected for the configuration built below: condition 1 appears in byte 0 and
    // the timer period 100, which is 0x64, in byte 20. All other bytes stay zero, so a field
    // written to the wrong place shows up.
    tvd::SetTriggerRequest trigger{pid, {}};
    trigger.configuration[0] = 0x01;
    trigger.configuration[20] = 0x64;
    tvTriggerConfigurationEx configuration{};
    configuration.Conditions = 1;
    configuration.TimerPeriod = 100;
    tvd::ReconfigureWriteV2Request writeV2{pid, 0x100, {}, 2};
    // Marking the first and the last byte of the 64-byte block shows that the whole block is sent,
    // and in the right position. The row's own call fills its data the same way, and the two must
    // stay alike.
    writeV2.data[0] = 0xAB;
    writeV2.data[63] = 0xCD;
    // Each row gives name, call, control code, expected input bytes and expected output length. An
    // output length of 0 means that the operation expects no reply data. GetAllMemorySizes passes
    // null for all six results and must still ask for the full 48 bytes.
    return {
        {"Init", [](CardPMC& c) { return c.Init(); }, tvd::IOCTL_TVD_INIT, Bytes(tvd::InitRequest{pid, 2}), 16},
        {"SetTimer", [](CardPMC& c) { return c.SetTimer(true, 500); }, tvd::IOCTL_TVD_SET_TIMER,
         Bytes(tvd::SwitchWithValueRequest{pid, 1, {}, 500}), 0},
        {"ResetTimestamp", [](CardPMC& c) { return c.ResetTimestamp(); }, tvd::IOCTL_TVD_RESET_TIMESTAMP,
         Bytes(tvd::OwnerOnlyRequest{pid}), 0},
        {"NotificationPacket", [](CardPMC& c) { return c.NotificationPacket(true, 100); },
         tvd::IOCTL_TVD_NOTIFICATION_PACKET, Bytes(tvd::SwitchWithValueRequest{pid, 1, {}, 100}), 0},
        {"SetReceiveBufferLevelNotification", [](CardPMC& c) { return c.SetReceiveBufferLevelNotification(true, 50); },
         tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, Bytes(tvd::SwitchWithValueRequest{pid, 1, {}, 50}), 0},
        {"SetContinueOnPacketOverflow", [](CardPMC& c) { return c.SetContinueOnPacketOverflow(true); },
         tvd::IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW, Bytes(tvd::FlagRequest{pid, 1, {}}), 0},
        {"SetUserDefinedCardId", [](CardPMC& c) { return c.SetUserDefinedCardId(0x1234); },
         tvd::IOCTL_TVD_SET_USER_CARD_ID, Bytes(tvd::OwnerWordRequest{pid, 0x1234}), 0},
        {"GetUserDefinedCardId", [](CardPMC& c) { return c.GetUserDefinedCardId(&word); },
         tvd::IOCTL_TVD_GET_USER_CARD_ID, Bytes(tvd::OwnerWordRequest{pid, 0}), 8},
        {"GetNumberCcs", [](CardPMC& c) { return c.GetNumberCcs(counts); }, tvd::IOCTL_TVD_GET_NUMBER_CCS,
         Bytes(tvd::OwnerOnlyRequest{pid}), 12},
        {"GetCurrentTimeStamp", [](CardPMC& c) { return c.GetCurrentTimeStamp(&word, &wide); },
         tvd::IOCTL_TVD_GET_TIMESTAMP, Bytes(tvd::OwnerOnlyRequest{pid}), 32},
        {"GetCurrentHighResTimeStamp", [](CardPMC& c) { return c.GetCurrentHighResTimeStamp(&wide, &wide2); },
         tvd::IOCTL_TVD_GET_HIGHRES_TIMESTAMP, Bytes(tvd::OwnerOnlyRequest{pid}), 32},
        {"GetAllMemorySizes",
         [](CardPMC& c) { return c.GetAllMemorySizes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
         tvd::IOCTL_TVD_GET_MEMORY_SIZES,
         {},
         48},
        {"GetInfoTarvic",
         [](CardPMC& c) {
             // The record is local to the call, so the controller list it receives is freed before
             // the result is returned; otherwise each run of the table would leak it.
             tvCardInfo info{};
             const tvErrorValue e = c.GetInfoTarvic(&info, nullptr);
             FreeCcInfoList(info);
             return e;
         },
         tvd::IOCTL_TVD_GET_INFO,
         {},
         96},
        {"IsMonitoringStarted", [](CardPMC& c) { return tvErrorValue(c.IsMonitoringStarted(1, 3)); },
         tvd::IOCTL_TVD_IS_MONITORING_STARTED, Bytes(tvd::MonitoringStartedRecord{pid, 3, 1, 0}), 16},
        {"SetEventHandle", [](CardPMC& c) { return c.SetEventHandle(1, 0, 1); }, tvd::IOCTL_TVD_SET_EVENT_HANDLE,
         Bytes(tvd::EventHandleRequestV2{pid, 1, 1, 0, 0}), 0},
        {"SetTrigger", [configuration](CardPMC& c) { return c.SetTrigger(configuration); }, tvd::IOCTL_TVD_SET_TRIGGER,
         Bytes(trigger), 0},
        {"SetBusTermination", [](CardPMC& c) { return c.SetBusTermination(2, 1, true); },
         tvd::IOCTL_TVD_SET_BUS_TERMINATION, Bytes(tvd::BusTerminationRecord{pid, 1, 2, 0, 0, 1, 0, {}}), 0},
        {"SetBusTerminationCc CAN channel 0", [](CardPMC& c) { return c.SetBusTerminationCc(1, 3, 0, true); },
         tvd::IOCTL_TVD_SET_BUS_TERMINATION, Bytes(tvd::BusTerminationRecord{pid, 1, 0, 3, 0, 1, 1, {}}), 0},
        {"GetBusTermination", [](CardPMC& c) { return c.GetBusTermination(1, 0, &flag); },
         tvd::IOCTL_TVD_GET_BUS_TERMINATION, Bytes(tvd::BusTerminationRecord{pid, 0, 1, 0, 0, 0, 0, {}}), 24},
        {"GetBusTerminationCc", [](CardPMC& c) { return c.GetBusTerminationCc(0, 1, 2, &flag); },
         tvd::IOCTL_TVD_GET_BUS_TERMINATION, Bytes(tvd::BusTerminationRecord{pid, 0, 0, 1, 2, 0, 1, {}}), 24},
        {"FWGetImageInfo", [](CardPMC& c) { return c.FWGetImageInfo(0, &image); }, tvd::IOCTL_TVD_FW_GET_IMAGE_INFO,
         Bytes(tvd::ImageInfoRecord{pid, 0, 0, 0, {}, {}, 0, {}}), 48},
        {"FWSelectImage", [](CardPMC& c) { return c.FWSelectImage(8); }, tvd::IOCTL_TVD_FW_SELECT_IMAGE,
         Bytes(tvd::OwnerWordRequest{pid, 8}), 0},
        {"ConfigureTarvicTimeStamp",
         [](CardPMC& c) {
             // The 7 does not appear in the expected request, which holds just the 1 and the 2.
             return c.ConfigureTarvicTimeStamp({1, 7, 2, {}});
         },
         tvd::IOCTL_TVD_CONFIGURE_TIMESTAMP, Bytes(tvd::ConfigureTimestampRequest{pid, 1, 2}), 0},
        {"ConfigureTarvicTimeStamp own",
         [](CardPMC& c) {
             // With 0 as the first value the third is not passed on either: {0, 7, 2} is sent as 0
             // and 0, where {1, 7, 2} in the row above is sent as 1 and 2.
             return c.ConfigureTarvicTimeStamp({0, 7, 2, {}});
         },
         tvd::IOCTL_TVD_CONFIGURE_TIMESTAMP, Bytes(tvd::ConfigureTimestampRequest{pid, 0, 0}), 0},
        {"ReconfigureStart", [](CardPMC& c) { return c.ReconfigureStart(); }, tvd::IOCTL_TVD_RECONFIGURE_START,
         Bytes(tvd::ReconfigureRequest{pid, 0, 0}), 0},
        {"ReconfigureStartV2", [](CardPMC& c) { return c.ReconfigureStartV2(3); }, tvd::IOCTL_TVD_RECONFIGURE_START_V2,
         Bytes(tvd::ReconfigureSlotRequest{pid, 0, 0, 3}), 0},
        {"ReconfigureStop", [](CardPMC& c) { return c.ReconfigureStop(); }, tvd::IOCTL_TVD_RECONFIGURE_STOP,
         Bytes(tvd::ReconfigureRequest{pid, 0, 0}), 0},
        {"ReconfigureRead", [](CardPMC& c) { return c.ReconfigureRead(0x40, &word); }, tvd::IOCTL_TVD_RECONFIGURE_READ,
         Bytes(tvd::ReconfigureRequest{pid, 0x40, 0}), 4},
        {"ReconfigureReadV2", [](CardPMC& c) { return c.ReconfigureReadV2(0x40, &word, 2); },
         tvd::IOCTL_TVD_RECONFIGURE_READ_V2, Bytes(tvd::ReconfigureSlotRequest{pid, 0x40, 0, 2}), 4},
        {"ReconfigureReadV3", [](CardPMC& c) { return c.ReconfigureReadV3(0x40, block, 2); },
         tvd::IOCTL_TVD_RECONFIGURE_READ_V3, Bytes(tvd::ReconfigureSlotRequest{pid, 0x40, 0, 2}), 64},
        {"ReconfigureWrite", [](CardPMC& c) { return c.ReconfigureWrite(0x40, 0x55AA); },
         tvd::IOCTL_TVD_RECONFIGURE_WRITE, Bytes(tvd::ReconfigureRequest{pid, 0x40, 0x55AA}), 0},
        {"ReconfigureWriteV2",
         [](CardPMC& c) {
             uint8_t data[64] = {};
             data[0] = 0xAB;
             data[63] = 0xCD;
             return c.ReconfigureWriteV2(0x100, data, 2);
         },
         tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2, Bytes(writeV2), 0},
        {"MemoryAccess read",
         [](CardPMC& c) {
             // The second and third values change places on the way to the driver: 4, 0, 1 in the
             // call becomes 4, 1, 0 in the header. For a read the input is the header alone, and
             // the 4 bytes asked for come back as output.
             return c.MemoryAccess({4, 0, 1, 0, 0x10, 1, 0, 4}, nullptr, nullptr, &size);
         },
         tvd::IOCTL_TVD_MEMORY_ACCESS, Bytes(tvd::MemoryAccessHeader{4, 1, 0, 0, 0x10, 1, 0, {}, 4}), 4},
        {"MemoryAccess write",
         [](CardPMC& c) {
             // For a write the value travels in the input, behind the header, and no output is
             // expected. The second and third values are swapped here as well: 4, 1, 2 becomes 4,
             // 2, 1.
             const uint32_t value = 0x11223344;
             return c.MemoryAccess({4, 1, 2, 0, 0x20, 1, 0, 4}, nullptr, &value, nullptr);
         },
         tvd::IOCTL_TVD_MEMORY_ACCESS,
         [pid] {
             (void)pid;
             // This header has no field for the process id, which fits the access-denied test,
             // where raw memory access is among the requests served for any opener.
             auto bytes = Bytes(tvd::MemoryAccessHeader{4, 2, 1, 0, 0x20, 1, 0, {}, 4});
             // 0x11223344 as it lies in memory on a little-endian machine, lowest byte first.
             const uint8_t data[] = {0x44, 0x33, 0x22, 0x11};
             bytes.insert(bytes.end(), data, data + 4);
             return bytes;
         }(),
         0},
    };
}

TEST_F(OpenPmc2, EveryOperationSendsItsRecordWithExactLengths)
{
    // The table contains flash reconfiguration and raw memory rows, so the open flags are set
    // before it runs; the access-denied test does the same.
    card.SetOpenFlags(kOpenFlashAndMemory);
    for (const RequestRow& row : RequestTable()) {
        SCOPED_TRACE(row.name);
        // A new recorder for each row, so that exactly one request can be demanded of each
        // operation.
        RequestRecorder recorder;
        // The result is deliberately not looked at: what counts is the request, and the simulated
        // card may answer some rows with an error.
        row.call(card);
        const auto sent = OwnRequests(recorder);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, row.code);
        EXPECT_EQ(sent[0].in, row.in);
        EXPECT_EQ(sent[0].outLength, row.outLength);
        // The driver refuses every other length: a request it knows is never refused for them.
        EXPECT_NE(sent[0].result.status, 0xC000000Du);
    }
}

TEST(PciCardStatus, AccessDeniedForEveryOwnerCheckedRequest)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    // Holds the device without an owner id, as in InUseByAnotherApplication, so the card below
    // gets a usable handle but no access.
    auto holder = platform::Device::open(DevicePath(kSlotPmc2));
    ASSERT_TRUE(holder);
    CardPMC card(Descriptor(kCardTypePMC2, 2, 4));
    // Keeping the handle is essential: the requests must reach the driver and be refused there,
    // and without a handle there would be nothing to send them through.
    ASSERT_EQ(Code(card.Open(DevicePath(kSlotPmc2), nullptr, true)), 89u);
    card.SetOpenFlags(kOpenFlashAndMemory);
    // Served for any opener: the information queries and raw memory access.
    const std::set<std::string> unchecked = {"GetAllMemorySizes", "GetInfoTarvic", "MemoryAccess read",
                                             "MemoryAccess write"};
    for (const RequestRow& row : RequestTable()) {
        SCOPED_TRACE(row.name);
        if (unchecked.count(row.name))
            continue;
        TraceCapture trace(GetCardTracer());
        const tvErrorValue e = row.call(card);
        const std::string name = row.name;
        // This operation returns a bool, which the table converts to an error value. A refusal
        // therefore reads as false, that is 0, and shows up in the log line alone.
        if (name == "IsMonitoringStarted") {
            EXPECT_EQ(e, 0u) << "false";
        } else {
            EXPECT_EQ(Code(e), 99u);
        }
        // The access-denied line names the class that sends and the operation.
        std::string expected;
        // The log names do not follow the method names one to one. "SetBusTerminationCc CAN
        // channel 0" is logged as SetBusTermination, and both FW rows are logged as
        // FWSelectAutomatically. "SetTimer" matches no prefix and gives "[CardBasePCI::SetTimer]
        // Access denied.", so a row whose name has a suffix needs a branch of its own.
        if (name.starts_with("SetBusTermination"))
            expected = "[CardPMC::SetBusTermination] Access denied.";
        else if (name.starts_with("GetBusTermination"))
            expected = "[CardPMC::GetBusTermination] Access denied.";
        else if (name.starts_with("FW"))
            expected = "[CardPMC::FWSelectAutomatically] Access denied.";
        else if (name.starts_with("ConfigureTarvicTimeStamp"))
            expected = "[CardPMC::ConfigureTarvicTimeStamp] Access denied.";
        else
            expected = "[CardBasePCI::" + name + "] Access denied.";
        EXPECT_THAT(trace.Messages(), ::testing::Contains(expected));
    }
}

TEST(PciCardStatus, FirmwareTooOldAndVersionMismatch)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    CardPMC card(Descriptor(kCardTypePMC, 1, 0));
    // Opening succeeds with old firmware; it is Init that refuses the card, and the card then
    // stays open but uninitialised.
    ASSERT_EQ(card.Open(DevicePath(kSlotOldPmc), nullptr, false), 0u);
    TraceCapture trace(GetCardTracer());
    EXPECT_EQ(Code(card.Init()), 126u);
    EXPECT_FALSE(card.IsInitialised());
    // The removal watch's thread may log its start meanwhile; Init's line is there all the same.
    EXPECT_THAT(trace.Messages(), ::testing::Contains(::testing::MatchesRegex(
                                      "\\[CardBasePCI::Init\\] Firmware >= S6V[1-4]-F required, please update\\.")));
    uint64_t cardTime = 0, counter = 0;
    // Has a firmware requirement of its own. The code is the same 126 as for Init, so the detail
    // text is what tells the two apart.
    const tvErrorValue e = card.GetCurrentHighResTimeStamp(&cardTime, &counter);
    EXPECT_EQ(Code(e), 126u);
    EXPECT_EQ(DetailText(e), "The software doesn't work correctly with firmware versions < S6V2-F.");
    EXPECT_EQ(Code(card.CheckVersion()), 140u) << "firmware 5 against library 6";

    // A second card in another slot, opened while the first is still open, gives the
    // matching-version case as a contrast to the 140 above.
    CardPMC current(Descriptor(kCardTypePMC2, 2, 4));
    ASSERT_EQ(current.Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
    EXPECT_EQ(current.CheckVersion(), 0u);
}

TEST_F(OpenPmc2, AnsweredRequests)
{
    uint8_t counts[5] = {};
    ASSERT_EQ(card.GetNumberCcs(counts), 0u);
    // One count per bus type, in the order the controller list uses: 2 FlexRay, 4 CAN, and zero in
    // the remaining three places.
    EXPECT_THAT(counts, ElementsAre(2, 4, 0, 0, 0));
    uint32_t cardTime = 0;
    uint64_t counter = 0;
    EXPECT_EQ(card.GetCurrentTimeStamp(&cardTime, &counter), 0u);
    // The time itself varies from run to run, so the test asks just for a counter that was filled
    // in.
    EXPECT_NE(counter, 0u);
    // Called before the trace capture starts: this false is a normal answer, while the false for
    // the unknown kind below is a failure. The return value cannot tell them apart, but the log
    // line can.
    EXPECT_FALSE(card.IsMonitoringStarted(0, 0));
    TraceCapture trace(GetCardTracer());
    EXPECT_FALSE(card.IsMonitoringStarted(2, 0)) << "unknown kind";
    ASSERT_EQ(trace.Messages().size(), 1u);
    // The readable part is fetched from the driver module's own messages rather than written out
    // here, so the test does not depend on their wording. The number in brackets is the full error
    // value in hexadecimal.
    EXPECT_EQ(trace.Messages()[0], "[CardBasePCI::IsMonitoringStarted] Could not get monitoring state. IOCTL failed "
                                   "-> Error: "
                                       + GetErrorDescription(card.GetDriverModule(), tvd::TVD_MSG_UNKNOWN_BUS)
                                       + " (0xE0070029)");
    uint32_t sizes[6] = {};
    EXPECT_EQ(card.GetAllMemorySizes(&sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4], &sizes[5]), 0u);
    EXPECT_EQ(sizes[0], 4096u);
    EXPECT_EQ(sizes[4], 0u);
}

// ---------------------------------------------------------------------------------------------
// Receive

// Waits until the card's ring holds this many bytes, the records moved whole.
void WaitForRingBytes(CardPMC& card, size_t bytes)
{
    const tvd::OwnerOnlyRequest request{Pid()};
    const bool filled = AskUntil([&] {
        // Zeroed on each attempt, so a query that fails counts as an empty ring and the wait goes
        // on.
        tvd::ReceiveLevelReply level{};
        card.GetDeviceHandle()->control(tvd::IOCTL_TVD_RECEIVE_LEVEL, &request, sizeof request, &level, sizeof level);
        return level.available >= bytes;
    });
    ASSERT_TRUE(filled) << bytes << " bytes never reached the ring";
}

// Converts record lengths from 32-bit words to the bytes that the driver's fill level is given in:
// a record of 16 words counts as 64.
size_t ByteCount(const std::vector<std::vector<uint32_t>>& records)
{
    size_t bytes = 0;
    for (const auto& r : records)
        bytes += r.size() * sizeof(uint32_t);
    return bytes;
}

// One record of every kind, in packet-type order.
std::vector<std::vector<uint32_t>> OneOfEachKind()
{
    sim::RecordEncoder encoder(sim::RecordLayout::PciV2);
    static const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::vector<uint32_t>> records;
    // Copies the words out, because a span does not own what it points to and the records must
    // outlast the encoder, which is local to this function.
    auto keep = [&](std::span<const uint32_t> words) { records.emplace_back(words.begin(), words.end()); };
    keep(encoder.encode(sim::InfoRecord{3, 100, 0, 0, 0}));
    sim::FlexRayFrameRecord frame;
    // Two 16-bit halves: 5 | (4 << 16) is 0x00040005. The low half is the frame id, and the filter
    // test relies on its being different from 9.
    frame.header = 5 | (4u << 16);
    frame.channel = 1;
    frame.payload = payload;
    keep(encoder.encode(frame));
    keep(encoder.encode(sim::ErrorRecord{1, 120, 3, 0, 0, 0, 0}));
    keep(encoder.encode(sim::StatusRecord{1, 130, 3, 0, 0, 0, 0}));
    sim::TxAcknowledgeRecord ack;
    ack.header = 6 | (4u << 16);
    ack.channel = 1;
    ack.payload = payload;
    keep(encoder.encode(ack));
    sim::NMVectorRecord nm;
    nm.length = 2;
    keep(encoder.encode(nm));
    keep(encoder.encode(sim::NotificationRecord{150, 3, 0}));
    keep(encoder.encode(sim::TriggerRecord{}));
    sim::CanFrameRecord can;
    can.idWord = 0x123;
    keep(encoder.encode(can));
    keep(encoder.encode(sim::CanErrorRecord{1, 2, 170, 0, 0, 0, 0, 0}));
    return records;
}

// Follows the next pointers, so it also shows that the list is linked in order and ends in null. A
// null list gives an empty vector.
std::vector<uint32_t> PacketTypes(const tvPacket* list)
{
    std::vector<uint32_t> types;
    for (const tvPacket* p = list; p != nullptr; p = p->next)
        types.push_back(uint32_t(p->type));
    return types;
}

// The receive call's requests: the fill level, then the list into a buffer of exactly that size.
void ExpectOneBufferOfTheFillLevel(const std::vector<SentRequest>& sent)
{
    // Fatal because both entries are indexed below, though it ends just this helper and not the
    // calling test. The exact match also rules out a second receive request for the same data.
    ASSERT_THAT(Codes(sent), ElementsAre(tvd::IOCTL_TVD_RECEIVE_LEVEL, tvd::IOCTL_TVD_RECEIVE));
    EXPECT_EQ(sent[0].in, Bytes(tvd::OwnerOnlyRequest{Pid()}));
    EXPECT_EQ(sent[0].outLength, 12u);
    ASSERT_EQ(sent[1].in.size(), 16u);
    // Puts the process id together from its first four bytes, lowest first: 0x1234 is stored as 34
    // 12 00 00. The top byte is widened to uint32_t before the shift, as a byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    EXPECT_EQ(sent[1].in.at(0) | sent[1].in.at(1) << 8 | sent[1].in.at(2) << 16 | uint32_t(sent[1].in.at(3)) << 24,
              Pid());
    EXPECT_GT(sent[1].outLength, 0u);
}

TEST_F(OpenPmc2, ReceiveFromAnEmptyRingAllocatesNothing)
{
    RequestRecorder recorder;
    // Starts as a non-null address that is no packet, so the null check below proves that Receive
    // itself clears the pointer even when there is nothing to deliver.
    tvPacket* list = reinterpret_cast<tvPacket*>(&card);
    EXPECT_EQ(card.Receive(&list), 0u);
    EXPECT_EQ(list, nullptr);
    // With a fill level of zero the receive request is not sent at all.
    EXPECT_THAT(Codes(OwnRequests(recorder)), ElementsAre(tvd::IOCTL_TVD_RECEIVE_LEVEL));
}

TEST_F(OpenPmc2, ReceiveDeliversEveryKindWholeInOneCall)
{
    std::vector<uint32_t> expectedTypes;
    const auto records = OneOfEachKind();
    for (const auto& record : records) {
        PutIntoRing(kSlotPmc2, record);
        // The first word of an encoded record is its packet type, so the expected list comes from
        // the records themselves.
        expectedTypes.push_back(record[0]);
    }
    WaitForRingBytes(card, ByteCount(records));
    // Created after the wait, whose own fill-level requests would otherwise be recorded along with
    // those of Receive.
    RequestRecorder recorder;
    tvPacket* list = nullptr;
    ASSERT_EQ(card.Receive(&list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PacketTypes(list), expectedTypes);
    ExpectOneBufferOfTheFillLevel(OwnRequests(recorder));
    // The packets of one call share one block, so freeing the head releases the whole list; the
    // other nodes must not be freed separately.
    EXPECT_EQ(tv::FreeBlock(list), 0u);

    // A ring of a single record.
    PutIntoRing(kSlotPmc2, records[8]);
    WaitForRingBytes(card, ByteCount({records[8]}));
    // Removes the first call's requests and those of the wait just above, leaving the recorder
    // empty for the second Receive.
    recorder.Clear();
    ASSERT_EQ(card.Receive(&list), 0u);
    EXPECT_THAT(PacketTypes(list), ElementsAre(uint32_t(tvPacketTypeCAN)));
    ExpectOneBufferOfTheFillLevel(OwnRequests(recorder));
    EXPECT_EQ(tv::FreeBlock(list), 0u);
}

TEST_F(OpenPmc2, ReceiveOfOnlyFilteredFramesGivesNoList)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_FR_FILTER);
    // Controller 0 accepts frame 9 only, on both channels.
    for (uint32_t channel = 0; channel < 2; ++channel) {
        // The frame id has to follow the header directly, because both go to the driver as one
        // buffer. The request is sent through the device handle, as the test needs the driver's
        // filter and not a method of the card.
        struct {
            tvd::FrFilterHeader header;
            uint32_t id;
        } filter{{Pid(), 0, channel, 1, 1}, 9};
        ASSERT_EQ(card.GetDeviceHandle()->control(tvd::IOCTL_TVD_FR_FILTER, &filter, sizeof filter, nullptr, 0).error,
                  0u);
    }
    const auto frame = OneOfEachKind()[1];
    PutIntoRing(kSlotPmc2, frame);
    // The frame has id 5 and will be rejected, yet it occupies the ring and counts in the fill
    // level. That is what leads Receive past the empty-ring case to a receive request that returns
    // no bytes.
    WaitForRingBytes(card, ByteCount({frame}));
    TraceCapture trace(GetCardTracer());
    tvPacket* list = nullptr;
    // Finding nothing but filtered frames counts as success, so callers must test the list for
    // null and not rely on the error value.
    EXPECT_EQ(card.Receive(&list), 0u);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(trace.Messages().size(), 1u) << ::testing::PrintToString(trace.Messages());
    EXPECT_THAT(trace.Messages()[0], ::testing::StartsWith("[CardBasePCI::Receive] -> dwBytesReturned is zero.widx:"));
}

TEST_F(OpenPmc2, BadRecordAfterGoodOnes)
{
    const auto good = OneOfEachKind();
    PutIntoRing(kSlotPmc2, good[0]);
    PutIntoRing(kSlotPmc2, good[8]);
    // A record of an unknown kind, as long as a frame record.
    const uint32_t bad[16] = {0x3F};
    // Its first word, 0x3F, stands where the packet type belongs, and the other 15 words are zero.
    // It goes in last, so the good records lie in front of it.
    PutIntoRing(kSlotPmc2, bad);
    WaitForRingBytes(card, ByteCount({good[0], good[8]}) + sizeof bad);
    tvPacket* list = nullptr;
    // The good records are delivered first and without an error; the bad one is reported by the
    // next call, when it stands at the front of the ring.
    ASSERT_EQ(card.Receive(&list), 0u);
    EXPECT_THAT(PacketTypes(list), ElementsAre(uint32_t(tvPacketTypeInfo), uint32_t(tvPacketTypeCAN)));
    tv::FreeBlock(list);
    // Repeated to show that the bad record is not skipped: each further call meets it again and
    // fails in the same way.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        TraceCapture trace(GetCardTracer());
        const tvErrorValue e = card.Receive(&list);
        EXPECT_EQ(Code(e), 99u);
        // On the first pass list still holds the address freed above, so this also checks that a
        // failing Receive resets the pointer and leaves nothing to be freed twice.
        EXPECT_EQ(list, nullptr);
        // 3758555175 is 0xE0070027 in decimal, the same form as the 0xE0070029 in
        // AnsweredRequests. The ring indices depend on what went through before, so any digits are
        // accepted for them.
        EXPECT_THAT(DetailText(e), ::testing::MatchesRegex("Internal error detected: Code: 3758555175 -> Unknown "
                                                           "packet received widx: [0-9]+ ridx: [0-9]+"));
        // One failure writes two lines, first the failed request and then the internal error, and
        // their order is checked through the indices below.
        ASSERT_EQ(trace.Messages().size(), 2u);
        EXPECT_THAT(trace.Messages()[0], ::testing::StartsWith("[CardBasePCI::Receive] couldn't read packets IOCTL "
                                                               "failed -> Error: "));
        EXPECT_THAT(trace.Messages()[1], ::testing::StartsWith("[CardBasePCI::Receive] Internal error detected -> "
                                                               "Unknown packet received: ErrorCode: "));
    }
}

} // namespace
