// The D_CAN controller object of the PCI-family cards: every request byte for byte against the
// driver protocol's records, the checks that refuse without a request, and the status table.

#include "cardapi/cards/DriverRequest.h"
#include "cardapi/controllers/CCCANPCI_BoschDCAN.h"
#include "cardapi/tests/RecordingDevice.h"
#include "cardapi/tests/TestSupport.h"
#include "protocol/TVK310Protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tvtest;
using namespace tvd;
using tvb::CCCANPCI_BoschDCAN;
using tvb::OwnerId;
using ::testing::StartsWith;

// Statuses the recording device is told to return. The first ends in code 99 for the operations in
// the status table. The second stands for a status without a meaning of its own and ends in the
// general 107. The third gives 126 for the transmit FIFO operations, but only 107 for
// MonitoringStart.
constexpr uint32_t kAccessDenied = 0xE0070031;
constexpr uint32_t kOther = 0xE0070015;
constexpr uint32_t kFirmware = 0xE007003C;

// A transmit record that passes the checks, so a test can spoil one field and know which check
// answered. The value-initialisation matters: the tests compare whole records and requests, so the
// fields not set here must be zero.
tvCANMsgBufCfg TxRecord()
{
    tvCANMsgBufCfg cfg{};
    cfg.Type = tvCANMsgBufTx;
    tvb::SetCANField(cfg, tvb::CANTx::Id, 0x123);
    tvb::SetCANField(cfg, tvb::CANTx::Dlc, 8);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The payload is addressed by its byte offset in the record, in the same way as the Id and Dlc
    // fields go through field descriptors, so the copy needs a byte pointer to the start of the
    // structure.
    std::memcpy(reinterpret_cast<unsigned char*>(&cfg) + tvb::CANTx::DataOffset, data, 8);
    return cfg;
}

// A valid record of the other direction. It serves where a buffer must be configured and still be
// refused for transmission, and as the replacement whose Type would betray that a refused record
// had been stored.
tvCANMsgBufCfg RxRecord()
{
    tvCANMsgBufCfg cfg{};
    cfg.Type = tvCANMsgBufRx;
    tvb::SetCANField(cfg, tvb::CANRx::Id, 0x55);
    return cfg;
}

// A timing that passes the checks; raising TimeSegment2 from 5 to 8 is enough to have it refused.
// The odd value in Reserved shows that the structure reaches the driver whole, reserved bytes
// included.
tvCANCcConfiguration BitTiming()
{
    tvCANCcConfiguration cfg{};
    cfg.BaudRatePrescaler = 3;
    cfg.SyncJumpWidth = 1;
    cfg.TimeSegment1 = 12;
    cfg.TimeSegment2 = 5;
    cfg.Flags = 1;
    cfg.Reserved[3] = 0x77;
    return cfg;
}

// Valid as it stands, with an interval of 1000; the refusal test lowers the interval to 199. Both
// low flag bits are set so that they show up in the request bytes.
tvCANTxFifoConfiguration FifoConfiguration()
{
    tvCANTxFifoConfiguration cfg{};
    cfg.BufferNumber = 10;
    cfg.TimerInterval = 1000;
    cfg.Flags = 3;
    return cfg;
}

// Ties a controller object to a device that records requests instead of passing them to a driver.
// Destroying the controller sends requests of its own, so the destructor does that while the
// device still exists, then drops what was recorded. Keep the device declared before the
// controller for the same reason.
class DCanPci : public ::testing::Test {
protected:
    DCanPci() : controller(std::make_unique<CCCANPCI_BoschDCAN>(device.device(), nullptr)) {}
    ~DCanPci() override
    {
        controller.reset();
        device.Clear();
    }

    RecordingDevice device;
    std::unique_ptr<CCCANPCI_BoschDCAN> controller;
};

