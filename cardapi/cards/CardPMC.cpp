/*
 * Serves bus termination, firmware image and time-stamp requests by filling a driver record,
 * sending it to the device handle and turning the driver's status into a tvErrorValue. The four
 * termination calls check their parameters where needed and meet in SendBusTermination; the two
 * image calls share ImageFailure. Caller output is written only after the request has succeeded.
 */
#include "cardapi/cards/CardPMC.h"

#include "cardapi/core/Tracer.h"
#include "protocol/TVK310Protocol.h"

namespace tvb {
namespace {

constexpr uint32_t kBusFlexRay = 0;
// The form tells which fields of a termination record are filled: classic goes with
// terminationNumber, controller with ccIndex and channel. A record must carry the form that
// matches its fields.
constexpr uint8_t kFormClassic = 0;
constexpr uint8_t kFormController = 1;
constexpr uint32_t kHighestImage = 8;

} // namespace

// The two types go down to CardPciModel, which makes no controller objects for a descriptor of
// another type.
CardPMC::CardPMC(const CardDescriptor& descriptor) : CardPciModel(descriptor, {kCardTypePMC, kCardTypePMC2}) {}

// Refuses with error 137 whatever the arguments, without a request to the driver.
tvErrorValue CardPMC::Trigger(bool, const tvTriggerCommand&)
{
    return tv::MakeError(137);
}

// A get is sent in place because the driver's answer comes back in the same record, where
// QueryBusTermination reads it; a set needs no answer. The operation and description texts serve
// the log only. Failures become 99 for denied access, 130 for TVD_MSG_PMC_ONLY and 107 for the
// rest.
tvErrorValue CardPMC::SendBusTermination(uint32_t code, tvd::BusTerminationRecord& record, const char* operation,
                                         const char* description)
{
    const bool get = code == tvd::IOCTL_TVD_GET_BUS_TERMINATION;
    const RequestResult r =
        get ? SendInPlace(GetDeviceHandle(), code, record) : SendRequest(GetDeviceHandle(), code, record);
    if (r.ok())
        return 0;
    const RequestSite site{"CardPMC", operation, operation, description};
    // Returning here keeps denied access out of the general failure log below, so it is logged
    // once.
    if (r.status == kStatusAccessDenied) {
        LogAccessDenied(Tracer, site);
        return tv::MakeError(99);
    }
    LogRequestFailure(Tracer, GetDriverModule(), site, r.status);
    return tv::MakeError(r.status == tvd::TVD_MSG_PMC_ONLY ? 130 : 107);
}

// The number and bus kind are passed on as given, and the driver's status decides the result.
tvErrorValue CardPMC::SetBusTermination(uint32_t number, uint32_t busKind, bool on)
{
    auto record = OwnedRequest<tvd::BusTerminationRecord>();
    record.busKind = busKind;
    record.terminationNumber = number;
    record.on = on ? 1 : 0;
    record.form = kFormClassic;
    return SendBusTermination(tvd::IOCTL_TVD_SET_BUS_TERMINATION, record, "SetBusTermination",
                              "Could not set bus termination settings.");
}

tvErrorValue CardPMC::SetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool on)
{
    // Only FlexRay has its channel checked, and only 0 is refused; for other bus kinds the channel
    // goes into the record unchanged.
    if (busKind == kBusFlexRay && channel == 0) {
        tv::TraceError(Tracer, "[Common::SetBusTermination] Parameter Channel(%d) is not valid.", int(channel));
        return tv::MakeError(102);
    }
    auto record = OwnedRequest<tvd::BusTerminationRecord>();
    record.busKind = busKind;
    record.ccIndex = cc;
    record.channel = channel;
    record.on = on ? 1 : 0;
    record.form = kFormController;
    return SendBusTermination(tvd::IOCTL_TVD_SET_BUS_TERMINATION, record, "SetBusTermination",
                              "Could not set bus termination settings.");
}

// Expects a record already filled by one of the two getters and a non-null target, which they
// check beforehand. On failure the target keeps its old value; on success any non-zero answer
// counts as on.
tvErrorValue CardPMC::QueryBusTermination(tvd::BusTerminationRecord& record, bool* on)
{
    const tvErrorValue e = SendBusTermination(tvd::IOCTL_TVD_GET_BUS_TERMINATION, record, "GetBusTermination",
                                              "Could not get bus termination settings");
    if (e == 0)
        *on = record.on != 0;
    return e;
}

tvErrorValue CardPMC::GetBusTermination(uint32_t number, uint32_t busKind, bool* on)
{
    if (on == nullptr)
        return tv::MakeError(102);
    auto record = OwnedRequest<tvd::BusTerminationRecord>();
    record.busKind = busKind;
    record.terminationNumber = number;
    record.form = kFormClassic;
    return QueryBusTermination(record, on);
}

tvErrorValue CardPMC::GetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool* on)
{
    if (on == nullptr) {
        tv::TraceError(Tracer, "[Common::GetBusTermination] Parameter pbTermination is NULL.");
        return tv::MakeError(102);
    }
    // Stricter than the setter: a FlexRay query must name channel 1 or 2, so channel 3 is refused
    // here while SetBusTerminationCc passes it on.
    if (busKind == kBusFlexRay && channel != 1 && channel != 2) {
        tv::TraceError(Tracer, "[Common::GetBusTermination] Parameter Channel (%d) for FlexRay is not valid.",
                       int(channel));
        return tv::MakeError(102);
    }
    auto record = OwnedRequest<tvd::BusTerminationRecord>();
    record.busKind = busKind;
    record.ccIndex = cc;
    record.channel = channel;
    record.form = kFormController;
    return QueryBusTermination(record, on);
}

