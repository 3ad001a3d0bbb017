/*
 * Carries out the CAN operations of a PCI-family card by filling request records, sending them to
 * the card's driver and turning the driver's status into an API error. Arguments are checked and
 * register images computed here, while locked buffers and the state of the transmit FIFO are
 * judged by the driver. The per-controller managers hold the message buffer records, so a buffer
 * has to be set before it can be transmitted or read back, and a new bit timing empties them.
 */
#include "cardapi/controllers/CCCANPCI_BoschDCAN.h"

#include "cardapi/cards/DriverRequest.h"
#include "cardapi/core/Tracer.h"
#include "protocol/DriverMessageIds.h"
#include "protocol/TVK310Protocol.h"

#include <cstring>
#include <string>

namespace tvb {

namespace {
constexpr uint32_t kCanKind = 1;
constexpr const char* kFirmwareS6V3 = "The software doesn't work correctly with firmware versions < S6V3-F.";
} // namespace

CCCANPCI_BoschDCAN::CCCANPCI_BoschDCAN(platform::Device* device, ModuleHandle messageModule)
    : CCCAN(device, messageModule)
{
    Name = "CCCANPCI_BoschDCAN";
}

// The results of the stops are dropped, since a destructor has no caller to give them to. Indexes
// where monitoring was never started are included, and each stop is a driver request, so the
// device handle must still be open for them to arrive.
CCCANPCI_BoschDCAN::~CCCANPCI_BoschDCAN()
{
    for (uint32_t cc = 0; cc < kControllers; ++cc)
        MonitoringStop(cc);
}

// Callers turn the null of a bad index into their own answer: SetMessageBuffer returns 129, while
// SetCcConfiguration only skips the clearing and leaves the index to the driver.
CANManagerMessageBuffer* CCCANPCI_BoschDCAN::Manager(uint32_t cc)
{
    return cc < kControllers ? &Managers[cc] : nullptr;
}

void CCCANPCI_BoschDCAN::Line(const char* operation, const char* text) const
{
    tv::TraceError(Tracer, "[%s::%s] %s", Name.c_str(), operation, text);
}

// A denied access gives 99 whatever the operation was. The firmware status counts only when the
// caller passed txFifo; without that flag it falls through to the general failure line and 107.
tvErrorValue CCCANPCI_BoschDCAN::RequestFailed(const char* operation, const char* logName, const char* text,
                                               uint32_t status, bool txFifo)
{
    if (status == kStatusAccessDenied) {
        Line(operation, "Access denied.");
        return tv::MakeError(99);
    }
    if (txFifo && status == tvd::TVD_MSG_FIRMWARE_LT_S6V3) {
        Line(operation, "Firmware update required. Needed at least FW S6V3-F.");
        return tv::MakeErrorText(126, kFirmwareS6V3);
    }
    LogLastError(logName, text, "IOCTL failed", status);
    return tv::MakeError(107);
}

bool CCCANPCI_BoschDCAN::IsMonitoringStarted(uint32_t cc)
{
    auto record = OwnedRequest<tvd::MonitoringStartedRecord>();
    record.ccIndex = cc;
    record.ccKind = kCanKind;
    // SendInPlace serves the operations that read the driver's answer out of the record they sent;
    // SendRequest serves those that need only the status.
    const RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_IS_MONITORING_STARTED, record);
    if (result.failed) {
        if (result.status == kStatusAccessDenied)
            Line("IsMonitoringStarted", "Access denied.");
        return false;
    }
    return record.monitoring != 0;
}

