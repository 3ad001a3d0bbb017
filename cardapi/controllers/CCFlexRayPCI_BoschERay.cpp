/*
 * Carries out controller operations by filling a request record, sending it to the card's driver
 * and turning the returned status into an error number. Requests without a reply go through
 * SendRequest, while queries mostly use SendInPlace, where the same record takes the answer. Lists
 * of frame ids and payloads travel behind a fixed header in one block. Message buffers are
 * addressed by the slot index that the manager holds, so reading one back starts with a lookup by
 * buffer id. Output parameters are written only after the request has succeeded.
 */
#include "cardapi/controllers/CCFlexRayPCI_BoschERay.h"

#include "cardapi/cards/DriverRequest.h"
#include "cardapi/controllers/ERayMsgBufHeader.h"
#include "cardapi/core/Tracer.h"
#include "protocol/DriverMessageIds.h"
#include "protocol/TVK310Protocol.h"

#include <algorithm>
#include <cstring>

namespace BoschERay {

using tvb::MessageBufferManagerItem;
using tvb::OwnedRequest;
using tvb::SendInPlace;
using tvb::SendRequest;

namespace {

// The self-synchronisation requests put this fixed index into their controller field, since their
// callers pass no controller.
constexpr uint32_t kSelfSyncController = 1;
constexpr const char* kFirmwareS3V0 = "The software doesn't work correctly with firmware versions < S3V0-F.";
constexpr const char* kFirmwareS6V1 = "The software doesn't work correctly with firmware versions < S6V1-F.";
constexpr const char* kKeySlotRead = "Couldn't read SUCC1 (KeySlotUsedForSync/KeySlotUsedForStartup)";

// A header and the acknowledge bytes as the driver's message buffer record carries them.
tvd::FrMsgBufRecord MsgBufRecord(uint32_t controller, const MessageBufferManagerItem& item, const MsgBufHeader& header)
{
    // Both numbers of the buffer go along: BufferId, by which callers look it up, and Index, by
    // which the transmit and read requests address it.
    auto record = OwnedRequest<tvd::FrMsgBufRecord>();
    record.ccIndex = controller;
    record.userBufferId = item.BufferId;
    record.bufferNumber = item.Index;
    // These copies run over the whole source arrays, so record.header and record.txFlags need at
    // least as many elements as words and acknowledge have.
    std::copy(header.words.begin(), header.words.end(), record.header);
    std::copy(header.acknowledge.begin(), header.acknowledge.end(), record.txFlags);
    return record;
}

// Frame id lists follow a fixed header.
template <typename Header>
std::vector<unsigned char> WithIds(const Header& header, const std::vector<uint32_t>& ids)
{
    // The ids start directly behind the header at four bytes apiece, so three ids give sizeof
    // header + 12 bytes.
    std::vector<unsigned char> bytes(sizeof header + 4 * ids.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    // An empty vector may return a null data pointer, which memcpy does not allow even for zero
    // bytes.
    if (!ids.empty())
        std::memcpy(bytes.data() + sizeof header, ids.data(), 4 * ids.size());
    return bytes;
}

} // namespace

CCFlexRayPCI_BoschERay::CCFlexRayPCI_BoschERay(platform::Device* device, tvb::ModuleHandle messageModule)
    : CCFlexRay_BoschERay(device, messageModule, kControllers)
{
    Name = "CCFlexRayPCI_BoschERay";
}

CCFlexRayPCI_BoschERay::~CCFlexRayPCI_BoschERay()
{
    // Inside this destructor the call still resolves to this class, so the stop requests go out
    // before the base class is torn down. A failure for one index does not keep the loop from
    // reaching the next.
    for (uint32_t cc = 0; cc < kControllers; ++cc)
        MonitoringStop(cc);
}

void CCFlexRayPCI_BoschERay::AccessDenied(const char* operation) const
{
    tv::TraceError(Tracer, "[%s::%s] Access denied.", Name.c_str(), operation);
}

tvErrorValue CCFlexRayPCI_BoschERay::RequestFailed(const char* operation, const char* text, uint32_t status)
{
    // Access denial is sorted out first because it has its own trace line and number and skips
    // LogLastError.
    if (status == tvb::kStatusAccessDenied) {
        AccessDenied(operation);
        return tv::MakeError(99);
    }
    LogLastError(operation, text, "IOCTL failed", status);
    return tv::MakeError(107);
}

tvErrorValue CCFlexRayPCI_BoschERay::BufferRequestFailed(const char* operation, const char* text, uint32_t status,
                                                         bool selfSync)
{
    if (status == tvb::kStatusAccessDenied) {
        AccessDenied(operation);
        return tv::MakeError(99);
    }
    LogLastError(operation, text, "IOCTL failed", status);
    // The log line above is written for each of these cases; the switch only chooses the number
    // that the caller sees.
    switch (status) {
    case tvd::TVD_MSG_CC_BUSY:
        return tv::MakeError(123);
    case tvd::TVD_MSG_BUFFER_LOCKED:
        return tv::MakeError(124);
    case tvd::TVD_MSG_FIRMWARE_LT_S3V0:
        // Only requests to the self-synchronisation unit can end in 126 or 143. The same status
        // after an ordinary buffer request is reported as 107, which is why the caller has to pass
        // selfSync.
        return selfSync ? tv::MakeErrorText(126, kFirmwareS3V0) : tv::MakeError(107);
    case tvd::TVD_MSG_NO_SELF_SYNC:
        return selfSync ? tv::MakeError(143) : tv::MakeError(107);
    default:
        return tv::MakeError(107);
    }
}

bool CCFlexRayPCI_BoschERay::IsMonitoringStarted(uint32_t cc)
{
    auto record = OwnedRequest<tvd::MonitoringStartedRecord>();
    record.ccIndex = cc;
    // The record is request and reply at once: the driver's answer is read from its monitoring
    // field afterwards.
    const tvb::RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_IS_MONITORING_STARTED, record);
    if (result.failed) {
        if (result.status == tvb::kStatusAccessDenied)
            AccessDenied("IsMonitoringStarted");
        // A failed query also answers false, so false does not prove that the controller stands
        // still.
        return false;
    }
    return record.monitoring != 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::HardwareFilter(uint32_t cc, uint32_t channel,
                                                    const std::vector<uint32_t>& frameIds, bool replace)
{
    auto header = OwnedRequest<tvd::FrHardwareListHeader>();
    header.ccIndex = cc;
    header.mode = channel;
    // The enable field follows from the list itself. Two ids with replace set give enable 1, count
    // 2, clearFirst 1 and eight bytes of ids; an empty list gives enable 0, count 0 and the bare
    // header.
    header.enable = frameIds.empty() ? 0 : 1;
    header.count = uint32_t(frameIds.size());
    header.clearFirst = replace ? 1 : 0;
    const std::vector<unsigned char> bytes = WithIds(header, frameIds);
    const tvb::RequestResult result =
        SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_HARDWARE_FILTER, bytes.data(), uint32_t(bytes.size()), nullptr, 0);
    return result.failed ? RequestFailed("HardwareFilter", "Cannot set hardware filter", result.status) : 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::HardwareTransmitConfig(uint32_t cc, uint32_t channel,
                                                            const std::vector<uint32_t>& frameIds, bool set,
                                                            bool enableAllFirst)
{
    auto header = OwnedRequest<tvd::FrHardwareListHeader>();
    header.ccIndex = cc;
    header.mode = channel;
    // Here enable is the caller's choice and not derived from the list, so ids can be sent with
    // enable 0 to take a setting back.
    header.enable = set ? 1 : 0;
    header.count = uint32_t(frameIds.size());
    header.clearFirst = enableAllFirst ? 1 : 0;
    const std::vector<unsigned char> bytes = WithIds(header, frameIds);
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG,
                                                  bytes.data(), uint32_t(bytes.size()), nullptr, 0);
    return result.failed
             ? RequestFailed("HardwareTransmitConfig", "Cannot configure hardware transmission", result.status)
             : 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::MonitoringStart(uint32_t cc, int32_t mode, bool flag1, bool flag2, bool coldStart,
                                                     bool wakeup)
{
    // The debug modes only listen: the controller never starts or wakes the cluster in them.
    if (mode != 0 && mode != 3 && (coldStart || wakeup)) {
        // The refusal comes before the request is built, so the driver hears nothing of it. Mode 1
        // with coldStart set ends here with 106, while modes 0 and 3 pass with either flag.
        Log("MonitoringStart", "couldn't start the debug/debugAsynch monitoring. Coldstart/Wakeup cannot be used.");
        return tv::MakeError(106);
    }
    auto request = OwnedRequest<tvd::FrMonitoringStartRequest>();
    request.ccIndex = cc;
    request.parameter = 3;
    request.flag1 = flag1;
    request.flag2 = flag2;
    request.allowColdstart = coldStart;
    request.wakeup = wakeup;
    request.mode = uint32_t(mode);
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_MONITORING_START, request);
    if (!result.failed)
        return 0;
    Log("MonitoringStart", "DeviceIoControl not succeed");
    // This status has to be caught before RequestFailed, which does not know it and would reduce
    // it to a plain 107 without the firmware text.
    if (result.status == tvd::TVD_MSG_FIRMWARE_LT_S6V1)
        return tv::MakeErrorText(126, kFirmwareS6V1);
    return RequestFailed("MonitoringStart", "couldn't start the monitoring.", result.status);
}

tvErrorValue CCFlexRayPCI_BoschERay::MonitoringStop(uint32_t cc)
{
    auto request = OwnedRequest<tvd::CcIndexRequest>();
    request.ccIndex = cc;
    // The stop is sent without asking first whether monitoring runs, which lets the destructor use
    // it for every index.
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_MONITORING_STOP, request);
    return result.failed ? RequestFailed("MonitoringStop", "couldn't stop the monitoring.", result.status) : 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::InitRegister(uint32_t cc)
{
    // Failures show at the first configuration; opening the card goes on.
    SetCcRegister(cc, MHDC, 0);
    // The USB class writes the same two values, but there the first failing write ends the call
    // with its error.
    SetCcRegister(cc, PRTC1, 0x084C063F);
    return 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::GetBARRegister(uint32_t window, uint32_t offset, uint32_t* value)
{
    // Window and offset alone address the register, so this record has no controller index and is
    // filled directly instead of through OwnedRequest.
    tvd::BarRegisterRecord record{window, offset, 0};
    const tvb::RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_GET_BAR_REGISTER, record);
    if (result.failed) {
        // Access denial is not told apart here; each failure of this request ends in 107 and
        // leaves *value as it was.
        LogLastError("GetBARRegister", "couldn't get register value", "IOCTL failed", result.status);
        return tv::MakeError(107);
    }
    *value = record.value;
    return 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::GetCcRegister(uint32_t cc, uint32_t offset, uint32_t* value)
{
    auto record = OwnedRequest<tvd::CcRegisterRecord>();
    record.ccIndex = cc;
    record.offset = offset;
    // The driver puts the register's content into the same record, and *value is assigned only
    // once the request has succeeded.
    const tvb::RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_FR_GET_CC_REGISTER, record);
    if (result.failed)
        return RequestFailed("GetCcRegister", "couldn't get register value", result.status);
    *value = record.value;
    return 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::SetCcRegister(uint32_t cc, uint32_t offset, uint32_t value)
{
    auto record = OwnedRequest<tvd::CcRegisterRecord>();
    record.ccIndex = cc;
    record.offset = offset;
    record.value = value;
    // Nothing is read back after a write, so SendRequest is enough here, although the record type
    // is the one the read uses.
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_SET_CC_REGISTER, record);
    return result.failed ? RequestFailed("SetCcRegister", "couldn't set register value", result.status) : 0;
}

bool CCFlexRayPCI_BoschERay::SendTransmit(uint32_t code, uint32_t second, const MessageBufferManagerItem& item,
                                          const uint16_t* payload, uint8_t length, uint32_t& status)
{
    // length counts 16-bit words, so 3 words are 6 bytes.
    const uint32_t bytes = 2u * length;
    auto request = OwnedRequest<tvd::FrTransmitRequest>();
    request.ccIndex = second;
    request.bufferNumber = item.Index;
    // With length 0 the payload pointer is not touched, so a caller without data may pass null.
    if (bytes != 0)
        std::memcpy(request.payload, payload, bytes);
    // Only the used part of the payload array is sent, rounded up to whole dwords: 6 bytes of data
    // take 8 behind the fixed fields. The filler comes from the record, so nothing is read past
    // the caller's payload.
    const uint32_t size = uint32_t(offsetof(tvd::FrTransmitRequest, payload)) + tvb::RoundUpTo4(bytes);
    const tvb::RequestResult result = SendRequest(DeviceHandle, code, &request, size, nullptr, 0);
    // The raw status goes back to the caller because the two transmit operations map it
    // differently.
    status = result.status;
    return !result.failed;
}

tvErrorValue CCFlexRayPCI_BoschERay::Transmit(uint32_t cc, const MessageBufferManagerItem& item,
                                              const uint16_t* payload, uint8_t length)
{
    uint32_t status = 0;
    if (SendTransmit(tvd::IOCTL_TVD_FR_TRANSMIT, cc, item, payload, length, status))
        return 0;
    // With selfSync false, the statuses about the self-synchronisation unit become 107; busy and
    // locked buffers keep 123 and 124.
    return BufferRequestFailed("Transmit", "couldn't set transmission data", status, false);
}

tvErrorValue CCFlexRayPCI_BoschERay::TransmitSelfSync(const MessageBufferManagerItem& item, const uint16_t* payload,
                                                      uint8_t length)
{
    uint32_t status = 0;
    // The request layout is that of Transmit; only the code, the fixed controller index and the
    // mapping of failures differ.
    if (SendTransmit(tvd::IOCTL_TVD_FR_TRANSMIT_SELFSYNC, kSelfSyncController, item, payload, length, status))
        return 0;
    return BufferRequestFailed("TransmitSelfSync", "couldn't set transmisson data", status, true);
}

tvErrorValue CCFlexRayPCI_BoschERay::Filter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds)
{
    auto header = OwnedRequest<tvd::FrFilterHeader>();
    header.ccIndex = cc;
    header.channel = channel;
    // An empty list is still sent, as notEmpty 0 and count 0, so the driver learns that the filter
    // has no ids.
    header.notEmpty = frameIds.empty() ? 0 : 1;
    header.count = uint32_t(frameIds.size());
    const std::vector<unsigned char> bytes = WithIds(header, frameIds);
    const tvb::RequestResult result =
        SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_FILTER, bytes.data(), uint32_t(bytes.size()), nullptr, 0);
    return result.failed ? RequestFailed("Filter", "Cannot set driver filter", result.status) : 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::SetTransceiverState(uint32_t cc, uint32_t stateA, uint32_t stateB)
{
    auto record = OwnedRequest<tvd::TransceiverRecord>();
    record.ccIndex = cc;
    // Any nonzero state is sent as 1, so a caller that sets 5 hands the driver the same request as
    // one that sets 1.
    record.stateA = stateA ? 1 : 0;
    record.stateB = stateB ? 1 : 0;
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_SET_TRANSCEIVER_STATE, record);
    return result.failed ? RequestFailed("SetTransceiverState", "Could not set transceiver state", result.status) : 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::GetTransceiverState(uint32_t cc, uint32_t* stateA, uint32_t* stateB)
{
    auto record = OwnedRequest<tvd::TransceiverRecord>();
    record.ccIndex = cc;
    const tvb::RequestResult result = SendInPlace(DeviceHandle, tvd::IOCTL_TVD_FR_GET_TRANSCEIVER_STATE, record);
    if (result.failed)
        return RequestFailed("GetTransceiverState", "Could not get transceiver state", result.status);
    *stateA = record.stateA != 0;
    *stateB = record.stateB != 0;
    return 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::SetCcTimerConfig(uint32_t cc, uint32_t timerWord, bool run)
{
    // Tells the driver whether the timer is in use. It is called twice below, first with false and
    // at the end with the state asked for. Its failures give 99 or 107, and only access denial
    // leaves a trace line.
    const auto configure = [&](bool on) -> tvErrorValue {
        auto request = OwnedRequest<tvd::FrTimerConfigRequest>();
        request.ccIndex = cc;
        request.flag = on;
        const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_SET_TIMER_CONFIG, request);
        if (!result.failed)
            return 0;
        if (result.status == tvb::kStatusAccessDenied) {
            AccessDenied("SetCcTimerConfig");
            return tv::MakeError(99);
        }
        return tv::MakeError(107);
    };
    // The controller takes a new timer setting only while timer 0 stands still.
    if (const tvErrorValue error = SetCcRegister(cc, T0C, 0))
        return error;
    // The driver's flag is cleared after the timer has been stopped and before the new word is
    // written. An error at one step ends the sequence there, and the steps before it are not
    // undone.
    if (const tvErrorValue error = configure(false))
        return error;
    // The new setting is written even when run is false; the last call then repeats the off state
    // to the driver.
    if (const tvErrorValue error = SetCcRegister(cc, T0C, Timer0Control(timerWord, run)))
        return error;
    return configure(run);
}

