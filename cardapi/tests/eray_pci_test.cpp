// The E-Ray controller object of the PCI-family cards: every request it sends, byte for byte
// against the driver protocol's records, and how it maps the driver's statuses.

#include "cardapi/cards/DriverRequest.h"
#include "cardapi/controllers/CCFlexRayPCI_BoschERay.h"
#include "cardapi/controllers/ERayMsgBufHeader.h"
#include "cardapi/tests/RecordingDevice.h"
#include "cardapi/tests/TestSupport.h"
#include "protocol/TVK310Protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tvtest;
using namespace tvd;
using BoschERay::CCFlexRayPCI_BoschERay;
using tvb::MessageBufferManagerItem;
using tvb::OwnerId;
using ::testing::StartsWith;

constexpr uint32_t kAccessDenied = 0xE0070031;
// Any status without a rule of its own, expected as 107. Its hex form is also spelled out as
// "(0xE0070015)" in the check of the failure lines, so the two must change together.
constexpr uint32_t kOther = 0xE0070015;

// Builds an expected request from a whole record, so fields the caller leaves unset are compared
// too. outLength is the size of the reply buffer and stays 0 for requests that only send.
template <typename Record>
RecordedRequest Expect(uint32_t code, Record record, uint32_t outLength = 0)
{
    return {code, Bytes(record), outLength};
}

// Makes an item without going through a manager, which lets a test choose id and index freely.
// They are given different values so that a swap of userBufferId and bufferNumber in a record
// shows up, as with id 5 at index 0.
MessageBufferManagerItem Item(uint32_t id, uint32_t index, const tvMsgBufCfg& cfg)
{
    MessageBufferManagerItem item{};
    item.BufferId = id;
    item.Index = index;
    item.DataPointer = 0x100;
    item.BufferCount = 1;
    item.Config = cfg;
    return item;
}

// A transmit buffer with sync, startup and acknowledge all set. The first two end up as bits 0x300
// of register 0x80 and the third as txFlags[0], so one configuration exercises both paths besides
// the header.
tvMsgBufCfg SyncTx(uint32_t frameId)
{
    tvMsgBufCfg cfg = tvb::MakeTxMsgBufCfg();
    cfg.ChannelFilter = tvChannelBoth;
    cfg.CycleCounterFilter = 1;
    tvb::SetMsgBufField(cfg, tvb::MsgBufTx::FrameId, frameId);
    tvb::SetMsgBufField(cfg, tvb::MsgBufTx::PayloadLength, 8);
    tvb::SetMsgBufField(cfg, tvb::MsgBufTx::PayloadLengthMax, 8);
    tvb::SetMsgBufField(cfg, tvb::MsgBufTx::SyncFrameIndicator, 1);
    tvb::SetMsgBufField(cfg, tvb::MsgBufTx::StartupFrameIndicator, 1);
    tvb::SetMsgBufField(cfg, tvb::MsgBufTx::TxAcknowledgeEnable, 1);
    return cfg;
}

// The plain receive counterpart: no sync or startup indicator, so reading it back takes a single
// request and no register access.
tvMsgBufCfg Rx(uint32_t frameId)
{
    tvMsgBufCfg cfg = tvb::MakeRxMsgBufCfg();
    cfg.ChannelFilter = tvChannelA;
    cfg.CycleCounterFilter = 1;
    tvb::SetMsgBufField(cfg, tvb::MsgBufRx::FrameId, frameId);
    tvb::SetMsgBufField(cfg, tvb::MsgBufRx::PayloadLengthConfigured, 8);
    tvb::SetMsgBufField(cfg, tvb::MsgBufRx::PayloadLengthMax, 8);
    return cfg;
}

class ERayPci : public ::testing::Test {
protected:
    ERayPci() : controller(std::make_unique<CCFlexRayPCI_BoschERay>(device.device(), nullptr))
    {
        // A static segment of 60 slots carrying 8 words, as a configuration leaves the managers.
        for (uint32_t cc = 0; cc < 4; ++cc) {
            // Frame ids 1 and 3, which the read-back test adds to a manager, lie inside these 60
            // slots, and their payload length of 8 equals the static length set here. Four
            // managers are prepared because the tests address controllers 0 to 3.
            controller->GetMessageBufferManager(cc)->SetNumberOfStaticSlots(60);
            controller->GetMessageBufferManager(cc)->SetStaticPayloadLength(8);
        }
    }
    // Destroying the controller sends a monitoring stop for each of its four controllers, so it
    // has to go while the device still exists. Clearing the device afterwards drops those
    // requests.
    ~ERayPci() override
    {
        controller.reset();
        device.Clear();
    }