// Whether a buffer can send depends on the type in the record kept by SetMessageBuffer, so an
// unsuitable type is refused with 119 before any request goes out.
tvErrorValue CCCANPCI_BoschDCAN::Transmit(uint32_t cc, uint32_t bufferNumber, const uint8_t* data, bool newData,
                                          bool force)
{
    std::string text;
    if (!CANManagerMessageBuffer::CheckBufferNumber(bufferNumber, text)) {
        Line("Transmit", text.c_str());
        return tv::MakeErrorText(102, text);
    }
    const CANManagerMessageBuffer* manager = Manager(cc);
    // An index without a manager is given the type None, so it is refused like a buffer that
    // cannot send and no null pointer is followed.
    const uint32_t type = manager ? manager->GetMessageBuffer(bufferNumber).Config.Type : tvCANMsgBufNone;
    const std::optional<CANTransmitImage> image = MakeTransmitImage(bufferNumber, type, data, newData);
    if (!image) {
        tv::TraceError(Tracer, "[Common::CANTransmit] %s", kNotTransmittableText);
        return tv::MakeErrorText(119, kNotTransmittableText);
    }
    auto record = OwnedRequest<tvd::CanMsgBufRecord>();
    record.ccIndex = cc;
    record.bufferNumber = bufferNumber;
    record.command = image->Cmd;
    record.messageControl = image->MctlSet;
    record.dataA = image->DataA;
    record.dataB = image->DataB;
    record.bufferType = type;
    // The driver receives both choices of the caller and makes the pending check itself. Its
    // refusal comes back as the locked status below and becomes 124.
    record.flag1 = newData;
    record.flag2 = force;
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_TRANSMIT, record);
    if (!result.failed)
        return 0;
    if (result.status == tvd::TVD_MSG_BUFFER_LOCKED) {
        Line("Transmit", "message buffer locked for transmission.");
        return tv::MakeError(124);
    }
    return RequestFailed("Transmit", "CAN Transmit", "couldn't set message buffer data", result.status);
}

// The driver request is handed to the manager as a lambda together with the record. It captures
// the arguments by reference, so it must run before this call returns and must not be stored.
tvErrorValue CCCANPCI_BoschDCAN::SetMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg,
                                                  bool force)
{
    CANManagerMessageBuffer* manager = Manager(cc);
    if (!manager)
        return tv::MakeError(129);
    return manager->SetMessageBuffer(cfg, bufferNumber,
                                     [&] { return WriteMessageBuffer(cc, bufferNumber, cfg, force); });
}

// Maps the statuses itself, as the driver tells more causes apart here than RequestFailed knows. A
// type that yields no image gives 102 without a request, and a status not listed becomes 107.
tvErrorValue CCCANPCI_BoschDCAN::WriteMessageBuffer(uint32_t cc, uint32_t bufferNumber, const tvCANMsgBufCfg& cfg,
                                                    bool force)
{
    const std::optional<CANMessageObjectImage> image = MakeMessageObjectImage(bufferNumber, cfg);
    if (!image)
        return tv::MakeError(102);
    auto record = OwnedRequest<tvd::CanMsgBufRecord>();
    record.ccIndex = cc;
    record.bufferNumber = bufferNumber;
    record.command = image->Cmd;
    record.mask = image->Msk;
    record.arbitration = image->Arb;
    record.messageControl = image->Mctl;
    record.dataA = image->DataA;
    record.dataB = image->DataB;
    record.bufferType = cfg.Type;
    record.flag2 = force;
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_SET_MSGBUF, record);
    if (!result.failed)
        return 0;
    switch (result.status) {
    case kStatusAccessDenied:
        Line("SetMessageBuffer", "Access denied.");
        return tv::MakeError(99);
    case tvd::TVD_MSG_INVALID_BUFFER_NUMBER:
        return tv::MakeError(102);
    case tvd::TVD_MSG_BUFFER_LOCKED:
        return tv::MakeError(124);
    case tvd::TVD_MSG_INVALID_CC_INDEX:
        return tv::MakeError(129);
    case tvd::TVD_MSG_TX_FIFO_BUFFER_LOCKED:
        return tv::MakeError(151);
    default:
        return tv::MakeError(107);
    }
}

// The registers cannot hold the whole record, the type for instance, so their values are merged
// into the stored one. A buffer without a stored record is therefore refused with 102. cfg is
// written only on success and must not be null.
tvErrorValue CCCANPCI_BoschDCAN::GetMessageBuffer(uint32_t cc, uint32_t bufferNumber, tvCANMsgBufCfg* cfg)
{
    std::string text;
    if (!CANManagerMessageBuffer::CheckBufferNumber(bufferNumber, text)) {
        Log("GetMessageBuffer", text.c_str());
        return tv::MakeErrorText(119, text);
    }
    const CANManagerMessageBuffer* manager = Manager(cc);
    const CANMsgManagerItem item = manager ? manager->GetMessageBuffer(bufferNumber) : CANMsgManagerItem{};
    if (CANManagerMessageBuffer::IsEmpty(item)) {
        Line("GetMessageBuffer", "CAN message buffer was not configured yet.");
        return tv::MakeError(102);
    }
    auto record = OwnedRequest<tvd::CanMsgBufRecord>();
    record.ccIndex = cc;
    record.bufferNumber = bufferNumber;
    const RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_CAN_GET_MSGBUF, record);
    if (result.failed)
        return RequestFailed("GetMessageBuffer", "GetMessageBuffer", "couldn't set register value", result.status);
    if (item.Config.Type < tvCANMsgBufGeneric || item.Config.Type > tvCANMsgBufTxRemoteAnswer)
        Log("GetMessageBuffer", "Unknown CAN buffer config type.");
    *cfg = ReadBackMessageObject(item.Config, record.mask, record.arbitration, record.messageControl, record.dataA,
                                 record.dataB);
    return 0;
}