// Each row names an operation, calls it and lists the requests it must send, in order: control
// code, input bytes and reply size. The reply size is 0 throughout, because these operations read
// nothing back. The first input word is the owner id in every row.
TEST_F(DCanPci, RequestsOfEveryOperation)
{
    const uint32_t owner = OwnerId();
    const tvCANMsgBufCfg tx = TxRecord();
    // The expected words come from the image helpers, so these rows prove where each word sits in
    // the request and not how the helper encodes it. The results are dereferenced unchecked, which
    // holds only while the inputs here are valid.
    const tvb::CANMessageObjectImage image = *tvb::MakeMessageObjectImage(9, tx);
    const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const tvb::CANTransmitImage transmit = *tvb::MakeTransmitImage(9, tvCANMsgBufTx, data, true);
    const tvCANCcConfiguration timing = BitTiming();
    const tvCANTxFifoConfiguration fifo = FifoConfiguration();
    // Configuration requests are two words, owner and controller index, followed directly by the
    // raw structure. The expected bytes are therefore built by appending the structure's memory to
    // the words.
    std::vector<unsigned char> timingBytes = Words({owner, 6});
    timingBytes.insert(timingBytes.end(), reinterpret_cast<const unsigned char*>(&timing),
                       reinterpret_cast<const unsigned char*>(&timing) + sizeof timing);
    std::vector<unsigned char> fifoBytes = Words({owner, 1});
    fifoBytes.insert(fifoBytes.end(), reinterpret_cast<const unsigned char*>(&fifo),
                     reinterpret_cast<const unsigned char*>(&fifo) + sizeof fifo);
    // Two one-byte flags share the last request word, the first in the low byte. flags(0, 1) is
    // 0x100, as SetMessageBuffer sends for its final true, and flags(1, 0) is 1, as Transmit sends
    // for true, false.
    const auto flags = [](uint8_t a, uint8_t b) { return uint32_t(a) | (uint32_t(b) << 8); };

    // In the FIFO rows a standard id is shifted to the top of the 29-bit field, so 0x7FF becomes
    // 0x1FFC0000, while an extended id stays in place and gains bit 30, giving 0x41ABCDEF. Data is
    // packed low byte first and cut at the length: with 5 bytes the words are 0x44332211 and 0x55,
    // and 0x66 to 0x88 are not sent. Configuring the FIFO sends a reset first.
    const std::vector<RequestCase<CCCANPCI_BoschDCAN>> cases{
        {"set message buffer",
         [&](auto& c) { return c.SetMessageBuffer(2, 9, tx, true); },
         {{IOCTL_TVD_CAN_SET_MSGBUF,
           Words({owner, 2, 9, image.Cmd, image.Msk, image.Arb, image.Mctl, image.DataA, image.DataB, 4, flags(0, 1)}),
           0}}},
        {"transmit",
         [&](auto& c) { return c.Transmit(2, 9, data, true, false); },
         {{IOCTL_TVD_CAN_TRANSMIT,
           Words({owner, 2, 9, transmit.Cmd, 0, 0, transmit.MctlSet, transmit.DataA, transmit.DataB, 4, flags(1, 0)}),
           0}}},
        {"bit timing",
         [&](auto& c) { return c.SetCcConfiguration(6, timing); },
         {{IOCTL_TVD_CAN_SET_CONFIGURATION, timingBytes, 0}}},
        {"transmit FIFO configuration",
         [&](auto& c) { return c.SetTxFifoConfiguration(1, fifo); },
         {{IOCTL_TVD_CAN_TXFIFO_RESET, Words({owner, 1, 0}), 0}, {IOCTL_TVD_CAN_SET_TXFIFO_CONFIG, fifoBytes, 0}}},
        {"transmit FIFO frame",
         [&](auto& c) { return c.TxFifoTransmit(3, 0x1ABCDEF, true, data, 5); },
         {{IOCTL_TVD_CAN_TXFIFO_TRANSMIT, Words({owner, 3, 0x1ABCDEF | 0x40000000u, 5, 0x44332211, 0x55}), 0}}},
        {"transmit FIFO frame without data",
         [&](auto& c) { return c.TxFifoTransmit(3, 0x7FF, false, nullptr, 0); },
         {{IOCTL_TVD_CAN_TXFIFO_TRANSMIT, Words({owner, 3, 0x7FFu << 18, 0, 0, 0}), 0}}},
        {"transmit FIFO reset keeping the queue",
         [&](auto& c) { return c.TxFifoReset(4, true); },
         {{IOCTL_TVD_CAN_TXFIFO_RESET, Words({owner, 4, 1}), 0}}},
        {"monitoring start",
         [&](auto& c) { return c.MonitoringStart(2, true, 1); },
         {{IOCTL_TVD_CAN_MONITORING_START, Words({owner, 2, 1, 1}), 0}}},
        {"monitoring stop",
         [&](auto& c) { return c.MonitoringStop(7); },
         {{IOCTL_TVD_CAN_MONITORING_STOP, Words({owner, 7}), 0}}},
    };
    device.ExpectCases(*controller, cases);
}