    // Serves reads and writes alike, since both use the same record: a read request carries 0 in
    // the value field, a write the value to set.
    CcRegisterRecord Register(uint32_t cc, uint32_t offset, uint32_t value = 0)
    {
        auto r = tvb::OwnedRequest<CcRegisterRecord>();
        r.ccIndex = cc;
        r.offset = offset;
        r.value = value;
        return r;
    }
    // Queues the reply for one register read; several calls are used up in order. Only the value
    // is filled in, so the code under test cannot depend on the owner, index or offset being
    // echoed.
    void AnswerRegister(uint32_t value)
    {
        CcRegisterRecord reply{};
        reply.value = value;
        device.Answer(IOCTL_TVD_FR_GET_CC_REGISTER, {0, Bytes(reply), {}});
    }

    // Must stay declared before the controller: members are built in this order and destroyed in
    // reverse, and the controller uses the device in its constructor and while it is being
    // destroyed.
    RecordingDevice device;
    std::unique_ptr<CCFlexRayPCI_BoschERay> controller;
};

TEST_F(ERayPci, RequestsOfTheSimpleOperations)
{
    const uint32_t owner = OwnerId();
    // Each row gives a name, a call and the full list of requests in order. For monitoring start,
    // the four flags are packed as bytes from the lowest up: flags one and three give 0x00010001,
    // two and four give 0x01000100, and the mode follows as the last word. A transceiver state of
    // 5 goes out as 1. A symbol has no request of its own but is a write to register 0x80. The
    // timer is first switched off with two requests, then register 0x44 gets its new value, and
    // only then is the timer enabled.
    const std::vector<RequestCase<CCFlexRayPCI_BoschERay>> cases{
        {"hardware filter",
         [](auto& c) {
             // The list length, 2, comes ahead of the values 5 and 9 with one flag word in
             // between. With an empty list the record simply ends after the flag words, with no
             // values behind them.
             return c.HardwareFilter(1, 3, {5, 9}, true);
         },
         {{IOCTL_TVD_FR_HARDWARE_FILTER, Words({owner, 1, 3, 1, 2, 1, 5, 9}), 0}}},
        {"empty hardware filter",
         [](auto& c) { return c.HardwareFilter(2, 1, {}, false); },
         {{IOCTL_TVD_FR_HARDWARE_FILTER, Words({owner, 2, 1, 0, 0, 0}), 0}}},
        {"hardware transmit list",
         [](auto& c) { return c.HardwareTransmitConfig(0, 2, {7}, true, false); },
         {{IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG, Words({owner, 0, 2, 1, 1, 0, 7}), 0}}},
        {"monitoring start",
         [](auto& c) { return c.MonitoringStart(1, 0, true, false, true, false); },
         {{IOCTL_TVD_FR_MONITORING_START, Words({owner, 1, 3, 0x00010001u, 0}), 0}}},
        {"monitoring start mode 3 with wakeup",
         [](auto& c) { return c.MonitoringStart(2, 3, false, true, false, true); },
         {{IOCTL_TVD_FR_MONITORING_START, Words({owner, 2, 3, 0x01000100u, 3}), 0}}},
        {"monitoring start mode 1 alone",
         [](auto& c) { return c.MonitoringStart(0, 1, false, false, false, false); },
         {{IOCTL_TVD_FR_MONITORING_START, Words({owner, 0, 3, 0, 1}), 0}}},
        {"monitoring stop",
         [](auto& c) { return c.MonitoringStop(3); },
         {{IOCTL_TVD_FR_MONITORING_STOP, Words({owner, 3}), 0}}},
        {"set register",
         [](auto& c) { return c.SetCcRegister(1, 0x80, 5); },
         {{IOCTL_TVD_FR_SET_CC_REGISTER, Words({owner, 1, 0x80, 5}), 0}}},
        {"init registers",
         [](auto& c) { return c.InitRegister(1); },
         {{IOCTL_TVD_FR_SET_CC_REGISTER, Words({owner, 1, 0x98, 0}), 0},
          {IOCTL_TVD_FR_SET_CC_REGISTER, Words({owner, 1, 0x90, 0x084C063F}), 0}}},
        {"driver filter",
         [](auto& c) {
             // Here the word before the count tells whether there is a list: three values give 1,
             // 3, 1, 2, 3, while an empty list gives 0, 0 and nothing more.
             return c.Filter(0, 1, {1, 2, 3});
         },
         {{IOCTL_TVD_FR_FILTER, Words({owner, 0, 1, 1, 3, 1, 2, 3}), 0}}},
        {"empty driver filter",
         [](auto& c) { return c.Filter(3, 2, {}); },
         {{IOCTL_TVD_FR_FILTER, Words({owner, 3, 2, 0, 0}), 0}}},
        {"transceiver state",
         [](auto& c) { return c.SetTransceiverState(1, 5, 0); },
         {{IOCTL_TVD_FR_SET_TRANSCEIVER_STATE, Words({owner, 1, 1, 0}), 0}}},
        {"symbol",
         [](auto& c) { return c.TransmitSymbol(2, 1); },
         {{IOCTL_TVD_FR_SET_CC_REGISTER, Words({owner, 2, 0x80, 8}), 0}}},
        {"timer",
         [](auto& c) { return c.SetCcTimerConfig(0, 0x123457, true); },
         {{IOCTL_TVD_FR_SET_CC_REGISTER, Words({owner, 0, 0x44, 0}), 0},
          {IOCTL_TVD_FR_SET_TIMER_CONFIG, Words({owner, 0, 0}), 0},
          {IOCTL_TVD_FR_SET_CC_REGISTER, Words({owner, 0, 0x44, BoschERay::Timer0Control(0x123457, true)}), 0},
          {IOCTL_TVD_FR_SET_TIMER_CONFIG, Words({owner, 0, 1}), 0}}},
    };
    // One controller object runs through all rows, so anything a row leaves behind in it is there
    // for the rows after it.
    device.ExpectCases(*controller, cases);
}