// A timing that fails the check leaves the stored records alone. Once it passes, they are dropped
// before the request goes out, so they are gone even if the driver then refuses.
tvErrorValue CCCANPCI_BoschDCAN::SetCcConfiguration(uint32_t cc, const tvCANCcConfiguration& cfg)
{
    std::string text;
    if (!CheckBitTiming(cfg, text)) {
        Line("SetCcConfiguration", text.c_str());
        return tv::MakeErrorText(102, text);
    }
    // A new bit timing resets the controller's message objects.
    if (CANManagerMessageBuffer* manager = Manager(cc))
        manager->Clear();
    auto request = OwnedRequest<tvd::CanConfigurationRequest>();
    request.ccIndex = cc;
    // The structure is copied byte for byte, so its layout is also what the driver reads and must
    // not change on one side alone.
    std::memcpy(request.configuration, &cfg, sizeof cfg);
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_SET_CONFIGURATION, request);
    return result.failed ? RequestFailed("SetCcConfiguration", "SetCcConfiguration",
                                         "couldn't set CAN CC configuration", result.status)
                         : 0;
}

// The FIFO is emptied first, so messages queued under the old settings are not sent under the new
// ones. If that fails, its error is returned as it is, for example 126, and no configuration is
// sent.
tvErrorValue CCCANPCI_BoschDCAN::SetTxFifoConfiguration(uint32_t cc, const tvCANTxFifoConfiguration& cfg)
{
    std::string text;
    if (!CheckTxFifoConfiguration(cfg, text)) {
        Line("SetTxFifoConfiguration", text.c_str());
        return tv::MakeErrorText(102, text);
    }
    if (const tvErrorValue error = TxFifoReset(cc, false)) {
        Line("SetTxFifoConfiguration", "Reset Tx FIFO failed.");
        return error;
    }
    auto request = OwnedRequest<tvd::CanTxFifoConfigRecord>();
    request.ccIndex = cc;
    std::memcpy(request.configuration, &cfg, sizeof cfg);
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_SET_TXFIFO_CONFIG, request);
    return result.failed ? RequestFailed("SetTxFifoConfiguration", "SetTxFifoConfiguration",
                                         "couldn't set CAN Tx Fifo configuration", result.status, true)
                         : 0;
}

tvErrorValue CCCANPCI_BoschDCAN::GetTxFifoConfiguration(uint32_t cc, tvCANTxFifoConfiguration* cfg)
{
    if (!cfg) {
        Line("GetTxFifoConfiguration", "pTxFifoConfig=0x.08X.");
        return tv::MakeError(101);
    }
    auto record = OwnedRequest<tvd::CanTxFifoConfigRecord>();
    record.ccIndex = cc;
    const RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_CAN_GET_TXFIFO_CONFIG, record);
    if (result.failed)
        return RequestFailed("GetTxFifoConfiguration", "GetTxFifoConfiguration",
                             "couldn't get CAN Tx Fifo configuration", result.status, true);
    // The local copy leaves the caller's structure untouched until the request has succeeded and
    // lets the upper flag bits survive: 0x5 from the caller and 2 from the driver give 0x6.
    tvCANTxFifoConfiguration reply;
    std::memcpy(&reply, record.configuration, sizeof reply);
    cfg->BufferNumber = reply.BufferNumber;
    cfg->TimerInterval = reply.TimerInterval;
    // Retransmission and acknowledge are the driver's; the caller's other flag bits stay.
    cfg->Flags = (cfg->Flags & ~3u) | (reply.Flags & 3u);
    return 0;
}