// Each block scripts a reply, calls the reader and checks both the value returned and the exact
// request. The last number of an expected request is the reply size in bytes, which equals the
// size of the words sent: 4 words give 16, 11 words give 44.
TEST_F(DCanPci, RepliesAreRead)
{
    const uint32_t owner = OwnerId();
    {
        MonitoringStartedRecord reply{};
        reply.monitoring = 1;
        device.Answer(IOCTL_TVD_IS_MONITORING_STARTED, {0, Bytes(reply), {}});
        EXPECT_TRUE(controller->IsMonitoringStarted(5));
        // The method returns a bool and has no way to report an error, so a failed request must
        // read as not started, even though the previous answer was true.
        device.Fail(IOCTL_TVD_IS_MONITORING_STARTED, kOther);
        EXPECT_FALSE(controller->IsMonitoringStarted(5));
        ExpectRequests(device.requests, {{IOCTL_TVD_IS_MONITORING_STARTED, Words({owner, 5, 1, 0}), 16},
                                         {IOCTL_TVD_IS_MONITORING_STARTED, Words({owner, 5, 1, 0}), 16}});
    }
    {
        device.Clear();
        const tvCANMsgBufCfg rx = RxRecord();
        // Reading back needs a stored record: without one the call ends in 102 before a request is
        // sent. The Clear that follows drops the request of this setup step, so only the read is
        // compared below.
        ASSERT_EQ(controller->SetMessageBuffer(1, 3, rx, false), 0u);
        device.Clear();
        const tvb::CANMessageObjectImage image = *tvb::MakeMessageObjectImage(3, rx);
        CanMsgBufRecord reply{};
        reply.mask = image.Msk;
        reply.arbitration = image.Arb;
        // The reply deliberately differs from the stored image in its message control and data
        // words. A method that merely returned its stored copy would fail the comparison.
        reply.messageControl = image.Mctl | tvb::DCanIf::McNewDat | 4;
        reply.dataA = 0x04030201;
        reply.dataB = 0x08070605;
        device.Answer(IOCTL_TVD_CAN_GET_MSGBUF, {0, Bytes(reply), {}});
        tvCANMsgBufCfg out{};
        EXPECT_EQ(controller->GetMessageBuffer(1, 3, &out), 0u);
        // The read-back joins two sources: the record stored at configuration time and the five
        // words of the driver's reply. Both are needed to rebuild the structure the caller gets.
        const tvCANMsgBufCfg expected = tvb::ReadBackMessageObject(rx, reply.mask, reply.arbitration,
                                                                   reply.messageControl, reply.dataA, reply.dataB);
        EXPECT_TRUE(SameBytes(out, expected));
        ExpectRequests(device.requests, {{IOCTL_TVD_CAN_GET_MSGBUF, Words({owner, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0}), 44}});
    }
    {
        device.Clear();
        CanTxFifoConfigRecord reply{};
        tvCANTxFifoConfiguration fifo{};
        fifo.BufferNumber = 12;
        fifo.TimerInterval = 5000;
        // Only the two low flag bits are taken from the reply; the rest stay as the caller had
        // them. From the reply 0xFFFFFFFE come the bits 10, from the caller's 0xF0000001 the upper
        // part 0xF0000000, which together give 0xF0000002.
        fifo.Flags = 0xFFFFFFFE;
        std::memcpy(reply.configuration, &fifo, sizeof fifo);
        device.Answer(IOCTL_TVD_CAN_GET_TXFIFO_CONFIG, {0, Bytes(reply), {}});
        tvCANTxFifoConfiguration out{};
        out.Flags = 0xF0000001;
        EXPECT_EQ(controller->GetTxFifoConfiguration(2, &out), 0u);
        EXPECT_EQ(out.BufferNumber, 12u);
        EXPECT_EQ(out.TimerInterval, 5000u);
        EXPECT_EQ(out.Flags, 0xF0000002u);
        ExpectRequests(device.requests, {{IOCTL_TVD_CAN_GET_TXFIFO_CONFIG, Words({owner, 2, 0, 0, 0, 0, 0, 0}), 32}});
    }
    {
        device.Clear();
        device.Answer(IOCTL_TVD_CAN_GET_STATE, {0, Bytes(CanStateRecord{0, 0, 3}), {}});
        // Starting from -1 makes any write visible. A good reply puts its third word here, and a
        // failed request must still overwrite the value, with 0, so the caller never keeps an old
        // state after an error.
        int32_t state = -1;
        EXPECT_EQ(controller->GetCcState(4, &state), 0u);
        EXPECT_EQ(state, 3);
        device.Fail(IOCTL_TVD_CAN_GET_STATE, kOther);
        state = -1;
        EXPECT_EQ(controller->GetCcState(4, &state), tv::MakeError(107));
        EXPECT_EQ(state, 0);
        // A null result pointer is refused before the driver is asked, which is why only two
        // requests are expected for the three calls.
        EXPECT_EQ(controller->GetCcState(4, nullptr), tv::MakeError(102));
        ExpectRequests(device.requests, {{IOCTL_TVD_CAN_GET_STATE, Words({owner, 4, 0}), 12},
                                         {IOCTL_TVD_CAN_GET_STATE, Words({owner, 4, 0}), 12}});
    }
}