// The refusal depends on mode and flag together: the request table above has mode 0 with
// coldstart, mode 3 with wakeup and mode 1 with neither, and all of those are sent.
TEST_F(ERayPci, DebugModesRefuseColdstartAndWakeupWithoutARequest)
{
    TraceCapture trace(controller->GetTracer());
    for (const int32_t mode : {1, 2})
        for (const auto& [coldStart, wakeup] : {std::pair{true, false}, std::pair{false, true}}) {
            EXPECT_EQ(controller->MonitoringStart(0, mode, false, false, coldStart, wakeup), tv::MakeError(106));
        }
    // The check has to come before anything is sent; a request recorded here would mean the driver
    // had already been asked to start.
    EXPECT_TRUE(device.requests.empty());
    EXPECT_EQ(trace.Messages().front(), "[CCFlexRayPCI_BoschERay::MonitoringStart] couldn't start the "
                                        "debug/debugAsynch monitoring. Coldstart/Wakeup cannot be used.");
}

TEST_F(ERayPci, RepliesAreRead)
{
    const uint32_t owner = OwnerId();
    {
        MonitoringStartedRecord reply{};
        reply.monitoring = 1;
        // A single reply is queued for two calls. The first reads monitoring as 1; the second
        // finds no queued reply and must report false, which shows the state is asked from the
        // driver each time and not remembered.
        device.Answer(IOCTL_TVD_IS_MONITORING_STARTED, {0, Bytes(reply), {}});
        EXPECT_TRUE(controller->IsMonitoringStarted(2));
        EXPECT_FALSE(controller->IsMonitoringStarted(2));
        ExpectRequests(device.requests, {{IOCTL_TVD_IS_MONITORING_STARTED, Words({owner, 2, 0, 0}), 16},
                                         {IOCTL_TVD_IS_MONITORING_STARTED, Words({owner, 2, 0, 0}), 16}});
    }
    {
        // Clearing between the blocks keeps each request list down to what its own block sent.
        device.Clear();
        AnswerRegister(0x0F);
        uint32_t value = 0;
        EXPECT_EQ(controller->GetCcRegister(1, 0x100, &value), 0u);
        EXPECT_EQ(value, 0x0Fu);
        ExpectRequests(device.requests, {{IOCTL_TVD_FR_GET_CC_REGISTER, Words({owner, 1, 0x100, 0}), 16}});
    }
    {
        device.Clear();
        // This record has no owner word, unlike the others here, so it is 12 bytes long and starts
        // with the controller index.
        device.Answer(IOCTL_TVD_GET_BAR_REGISTER, {0, Bytes(BarRegisterRecord{2, 0x40, 0x1234}), {}});
        uint32_t value = 0;
        EXPECT_EQ(controller->GetBARRegister(2, 0x40, &value), 0u);
        EXPECT_EQ(value, 0x1234u);
        ExpectRequests(device.requests, {{IOCTL_TVD_GET_BAR_REGISTER, Words({2, 0x40, 0}), 12}});
    }
    {
        device.Clear();
        TransceiverRecord reply{};
        // Any nonzero state is reported as 1, so 7 becomes 1.
        reply.stateA = 7;
        device.Answer(IOCTL_TVD_FR_GET_TRANSCEIVER_STATE, {0, Bytes(reply), {}});
        // Both start at 9 so that the expected 0 for the second one proves it was written.
        uint32_t a = 9, b = 9;
        EXPECT_EQ(controller->GetTransceiverState(3, &a, &b), 0u);
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(b, 0u);
        ExpectRequests(device.requests, {{IOCTL_TVD_FR_GET_TRANSCEIVER_STATE, Words({owner, 3, 0, 0}), 16}});
    }
}