// Call it only after a request has failed, since every path returns an error. The general failure
// is logged first, so denied access leaves a second entry from LogAccessDenied.
tvErrorValue CardPMC::ImageFailure(uint32_t status)
{
    const RequestSite site{"CardPMC", "FWSelectAutomatically", "FWSelectAutomatically", "Image request failed"};
    LogRequestFailure(Tracer, GetDriverModule(), site, status);
    switch (status) {
    case kStatusAccessDenied:
        LogAccessDenied(Tracer, site);
        return tv::MakeError(99);
    case tvd::TVD_MSG_PMC2_ONLY:
        return tv::MakeError(146);
    case tvd::TVD_MSG_FIRMWARE_LT_S6V1:
        return tv::MakeErrorText(126, "The software doesn't work correctly with this firmware. Please update to at "
                                      "least firmware version S5V2-F.");
    default:
        return tv::MakeError(107);
    }
}

tvErrorValue CardPMC::FWGetImageInfo(uint32_t index, tvFWImageInfo* info)
{
    // Index 0 can be queried, though FWSelectImage refuses it. This check comes before the null
    // check, so a bad index with a null info gives 102, not 101.
    if (index > kHighestImage) {
        Log("FWGetImageInfo", "Invalid parameter index. Allowed[0 to 8].");
        return tv::MakeError(102);
    }
    if (info == nullptr)
        return tv::MakeError(101);
    auto record = OwnedRequest<tvd::ImageInfoRecord>();
    record.imageIndex = index;
    const RequestResult r = SendInPlace(GetDeviceHandle(), tvd::IOCTL_TVD_FW_GET_IMAGE_INFO, record);
    if (r.failed)
        return ImageFailure(r.status);
    info->HeaderField0 = record.headerField0;
    info->HeaderField1 = record.headerField1;
    for (size_t i = 0; i < 4; ++i)
        info->Version[i] = record.version[i];
    // Replaces bit 0 only and keeps the caller's other bits: Flags 0x6 with record flags 0x3
    // becomes 0x7. The caller must therefore set Flags to a defined value before the call.
    info->Flags = (info->Flags & ~1u) | (record.flags & 1u);
    return 0;
}

tvErrorValue CardPMC::FWSelectImage(uint32_t index)
{
    // The index is unsigned, so a negative number passed by a caller arrives as a large value and
    // fails the upper bound.
    if (index == 0 || index > kHighestImage) {
        Log("FWSelectImage", "Invalid parameter index. Allowed[1 to 8].");
        return tv::MakeError(102);
    }
    auto request = OwnedRequest<tvd::OwnerWordRequest>();
    request.value = index;
    const RequestResult r = SendRequest(GetDeviceHandle(), tvd::IOCTL_TVD_FW_SELECT_IMAGE, request);
    return r.ok() ? 0 : ImageFailure(r.status);
}

tvErrorValue CardPMC::ConfigureTarvicTimeStamp(const tvTimeStampConfiguration& configuration)
{
    auto request = OwnedRequest<tvd::ConfigureTimestampRequest>();
    request.mode = configuration.Source;
    // The external source counts only when Source is 1; otherwise 0 is sent, so a leftover value
    // in the configuration has no effect. Source 1 with ExternalSource 5 sends 5, Source 0 with
    // the same value sends 0.
    request.source = configuration.Source == 1 ? configuration.ExternalSource : 0;
    const RequestResult r = SendRequest(GetDeviceHandle(), tvd::IOCTL_TVD_CONFIGURE_TIMESTAMP, request);
    if (r.ok())
        return 0;
    // Known statuses write their own trace line and get a specific error; anything else takes the
    // general failure log and 107.
    switch (r.status) {
    case kStatusAccessDenied:
        tv::TraceError(Tracer, "[CardPMC::ConfigureTarvicTimeStamp] Access denied.");
        return tv::MakeError(99);
    case tvd::TVD_MSG_INVALID_PARAMETER:
        tv::TraceError(Tracer, "[CardPMC::ConfigureTarvicTimeStamp] Invalid parameter.");
        return tv::MakeError(102);
    case tvd::TVD_MSG_FIRMWARE_LT_S6V2:
        tv::TraceError(Tracer,
                       "[CardPMC::ConfigureTarvicTimeStamp] Firmware update required. Needed at least FW S6V2-F.");
        return tv::MakeErrorText(126, "The software doesn't work correctly with firmware versions < S6V2-F.");
    default:
        LogRequestFailure(Tracer, GetDriverModule(),
                          RequestSite{"CardPMC", "ConfigureTarvicTimeStamp", "ConfigureTarvicTimeStamp",
                                      "Cannot configure time stamp."},
                          r.status);
        return tv::MakeError(107);
    }
}

// Passing false for surprise removal means type 13 is refused even for internal callers, while
// type 14 still depends on the internal flag.
bool CardPMC::IsEventTypeSupported(int32_t type, bool internal)
{
    return EventTypeSupported(type, internal, false);
}

} // namespace tvb