// Errors that carry a detail text are compared by their code alone, the plain ones as whole
// values. Where the trace is checked, it is cleared first so that the lines belong to the calls
// under test.
TEST_F(DCanPci, ChecksRefuseWithoutARequest)
{
    TraceCapture trace(controller->GetTracer());
    tvCANMsgBufCfg bad = TxRecord();
    // One above the 8 bytes that the valid record uses, with nothing else changed, so the refusal
    // can only come from the length.
    tvb::SetCANField(bad, tvb::CANTx::Dlc, 9);
    EXPECT_EQ(tv::ErrorCode(controller->SetMessageBuffer(0, 1, bad, false)), 119u);
    tvCANMsgBufCfg type7{};
    type7.Type = 7;
    EXPECT_EQ(tv::ErrorCode(controller->SetMessageBuffer(0, 1, type7, false)), 119u);
    // Buffer numbers start at 1. Number 0 is refused even with a valid record, and further down
    // 129 is refused as well.
    EXPECT_EQ(tv::ErrorCode(controller->SetMessageBuffer(0, 0, TxRecord(), false)), 119u);

    tvCANMsgBufCfg out{};
    trace.Clear();
    // Number 5 is in range but was never configured, which gives 102 and a trace line. An
    // impossible number such as 129 gives 119 instead, so callers can tell the two apart.
    EXPECT_EQ(controller->GetMessageBuffer(0, 5, &out), tv::MakeError(102));
    EXPECT_EQ(
        trace.Messages(),
        std::vector<std::string>{"[CCCANPCI_BoschDCAN::GetMessageBuffer] CAN message buffer was not configured yet."});
    EXPECT_EQ(tv::ErrorCode(controller->GetMessageBuffer(0, 129, &out)), 119u);

    const uint8_t data[8] = {};
    trace.Clear();
    EXPECT_EQ(tv::ErrorCode(controller->Transmit(0, 0, data, true, false)), 102u);
    EXPECT_THAT(trace.Messages().front(), StartsWith("[CCCANPCI_BoschDCAN::Transmit] "));
    // A receive record makes the buffer configured but not transmittable, so Transmit gets past
    // its number check and fails on the type. The Clear then drops this setup request, and the
    // empty-request check at the end counts from here.
    ASSERT_EQ(controller->SetMessageBuffer(0, 2, RxRecord(), false), 0u);
    device.Clear();
    trace.Clear();
    const tvErrorValue notTransmittable = controller->Transmit(0, 2, data, true, false);
    EXPECT_EQ(tv::ErrorCode(notTransmittable), 119u);
    EXPECT_EQ(DetailText(notTransmittable), "Invalid message buffer settings: Buffer isn't able to be transmitted.");
    EXPECT_EQ(trace.Messages(), std::vector<std::string>{"[Common::CANTransmit] Invalid message buffer settings: "
                                                         "Buffer isn't able to be transmitted."});

    tvCANCcConfiguration timing = BitTiming();
    timing.TimeSegment2 = 8;
    trace.Clear();
    EXPECT_EQ(tv::ErrorCode(controller->SetCcConfiguration(0, timing)), 102u);
    EXPECT_THAT(trace.Messages().front(), StartsWith("[CCCANPCI_BoschDCAN::SetCcConfiguration] "));
    tvCANTxFifoConfiguration fifo = FifoConfiguration();
    // The interval is the only field changed from the valid configuration, so 102 comes from its
    // lower limit.
    fifo.TimerInterval = 199;
    EXPECT_EQ(tv::ErrorCode(controller->SetTxFifoConfiguration(0, fifo)), 102u);

    trace.Clear();
    // Null data is refused only because the length is 3; with length 0 the same call is legal and
    // is sent. The two ids after it are the first values past their ranges: 0x800 after the 11-bit
    // 0x7FF, and 0x20000000 after the 29-bit 0x1FFFFFFF.
    EXPECT_EQ(controller->TxFifoTransmit(0, 1, false, nullptr, 3), tv::MakeError(101));
    EXPECT_EQ(DetailText(controller->TxFifoTransmit(0, 0x800, false, data, 1)), tvb::kTxFifoStandardIdText);
    EXPECT_EQ(DetailText(controller->TxFifoTransmit(0, 0x20000000, true, data, 1)), tvb::kTxFifoExtendedIdText);
    EXPECT_EQ(controller->GetTxFifoConfiguration(0, nullptr), tv::MakeError(101));
    // The indexes follow the order of the calls above: the null data line first, the standard id
    // line second, the GetTxFifoConfiguration line last. Adding a call in between shifts them.
    const std::vector<std::string> lines = trace.Messages();
    EXPECT_EQ(lines[0], "[CCCANPCI_BoschDCAN::TxFifoTransmit] Null Parameter -> pData=0x00000000 dlc=3");
    EXPECT_EQ(lines[1], "[CCCANPCI_BoschDCAN::TxFifoTransmit] Invalid setting: The standard ID (0x00000800) is not a "
                        "valid ID. Boundaries: [0x0 to 0x7FF]");
    EXPECT_EQ(lines.back(), "[CCCANPCI_BoschDCAN::GetTxFifoConfiguration] pTxFifoConfig=0x.08X.");
    EXPECT_TRUE(device.requests.empty());
}