TEST_F(ERayPci, TransmitRecordsArePaddedPayloads)
{
    const uint32_t owner = OwnerId();
    // The bytes count up from 1 in memory order, which makes the packing readable: two 16-bit
    // words become 0x04030201. The fourth word is not sent by any of the calls, so 0x0807 turning
    // up in a record would mean too much was copied.
    const uint16_t payload[4] = {0x0201, 0x0403, 0x0605, 0x0807};
    const MessageBufferManagerItem item = Item(4, 7, Rx(3));
    // Three words are 6 bytes, padded with zeros to 8, which gives 0x04030201 and 0x00000605. Two
    // words need no padding, and a length of 0 leaves only the three leading words. The buffer is
    // named by its index 7, not its id 4, and the self-sync form puts 1 in the controller field.
    EXPECT_EQ(controller->Transmit(2, item, payload, 3), 0u);
    EXPECT_EQ(controller->TransmitSelfSync(item, payload, 2), 0u);
    EXPECT_EQ(controller->Transmit(0, item, payload, 0), 0u);
    ExpectRequests(device.requests, {{IOCTL_TVD_FR_TRANSMIT, Words({owner, 2, 7, 0x04030201, 0x00000605}), 0},
                                     {IOCTL_TVD_FR_TRANSMIT_SELFSYNC, Words({owner, 1, 7, 0x04030201}), 0},
                                     {IOCTL_TVD_FR_TRANSMIT, Words({owner, 0, 7}), 0}});
    // 12 bytes of leading words plus the 6 payload bytes rounded up to 8.
    EXPECT_EQ(device.requests[0].in.size(), 20u);
}

TEST_F(ERayPci, DestructionStopsEveryController)
{
    // Resets early so that the requests can be inspected; the fixture's own reset then finds an
    // empty pointer and does nothing. The stops go out although monitoring was never started.
    controller.reset();
    const uint32_t owner = OwnerId();
    ExpectRequests(device.requests, {{IOCTL_TVD_FR_MONITORING_STOP, Words({owner, 0}), 0},
                                     {IOCTL_TVD_FR_MONITORING_STOP, Words({owner, 1}), 0},
                                     {IOCTL_TVD_FR_MONITORING_STOP, Words({owner, 2}), 0},
                                     {IOCTL_TVD_FR_MONITORING_STOP, Words({owner, 3}), 0}});
}