tvErrorValue CCFlexRayPCI_BoschERay::SetCcMessageBuffer(uint32_t cc, const MessageBufferManagerItem& item)
{
    // The registers shared by both card families are written first, and if that fails the driver
    // is not given the buffer's header.
    if (const tvErrorValue error = WriteMsgBufRegisters(cc, item))
        return error;
    const tvd::FrMsgBufRecord record = MsgBufRecord(cc, item, MsgBufCfgToHeader(item));
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_SET_MSGBUF, record);
    return result.failed
             ? BufferRequestFailed("SetCcMessageBuffer", "couldn't set register value", result.status, false)
             : 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::GetCcMessageBuffer(uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    const tvb::MessageBufferManager* manager = GetMessageBufferManager(cc);
    // A missing manager is turned into an empty item, so that case and an id that gives a none
    // item share the error path below.
    const MessageBufferManagerItem item = manager ? manager->GetItem(bufferId) : MessageBufferManagerItem{};
    if (item.IsNone()) {
        tv::TraceError(Tracer, "[%s::GetCcMessageBuffer] Internal Error detected: %s %d", Name.c_str(),
                       "tvbCCFlexRayPCI_BoschERay", 1383);
        return tv::MakeError(99);
    }

    auto request = OwnedRequest<tvd::FrGetMsgBufRequest>();
    request.ccIndex = cc;
    // The driver knows the buffer by its slot index, so the caller's id has to be translated
    // through the manager's item first.
    request.bufferNumber = item.Index;
    tvd::FrMsgBufRecord reply{};
    // A reply of any other length is not a message buffer and is never decoded.
    const tvb::RequestResult result =
        SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_GET_MSGBUF, &request, sizeof request, &reply, sizeof reply, true);
    if (result.failed) {
        if (result.status == tvb::kStatusAccessDenied) {
            AccessDenied("GetCcMessageBuffer");
            return tv::MakeError(99);
        }
        LogLastError("GetCcMessageBuffer", "couldn't get message buffer configuration", "IOCTL failed", result.status);
        return tv::MakeError(107);
    }

    tvMsgBufCfg out{};
    // Decoding goes into a local record, so *cfg keeps its old content when ReadBackMsgBuf rejects
    // the reply.
    if (const tvErrorValue error = ReadBackMsgBuf(cc, item, reply.header[0], reply.header[1], reply.txFlags, out))
        return error;
    *cfg = out;
    return 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::SetCcMessageBufferSelfSync(const MessageBufferManagerItem& item)
{
    // Unlike an ordinary buffer, this one has no register step before the request, and its header
    // comes from the conversion for the self-synchronisation unit.
    const tvd::FrMsgBufRecord record = MsgBufRecord(kSelfSyncController, item, MsgBufCfgToSelfSyncHeader(item));
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC, record);
    return result.failed
             ? BufferRequestFailed("SetCcMessageBufferSelfSync", "couldn't set register value", result.status, true)
             : 0;
}