// The reset and the configuration are two requests. When the first fails its error is passed on
// unchanged and the second is never sent, so a FIFO that was not reset is not reconfigured. Both
// methods trace, the inner one first.
TEST_F(DCanPci, TransmitFifoConfigurationSendsNothingWhenItsResetFails)
{
    TraceCapture trace(controller->GetTracer());
    device.Fail(IOCTL_TVD_CAN_TXFIFO_RESET, kAccessDenied);
    EXPECT_EQ(controller->SetTxFifoConfiguration(0, FifoConfiguration()), tv::MakeError(99));
    ASSERT_EQ(device.requests.size(), 1u);
    EXPECT_EQ(device.requests[0].code, IOCTL_TVD_CAN_TXFIFO_RESET);
    EXPECT_EQ(trace.Messages(), (std::vector<std::string>{"[CCCANPCI_BoschDCAN::TxFifoReset] Access denied.",
                                                          "[CCCANPCI_BoschDCAN::SetTxFifoConfiguration] Reset Tx FIFO "
                                                          "failed."}));
}

// A new bit timing discards the stored records of its controller, and reading one back then
// answers as if it had never been configured. Callers must therefore set the timing first and the
// message buffers afterwards.
TEST_F(DCanPci, ABitTimingClearsTheStoredBuffers)
{
    ASSERT_EQ(controller->SetMessageBuffer(3, 4, RxRecord(), false), 0u);
    ASSERT_EQ(controller->SetCcConfiguration(3, BitTiming()), 0u);
    tvCANMsgBufCfg out{};
    EXPECT_EQ(controller->GetMessageBuffer(3, 4, &out), tv::MakeError(102));
}