// The common mapping: access denied is 99 after its line, any other status 107 after the failure
// line with the operation's text.
TEST_F(ERayPci, FailedRequestsOfTheSimpleOperations)
{
    // The operation is the method name as it appears in the trace prefix, the text is what follows
    // it on a general failure, and the code is the request that is made to fail.
    struct Case {
        const char* operation;
        const char* text;
        uint32_t code;
        std::function<tvErrorValue(CCFlexRayPCI_BoschERay&)> call;
    };
    // Captured by reference in the calls below, so it must outlive the table.
    uint32_t value = 0;
    const std::vector<Case> cases{
        {"MonitoringStop", "couldn't stop the monitoring.", IOCTL_TVD_FR_MONITORING_STOP,
         [](auto& c) { return c.MonitoringStop(0); }},
        {"GetCcRegister", "couldn't get register value", IOCTL_TVD_FR_GET_CC_REGISTER,
         [&](auto& c) { return c.GetCcRegister(0, 0x80, &value); }},
        {"SetCcRegister", "couldn't set register value", IOCTL_TVD_FR_SET_CC_REGISTER,
         [](auto& c) { return c.SetCcRegister(0, 0x80, 1); }},
        {"HardwareFilter", "Cannot set hardware filter", IOCTL_TVD_FR_HARDWARE_FILTER,
         [](auto& c) { return c.HardwareFilter(0, 1, {1}, false); }},
        {"HardwareTransmitConfig", "Cannot configure hardware transmission", IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG,
         [](auto& c) { return c.HardwareTransmitConfig(0, 1, {1}, false, false); }},
        {"Filter", "Cannot set driver filter", IOCTL_TVD_FR_FILTER, [](auto& c) { return c.Filter(0, 1, {1}); }},
        {"SetTransceiverState", "Could not set transceiver state", IOCTL_TVD_FR_SET_TRANSCEIVER_STATE,
         [](auto& c) { return c.SetTransceiverState(0, 1, 1); }},
        {"GetTransceiverState", "Could not get transceiver state", IOCTL_TVD_FR_GET_TRANSCEIVER_STATE,
         [&](auto& c) { return c.GetTransceiverState(0, &value, &value); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.operation);
        // A new capture for each operation, so that the count of two lines covers just the two
        // calls below.
        TraceCapture trace(controller->GetTracer());
        // The order matters: the access-denied call comes first and so owns lines[0], the other
        // failure owns lines[1].
        device.Fail(k.code, kAccessDenied);
        EXPECT_EQ(k.call(*controller), tv::MakeError(99));
        device.Fail(k.code, kOther);
        EXPECT_EQ(k.call(*controller), tv::MakeError(107));
        const std::vector<std::string> lines = trace.Messages();
        // Stops the test before the indexing below could run past the end.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[CCFlexRayPCI_BoschERay::" + std::string(k.operation) + "] Access denied.");
        // Only the start and the end of the line are compared, which leaves the error description
        // between "Error: " and the code free to vary.
        EXPECT_THAT(lines[1], StartsWith("[CCFlexRayPCI_BoschERay::" + std::string(k.operation) + "] " + k.text
                                         + " IOCTL failed -> Error: "));
        EXPECT_THAT(lines[1], ::testing::EndsWith("(0xE0070015)"));
    }
}

TEST_F(ERayPci, StatusTablesOfTheSpecificOperations)
{
    const uint16_t payload[2] = {1, 2};
    const MessageBufferManagerItem rx = Item(1, 3, Rx(3));
    // Here the code is the expected error number; the request that fails is the control field of
    // the case.
    struct Row {
        uint32_t status;
        uint32_t code;
        const char* detail; // nullptr: none
    };
    struct Case {
        const char* what;
        uint32_t control;
        std::function<tvErrorValue(CCFlexRayPCI_BoschERay&)> call;
        std::vector<Row> rows;
    };
    const char* s3v0 = "The software doesn't work correctly with firmware versions < S3V0-F.";
    // The same status can mean different things per operation: 0xE0070025 is a plain 107 for
    // Transmit but 126 with the firmware text for the two self-sync operations, which also have
    // 143 for 0xE007002B. GetBARRegister is the exception on access denied, which it reports as
    // 107.
    const std::vector<Case> cases{
        {"Transmit",
         IOCTL_TVD_FR_TRANSMIT,
         [&](auto& c) { return c.Transmit(0, rx, payload, 2); },
         {{kAccessDenied, 99, nullptr},
          {0xE0070013, 123, nullptr},
          {0xE0070017, 124, nullptr},
          {0xE0070025, 107, nullptr},
          {kOther, 107, nullptr}}},
        {"TransmitSelfSync",
         IOCTL_TVD_FR_TRANSMIT_SELFSYNC,
         [&](auto& c) { return c.TransmitSelfSync(rx, payload, 2); },
         {{kAccessDenied, 99, nullptr},
          {0xE0070013, 123, nullptr},
          {0xE0070017, 124, nullptr},
          {0xE0070025, 126, s3v0},
          {0xE007002B, 143, nullptr},
          {kOther, 107, nullptr}}},
        {"MonitoringStart",
         IOCTL_TVD_FR_MONITORING_START,
         [](auto& c) { return c.MonitoringStart(0, 0, false, false, false, false); },
         {{kAccessDenied, 99, nullptr},
          {0xE007003A, 126, "The software doesn't work correctly with firmware versions < S6V1-F."},
          {kOther, 107, nullptr}}},
        {"SetCcMessageBuffer",
         IOCTL_TVD_FR_SET_MSGBUF,
         [&](auto& c) { return c.SetCcMessageBuffer(0, rx); },
         {{kAccessDenied, 99, nullptr},
          {0xE0070013, 123, nullptr},
          {0xE0070017, 124, nullptr},
          {kOther, 107, nullptr}}},
        {"SetCcMessageBufferSelfSync",
         IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC,
         [&](auto& c) { return c.SetCcMessageBufferSelfSync(rx); },
         {{kAccessDenied, 99, nullptr},
          {0xE0070013, 123, nullptr},
          {0xE0070017, 124, nullptr},
          {0xE0070025, 126, s3v0},
          {0xE007002B, 143, nullptr},
          {kOther, 107, nullptr}}},
        {"SetCcTimerConfig",
         IOCTL_TVD_FR_SET_TIMER_CONFIG,
         [](auto& c) { return c.SetCcTimerConfig(0, 1, true); },
         {{kAccessDenied, 99, nullptr}, {kOther, 107, nullptr}}},
        {"GetBARRegister",
         IOCTL_TVD_GET_BAR_REGISTER,
         [](auto& c) {
             uint32_t v = 0;
             return c.GetBARRegister(0, 0, &v);
         },
         {{kAccessDenied, 107, nullptr}, {kOther, 107, nullptr}}},
    };
    for (const Case& k : cases)
        for (const Row& row : k.rows) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(row.status));
            // Clears what the previous row left, so that only this row's failure is in effect.
            device.Clear();
            TraceCapture trace(controller->GetTracer());
            device.Fail(k.control, row.status);
            const tvErrorValue result = k.call(*controller);
            // Only the number is compared, because a result such as 126 also carries a detail
            // text, which is checked separately.
            EXPECT_EQ(tv::ErrorCode(result), row.code);
            if (row.detail) {
                EXPECT_EQ(DetailText(result), row.detail);
            }
            const std::vector<std::string> lines = trace.Messages();
            const std::string what = k.what;
            // A general failure of the timer request is returned without a trace line. The row has
            // to end here, since the checks below require at least one line.
            if (what == "SetCcTimerConfig" && row.code == 107) {
                EXPECT_TRUE(lines.empty());
                continue;
            }
            ASSERT_FALSE(lines.empty());
            // The second condition leaves out GetBARRegister, whose access denied is 107.
            if (row.status == kAccessDenied && row.code == 99) {
                EXPECT_EQ(lines.back(), "[CCFlexRayPCI_BoschERay::" + what + "] Access denied.");
            }
            // Monitoring start writes this line first on every failure. When access is denied,
            // "Access denied." comes after it, which is why one check looks at the back and the
            // other at the front.
            if (what == "MonitoringStart") {
                EXPECT_EQ(lines.front(), "[CCFlexRayPCI_BoschERay::MonitoringStart] DeviceIoControl not succeed");
            }
        }
}