tvErrorValue CCFlexRayPCI_BoschERay::GetCcMessageBufferSelfSync(uint32_t bufferId, tvMsgBufCfg* cfg)
{
    MessageBufferManagerItem slot{};
    if (const tvErrorValue error = GetSelfSyncItem(bufferId, slot))
        return error;
    // A none slot is not an error here: the caller gets an empty configuration and 0, whereas
    // GetCcMessageBuffer answers 99 for a none item.
    if (slot.IsNone()) {
        *cfg = tvb::MakeEmptyMsgBufCfg();
        return 0;
    }

    auto request = OwnedRequest<tvd::FrGetMsgBufRequest>();
    request.ccIndex = kSelfSyncController;
    request.bufferNumber = slot.Index;
    tvd::FrMsgBufRecord reply{};
    const tvb::RequestResult result = SendRequest(DeviceHandle, tvd::IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC, &request,
                                                  sizeof request, &reply, sizeof reply, true);
    if (result.failed) {
        // The statuses with their own number return without LogLastError; only the unexpected ones
        // are logged and become 107.
        switch (result.status) {
        case tvb::kStatusAccessDenied:
            AccessDenied("GetCcMessageBufferSelfSync");
            return tv::MakeError(99);
        case tvd::TVD_MSG_FIRMWARE_LT_S3V0:
            return tv::MakeErrorText(126, kFirmwareS3V0);
        case tvd::TVD_MSG_NO_SELF_SYNC:
            return tv::MakeError(143);
        default:
            LogLastError("GetCcMessageBufferSelfSync", "couldn't get message buffer configuration", "IOCTL failed",
                         result.status);
            return tv::MakeError(107);
        }
    }

    tvMsgBufCfg out = HeaderToMsgBufCfg(reply.header[0], reply.header[1]);
    // Slot 0 counts as a transmit buffer in every case, slot 1 only if its stored configuration
    // says so. What the decoded header does not supply is filled in from that configuration and
    // the reply's flags.
    if (slot.Index == 0 || (slot.Index == 1 && tvb::IsMsgBufTx(slot.Config))) {
        tvb::SetMsgBufField(out, tvb::MsgBufTx::PayloadLengthMax, tvb::GetMsgBufPayloadLengthMax(slot.Config));
        uint32_t succ1 = 0;
        if (const tvErrorValue error = GetCcRegister(0, SUCC1, &succ1)) {
            Log("GetCcMessageBufferSelfSync", kKeySlotRead);
            return error;
        }
        // Only bit 0 of each flag byte counts, so the one-bit fields get 0 or 1 whatever else the
        // byte holds.
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeEnable, reply.txFlags[0] & 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeShowNullFrames, reply.txFlags[1] & 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::TxAcknowledgeShowPayload, reply.txFlags[2] & 1);
        // Both self-synchronisation buffers are the unit's sync and startup frames.
        tvb::SetMsgBufField(out, tvb::MsgBufTx::SyncFrameIndicator, 1);
        tvb::SetMsgBufField(out, tvb::MsgBufTx::StartupFrameIndicator, 1);
        *cfg = out;
        return 0;
    }
    // What is left is slot 1 without a transmit configuration, or a higher slot. Its header has to
    // decode to no buffer at all; any other type contradicts the stored configuration and gives
    // 99.
    if (out.Type != tvMsgBufNone)
        return tv::MakeError(99);
    *cfg = out;
    return 0;
}

} // namespace BoschERay