// Every row lets one request fail with a given driver status and checks the error code and the
// last trace line. The same status may mean different things to different operations, so the rows
// are grouped by operation.
TEST_F(DCanPci, StatusTable)
{
    const uint8_t data[8] = {};
    struct Row {
        uint32_t status, code;
        const char* line; // the last line, or nullptr for none
    };
    // Only the request named by the control code fails; others the call sends succeed. That is how
    // the SetTxFifoConfiguration rows get past the reset that comes first and reach the
    // configuration request itself.
    struct Case {
        const char* what;
        uint32_t control;
        std::function<tvErrorValue(CCCANPCI_BoschDCAN&)> call;
        std::vector<Row> rows;
    };
    // SetMessageBuffer traces only a denied access and returns its other errors silently, while
    // Transmit traces 0xE0070017 too. A status without a row of its own meaning falls to 107, as
    // kFirmware does for MonitoringStart.
    const std::vector<Case> cases{
        {"MonitoringStart",
         IOCTL_TVD_CAN_MONITORING_START,
         [](auto& c) { return c.MonitoringStart(0, false, 0); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::MonitoringStart] Access denied."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::MonitoringStart CAN] couldn't start the monitoring. IOCTL failed"},
          {kFirmware, 107, "[CCCANPCI_BoschDCAN::MonitoringStart CAN] couldn't start the monitoring. IOCTL failed"}}},
        {"MonitoringStop",
         IOCTL_TVD_CAN_MONITORING_STOP,
         [](auto& c) { return c.MonitoringStop(0); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::MonitoringStop] Access denied."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::MonitoringStop] couldn't stop the monitoring. IOCTL failed"}}},
        {"Transmit",
         IOCTL_TVD_CAN_TRANSMIT,
         [&](auto& c) { return c.Transmit(0, 1, data, true, false); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::Transmit] Access denied."},
          {0xE0070017, 124, "[CCCANPCI_BoschDCAN::Transmit] message buffer locked for transmission."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::CAN Transmit] couldn't set message buffer data IOCTL failed"}}},
        {"SetMessageBuffer",
         IOCTL_TVD_CAN_SET_MSGBUF,
         [](auto& c) { return c.SetMessageBuffer(0, 1, TxRecord(), false); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::SetMessageBuffer] Access denied."},
          {0xE0070014, 102, nullptr},
          {0xE0070017, 124, nullptr},
          {0xE007001C, 129, nullptr},
          {0xE007003F, 151, nullptr},
          {kOther, 107, nullptr}}},
        {"GetMessageBuffer",
         IOCTL_TVD_CAN_GET_MSGBUF,
         [](auto& c) {
             tvCANMsgBufCfg out{};
             return c.GetMessageBuffer(0, 1, &out);
         },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::GetMessageBuffer] Access denied."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::GetMessageBuffer] couldn't set register value IOCTL failed"}}},
        {"SetCcConfiguration",
         IOCTL_TVD_CAN_SET_CONFIGURATION,
         [](auto& c) { return c.SetCcConfiguration(0, BitTiming()); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::SetCcConfiguration] Access denied."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::SetCcConfiguration] couldn't set CAN CC configuration IOCTL failed"}}},
        {"SetTxFifoConfiguration",
         IOCTL_TVD_CAN_SET_TXFIFO_CONFIG,
         [](auto& c) { return c.SetTxFifoConfiguration(0, FifoConfiguration()); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::SetTxFifoConfiguration] Access denied."},
          {kFirmware, 126,
           "[CCCANPCI_BoschDCAN::SetTxFifoConfiguration] Firmware update required. Needed at least FW S6V3-F."},
          {kOther, 107,
           "[CCCANPCI_BoschDCAN::SetTxFifoConfiguration] couldn't set CAN Tx Fifo configuration IOCTL failed"}}},
        {"GetTxFifoConfiguration",
         IOCTL_TVD_CAN_GET_TXFIFO_CONFIG,
         [](auto& c) {
             tvCANTxFifoConfiguration out{};
             return c.GetTxFifoConfiguration(0, &out);
         },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::GetTxFifoConfiguration] Access denied."},
          {kFirmware, 126,
           "[CCCANPCI_BoschDCAN::GetTxFifoConfiguration] Firmware update required. Needed at least FW S6V3-F."},
          {kOther, 107,
           "[CCCANPCI_BoschDCAN::GetTxFifoConfiguration] couldn't get CAN Tx Fifo configuration IOCTL failed"}}},
        {"TxFifoTransmit",
         IOCTL_TVD_CAN_TXFIFO_TRANSMIT,
         [&](auto& c) { return c.TxFifoTransmit(0, 1, false, data, 8); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::TxFifoTransmit] Access denied."},
          {kFirmware, 126, "[CCCANPCI_BoschDCAN::TxFifoTransmit] Firmware update required. Needed at least FW S6V3-F."},
          {0xE007003E, 149, "[CCCANPCI_BoschDCAN::TxFifoTransmit] Transmit FIFO is not configured."},
          {0xE007003D, 150, "[CCCANPCI_BoschDCAN::TxFifoTransmit] Transmit FIFO is full."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::TxFifoTransmit] couldn't transmit CAN Tx Fifo message IOCTL failed"}}},
        {"TxFifoReset",
         IOCTL_TVD_CAN_TXFIFO_RESET,
         [](auto& c) { return c.TxFifoReset(0, false); },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::TxFifoReset] Access denied."},
          {kFirmware, 126, "[CCCANPCI_BoschDCAN::TxFifoReset] Firmware update required. Needed at least FW S6V3-F."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::TxFifoReset] couldn't reset CAN Tx Fifo IOCTL failed"}}},
        {"GetCcState",
         IOCTL_TVD_CAN_GET_STATE,
         [](auto& c) {
             int32_t state = 0;
             return c.GetCcState(0, &state);
         },
         {{kAccessDenied, 99, "[CCCANPCI_BoschDCAN::GetCcState] Access denied."},
          {kOther, 107, "[CCCANPCI_BoschDCAN::GetCcState] couldn't get CAN CC state. IOCTL failed"}}},
    };
    // Buffer 1 of controller 0 holds a transmit record for the operations that need one.
    ASSERT_EQ(controller->SetMessageBuffer(0, 1, TxRecord(), false), 0u);
    for (const Case& k : cases)
        for (const Row& row : k.rows) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(row.status));
            // Requests are dropped and a new capture is opened for each row, so the last line seen
            // below cannot stem from an earlier row.
            device.Clear();
            TraceCapture trace(controller->GetTracer());
            device.Fail(k.control, row.status);
            const tvErrorValue result = k.call(*controller);
            EXPECT_EQ(tv::ErrorCode(result), row.code);
            if (row.code == 126) {
                EXPECT_EQ(DetailText(result), "The software doesn't work correctly with firmware versions < S6V3-F.");
            }
            const std::vector<std::string> lines = trace.Messages();
            // Rows without a line demand complete silence. They must leave the loop body here,
            // because there is no last line to look at; the assertion after this protects the same
            // access for the other rows.
            if (!row.line) {
                EXPECT_TRUE(lines.empty());
                continue;
            }
            // The expected text is compared as a prefix, so an operation may append details after
            // it.
            ASSERT_FALSE(lines.empty());
            EXPECT_THAT(lines.back(), StartsWith(row.line));
        }
}