TEST_F(ERayPci, MessageBufferHeadersAndKeySlotBits)
{
    const uint32_t owner = OwnerId();
    // A key-slot transmit buffer: SUCC1 takes its bits while not monitoring, then the header goes out.
    const MessageBufferManagerItem key = Item(5, 0, SyncTx(1));
    // The sync and startup bits are added to what was read: 0x0C401000 with 0x300 gives
    // 0x0C401300. The other bits of the register must survive the write.
    AnswerRegister(0x0C401000);
    EXPECT_EQ(controller->SetCcMessageBuffer(1, key), 0u);
    // The expected header comes from the library's own conversion, so this test covers where the
    // words go in the record, not how they are encoded.
    const BoschERay::MsgBufHeader header = BoschERay::MsgBufCfgToHeader(key);
    FrMsgBufRecord record = tvb::OwnedRequest<FrMsgBufRecord>();
    record.ccIndex = 1;
    record.userBufferId = 5;
    record.bufferNumber = 0;
    std::copy(header.words.begin(), header.words.end(), record.header);
    record.txFlags[0] = 1;
    ExpectRequests(device.requests,
                   {Expect(IOCTL_TVD_FR_GET_CC_REGISTER, Register(1, 0x80), 16),
                    Expect(IOCTL_TVD_IS_MONITORING_STARTED, MonitoringStartedRecord{owner, 1, 0, 0}, 16),
                    Expect(IOCTL_TVD_FR_SET_CC_REGISTER, Register(1, 0x80, 0x0C401300)),
                    Expect(IOCTL_TVD_FR_SET_MSGBUF, record)});
    // States the record size as a number, so a change in the layout of the struct is noticed even
    // though both sides of the comparison use that struct.
    EXPECT_EQ(device.requests.back().in.size(), 36u);

    // While monitoring SUCC1 is read but not written.
    device.Clear();
    MonitoringStartedRecord monitoring{};
    monitoring.monitoring = 1;
    device.Answer(IOCTL_TVD_IS_MONITORING_STARTED, {0, Bytes(monitoring), {}});
    EXPECT_EQ(controller->SetCcMessageBuffer(1, key), 0u);
    // The register read, the monitoring query and the buffer itself; the register write is what is
    // gone compared with the four requests above.
    ASSERT_EQ(device.requests.size(), 3u);
    EXPECT_EQ(device.requests[2].code, IOCTL_TVD_FR_SET_MSGBUF);

    // A FIFO buffer sets its rejection filter first.
    device.Clear();
    tvMsgBufCfg fifo = tvb::MakeFifoMsgBufCfg(true);
    tvb::SetMsgBufField(fifo, tvb::MsgBufFifo::FrameIdFilter, 0x33);
    tvb::SetMsgBufField(fifo, tvb::MsgBufFifo::PayloadLengthConfigured, 127);
    uint32_t frf = 0, frfm = 0;
    BoschERay::MsgBufCfgToFifoRegisters(fifo, frf, frfm);
    EXPECT_EQ(controller->SetCcMessageBuffer(0, Item(9, 20, fifo)), 0u);
    // The filter registers at 0x304 and 0x308 are written as the second and third requests, so the
    // filter is in place before the buffer goes out as the last one.
    ASSERT_EQ(device.requests.size(), 4u);
    EXPECT_EQ(device.requests[1].in, Bytes(Register(0, 0x304, frf)));
    EXPECT_EQ(device.requests[2].in, Bytes(Register(0, 0x308, frfm)));

    // Key-slot read failure: its line, its error, nothing sent after.
    device.Clear();
    device.Fail(IOCTL_TVD_FR_GET_CC_REGISTER, kOther);
    // Created after the earlier calls, so it holds only the lines of the failing one.
    TraceCapture trace(controller->GetTracer());
    EXPECT_EQ(controller->SetCcMessageBuffer(1, key), tv::MakeError(107));
    EXPECT_EQ(device.requests.size(), 1u);
    EXPECT_EQ(trace.Messages().back(), "[CCFlexRayPCI_BoschERay::SetCcMessageBuffer] Couldn't read SUCC1 "
                                       "(KeySlotUsedForSync/KeySlotUsedForStartup)");
}