// A null pointer is accepted only with dlc 0, and the identifier must fit its format: 0x800 is
// refused with 102 as standard but passes as extended. Whether the FIFO is configured or full is
// reported by the driver and becomes 149 or 150.
tvErrorValue CCCANPCI_BoschDCAN::TxFifoTransmit(uint32_t cc, uint32_t id, bool extended, const uint8_t* data,
                                                uint8_t dlc)
{
    if (!data && dlc != 0) {
        tv::TraceError(Tracer, "[%s::TxFifoTransmit] Null Parameter -> pData=0x%08X dlc=%d", Name.c_str(), 0u,
                       int(dlc));
        return tv::MakeError(101);
    }
    if (extended ? !IsExtendedId(id) : !IsStandardId(id)) {
        tv::TraceError(Tracer,
                       extended ? "[%s::TxFifoTransmit] Invalid setting: The extended ID (0x%08X) is not a valid ID. "
                                  "Boundaries: [0x0 to 0x1FFFFFFF]"
                                : "[%s::TxFifoTransmit] Invalid setting: The standard ID (0x%08X) is not a valid ID. "
                                  "Boundaries: [0x0 to 0x7FF]",
                       Name.c_str(), id);
        return tv::MakeErrorText(102, extended ? kTxFifoExtendedIdText : kTxFifoStandardIdText);
    }
    const CANTxFifoData words = MakeTxFifoData(data, dlc);
    auto request = OwnedRequest<tvd::CanTxFifoTransmitRequest>();
    request.ccIndex = cc;
    request.arbitration = MakeTxFifoArbitration(id, extended);
    request.messageControl = words.Dlc;
    request.dataA = words.DataA;
    request.dataB = words.DataB;
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_TXFIFO_TRANSMIT, request);
    if (!result.failed)
        return 0;
    if (result.status == tvd::TVD_MSG_TX_FIFO_NOT_CONFIGURED) {
        Line("TxFifoTransmit", "Transmit FIFO is not configured.");
        return tv::MakeError(149);
    }
    if (result.status == tvd::TVD_MSG_TX_FIFO_FULL) {
        Line("TxFifoTransmit", "Transmit FIFO is full.");
        return tv::MakeError(150);
    }
    return RequestFailed("TxFifoTransmit", "TxFifoTransmit", "couldn't transmit CAN Tx Fifo message", result.status,
                         true);
}

// SetTxFifoConfiguration runs this as its first step. The last argument of RequestFailed lets
// firmware without the FIFO be answered with 126.
tvErrorValue CCCANPCI_BoschDCAN::TxFifoReset(uint32_t cc, bool keepQueue)
{
    auto request = OwnedRequest<tvd::CanTxFifoResetRequest>();
    request.ccIndex = cc;
    request.flag = keepQueue;
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_TXFIFO_RESET, request);
    return result.failed
             ? RequestFailed("TxFifoReset", "TxFifoReset", "couldn't reset CAN Tx Fifo", result.status, true)
             : 0;
}

// Index and mode go to the driver unchecked, so a refusal of either surfaces as a failed request,
// with 99 or 107.
tvErrorValue CCCANPCI_BoschDCAN::MonitoringStart(uint32_t cc, bool resetTimestamp, uint32_t mode)
{
    auto request = OwnedRequest<tvd::CanMonitoringStartRequest>();
    request.ccIndex = cc;
    request.argument = mode;
    request.flag = resetTimestamp;
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_MONITORING_START, request);
    return result.failed
             ? RequestFailed("MonitoringStart", "MonitoringStart CAN", "couldn't start the monitoring.", result.status)
             : 0;
}

tvErrorValue CCCANPCI_BoschDCAN::MonitoringStop(uint32_t cc)
{
    auto request = OwnedRequest<tvd::CcIndexRequest>();
    request.ccIndex = cc;
    const RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_CAN_MONITORING_STOP, request);
    return result.failed
             ? RequestFailed("MonitoringStop", "MonitoringStop", "couldn't stop the monitoring.", result.status)
             : 0;
}

// The state is set to 0 before the request, so after a failure the caller finds 0 and not an old
// value. A null pointer gives 102 here, not the 101 of GetTxFifoConfiguration.
tvErrorValue CCCANPCI_BoschDCAN::GetCcState(uint32_t cc, int32_t* state)
{
    if (!state)
        return tv::MakeError(102);
    *state = 0;
    auto record = OwnedRequest<tvd::CanStateRecord>();
    record.ccIndex = cc;
    const RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_CAN_GET_STATE, record);
    if (result.failed)
        return RequestFailed("GetCcState", "GetCcState", "couldn't get CAN CC state.", result.status);
    *state = int32_t(record.state);
    return 0;
}

} // namespace tvb