// A record the driver refused is not kept: the buffer keeps the record it had (or none), so
// transmit and read-back act on what the controller holds.
TEST_F(DCanPci, ARefusedRecordLeavesThePreviousOneStored)
{
    constexpr uint32_t kLocked = 0xE0070017;
    const struct {
        uint32_t status, code;
    } refusals[] = {{kLocked, 124}, {kAccessDenied, 99}, {kOther, 107}};
    // Buffer 1 gets a fresh transmit record in each round, and the refused replacement is a
    // receive record. Its type tells which of the two is stored, both in the read-back and in
    // whether Transmit is allowed.
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.status);
        device.Clear();
        ASSERT_EQ(controller->SetMessageBuffer(0, 1, TxRecord(), false), 0u);
        device.Fail(IOCTL_TVD_CAN_SET_MSGBUF, refusal.status);
        EXPECT_EQ(tv::ErrorCode(controller->SetMessageBuffer(0, 1, RxRecord(), false)), refusal.code);
        tvCANMsgBufCfg out{};
        EXPECT_EQ(controller->GetMessageBuffer(0, 1, &out), 0u);
        EXPECT_EQ(out.Type, uint32_t(tvCANMsgBufTx));
        const uint8_t data[8] = {};
        EXPECT_EQ(controller->Transmit(0, 1, data, false, false), 0u) << "still a transmit buffer";

        // A buffer that held nothing holds nothing after a refusal.
        device.Fail(IOCTL_TVD_CAN_SET_MSGBUF, refusal.status);
        EXPECT_EQ(tv::ErrorCode(controller->SetMessageBuffer(0, 2, TxRecord(), false)), refusal.code);
        // Buffer 2 never receives an accepted record in any round. Reading it gives 102 and
        // transmitting from it 119, the same code as for a buffer of the wrong type.
        EXPECT_EQ(tv::ErrorCode(controller->GetMessageBuffer(0, 2, &out)), 102u);
        EXPECT_EQ(tv::ErrorCode(controller->Transmit(0, 2, data, false, false)), 119u);
    }
}

// The destructor sends one request for each of the eight controllers, in ascending order, although
// none was started here. The fixture's own reset afterwards does nothing, since the pointer is
// already empty.
TEST_F(DCanPci, DestructionStopsEveryController)
{
    controller.reset();
    ASSERT_EQ(device.requests.size(), 8u);
    for (uint32_t cc = 0; cc < 8; ++cc)
        EXPECT_EQ(device.requests[cc].in, Words({OwnerId(), cc})) << cc;
}

} // namespace