TEST_F(ERayPci, MessageBufferReadBack)
{
    const uint32_t owner = OwnerId();
    tvb::MessageBufferManager& manager = *controller->GetMessageBufferManager(2);
    uint32_t rxId = 0, keyId = 0;
    // Read-back looks the buffer up by id in the manager, so these buffers have to be added there;
    // a hand-made item would not be found.
    ASSERT_EQ(manager.Add(Rx(3), rxId, 0), 0u);
    ASSERT_EQ(manager.Add(SyncTx(1), keyId, 0), 0u);
    // Both items are fetched after the second Add, so their indexes are the ones the manager holds
    // when the requests are made.
    const MessageBufferManagerItem rx = manager.GetItem(rxId);
    const MessageBufferManagerItem key = manager.GetItem(keyId);
    // The sync buffer gets index 0 although it was added second. The key-slot block below relies
    // on this, as it expects buffer number 0 in its request.
    ASSERT_EQ(key.Index, 0u);

    // Unknown id: the internal error line, 99, no request.
    {
        TraceCapture trace(controller->GetTracer());
        tvMsgBufCfg out{};
        EXPECT_EQ(controller->GetCcMessageBuffer(2, 99, &out), tv::MakeError(99));
        EXPECT_TRUE(device.requests.empty());
        EXPECT_EQ(trace.Messages(), std::vector<std::string>{"[CCFlexRayPCI_BoschERay::GetCcMessageBuffer] Internal "
                                                             "Error detected: tvbCCFlexRayPCI_BoschERay 1383"});
    }
    // A receive buffer as the driver reads it back.
    {
        FrMsgBufRecord reply{};
        const BoschERay::MsgBufHeader header = BoschERay::MsgBufCfgToHeader(rx);
        std::copy(header.words.begin(), header.words.end(), reply.header);
        device.Answer(IOCTL_TVD_FR_GET_MSGBUF, {0, Bytes(reply), {}});
        tvMsgBufCfg out{};
        EXPECT_EQ(controller->GetCcMessageBuffer(2, rxId, &out), 0u);
        EXPECT_TRUE(SameBytes(out, rx.Config));
        auto request = tvb::OwnedRequest<FrGetMsgBufRequest>();
        request.ccIndex = 2;
        request.bufferNumber = rx.Index;
        ExpectRequests(device.requests, {Expect(IOCTL_TVD_FR_GET_MSGBUF, request, 36)});
    }
    // The key slot: acknowledge flags from the reply, sync and startup from SUCC1.
    {
        device.Clear();
        FrMsgBufRecord reply{};
        const BoschERay::MsgBufHeader header = BoschERay::MsgBufCfgToHeader(key);
        std::copy(header.words.begin(), header.words.end(), reply.header);
        reply.txFlags[0] = 1;
        device.Answer(IOCTL_TVD_FR_GET_MSGBUF, {0, Bytes(reply), {}});
        // Replies for two different registers: 0x300 is the content of register 0x80, giving sync
        // and startup, and the 0 after it answers the read at offset 0x300.
        AnswerRegister(0x300);
        AnswerRegister(0);
        tvMsgBufCfg out{};
        EXPECT_EQ(controller->GetCcMessageBuffer(2, keyId, &out), 0u);
        EXPECT_TRUE(SameBytes(out, key.Config)) << tvb::MsgBufCfgToText(out);
        ExpectRequests(device.requests, {Expect(IOCTL_TVD_FR_GET_MSGBUF, FrGetMsgBufRequest{owner, 2, 0}, 36),
                                         Expect(IOCTL_TVD_FR_GET_CC_REGISTER, Register(2, 0x80), 16),
                                         Expect(IOCTL_TVD_FR_GET_CC_REGISTER, Register(2, 0x300), 16)});
    }
    // A reply shorter than the record is a failure and is not decoded.
    {
        device.Clear();
        FrMsgBufRecord reply{};
        // All bits set, so that decoding the header by mistake would visibly change the output.
        reply.header[0] = 0xFFFFFFFF;
        // The reply claims 20 bytes where the request asks for 36.
        device.Answer(IOCTL_TVD_FR_GET_MSGBUF, {0, Bytes(reply), 20});
        tvMsgBufCfg out = tvb::MakeEmptyMsgBufCfg();
        const tvMsgBufCfg before = out;
        EXPECT_EQ(controller->GetCcMessageBuffer(2, rxId, &out), tv::MakeError(107));
        EXPECT_TRUE(SameBytes(out, before));
    }
}

TEST_F(ERayPci, SelfSyncBuffers)
{
    tvMsgBufCfg out = Rx(1);
    // Only ids 1 and 2 exist for self-sync; anything else is turned down with 102 and its text.
    EXPECT_EQ(tv::ErrorCode(controller->GetCcMessageBufferSelfSync(3, &out)), 102u);
    EXPECT_EQ(tvtest::DetailText(controller->GetCcMessageBufferSelfSync(3, &out)),
              "Couldn't get message buffer. Buffer id is not valid.");
    for (const uint32_t id : {1u, 2u}) {
        // Filled with a receive configuration each time, so that the empty result must have been
        // written by the call.
        out = Rx(1);
        EXPECT_EQ(controller->GetCcMessageBufferSelfSync(id, &out), 0u);
        EXPECT_TRUE(SameBytes(out, tvb::MakeEmptyMsgBufCfg()));
    }
    // Reading a self-sync buffer back is answered without asking the driver, for valid and invalid
    // ids alike.
    EXPECT_TRUE(device.requests.empty());

    const MessageBufferManagerItem item = Item(2, 1, Rx(7));
    EXPECT_EQ(controller->SetCcMessageBufferSelfSync(item), 0u);
    // Self-sync buffers have their own header conversion. The call takes no controller index, and
    // the record carries 1 in that field.
    const BoschERay::MsgBufHeader header = BoschERay::MsgBufCfgToSelfSyncHeader(item);
    FrMsgBufRecord record = tvb::OwnedRequest<FrMsgBufRecord>();
    record.ccIndex = 1;
    record.userBufferId = 2;
    record.bufferNumber = 1;
    std::copy(header.words.begin(), header.words.end(), record.header);
    ExpectRequests(device.requests, {Expect(IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC, record)});
}

} // namespace
