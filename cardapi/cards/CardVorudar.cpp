/*
 * Trigger checks a command against what this card accepts before one driver request carries it,
 * and turns the driver's status into the library's error values. The termination and image calls
 * answer 130 at once, without touching the device or their output arguments. Event types go to the
 * shared check.
 */
#include "cardapi/cards/CardVorudar.h"

#include "cardapi/core/Tracer.h"
#include "protocol/TVK310Protocol.h"

namespace tvb {
namespace {

// Both ends count as inside: 3 to 6 accepts 3 and 6.
bool InRange(uint32_t value, uint32_t low, uint32_t high)
{
    return value >= low && value <= high;
}

} // namespace

CardVorudar::CardVorudar(const CardDescriptor& descriptor)
    : CardPciModel(descriptor, {kCardTypeVorudar, kCardTypeVorudarSE})
{
}

tvErrorValue CardVorudar::Trigger(bool on, const tvTriggerCommand& command)
{
    // The form is asked for first, so a refusal gives 131 even for a command that would fail the
    // checks below.
    if (!UseTriggerForm(kTriggerFormCommand))
        return tv::MakeError(131);
    // Type 1 is the one whose value is checked. Mode 2 with value 3 lies outside 1 to 2, so it is
    // logged and gives 106, and the driver sees nothing.
    if (command.Type == 1) {
        const char* refusal = nullptr;
        if (command.Mode == 1)
            refusal = InRange(command.Value, 3, 6) ? nullptr : "Timer mode isn't supported.";
        else if (command.Mode == 2)
            refusal = InRange(command.Value, 1, 2) ? nullptr : "Timer mode isn't supported.";
        else if (command.Mode == 3)
            refusal = "Timer mode isn't supported.";
        else
            refusal = "Unknown mode detected.";
        if (refusal != nullptr) {
            Log("Trigger", refusal);
            return tv::MakeError(106);
        }
    } else if (command.Type == 2 && command.Mode != 1 && command.Mode != 3) {
        Log("Trigger", "For SW trigger passive mode can not be used.");
        return tv::MakeError(106);
    }

    auto request = OwnedRequest<tvd::TriggerRequest>();
    request.on = on ? 1 : 0;
    request.command[0] = command.Type;
    request.command[1] = command.Mode;
    request.command[2] = command.Value;
    const RequestResult r = SendRequest(GetDeviceHandle(), tvd::IOCTL_TVD_TRIGGER, request);
    if (r.ok())
        return 0;
    const RequestSite site{"CardVorudar", "Trigger", "Trigger", "couldn't set the trigger configuration"};
    // Taken out before the common mapping, which would turn this status into 107.
    if (r.status == tvd::TVD_MSG_INVALID_PARAMETER) {
        tv::TraceError(Tracer, "[CardVorudar::Trigger] Invalid parameter.");
        return tv::MakeError(102);
    }
    return RequestFailure(Tracer, GetDriverModule(), site, r.status);
}

tvErrorValue CardVorudar::SetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool)
{
    return tv::MakeError(130);
}

tvErrorValue CardVorudar::SetBusTermination(uint32_t, uint32_t, bool)
{
    return tv::MakeError(130);
}

tvErrorValue CardVorudar::GetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool*)
{
    return tv::MakeError(130);
}

tvErrorValue CardVorudar::GetBusTermination(uint32_t, uint32_t, bool*)
{
    return tv::MakeError(130);
}

tvErrorValue CardVorudar::FWGetImageInfo(uint32_t, tvFWImageInfo*)
{
    return tv::MakeError(130);
}

tvErrorValue CardVorudar::FWSelectImage(uint32_t)
{
    return tv::MakeError(130);
}

bool CardVorudar::IsEventTypeSupported(int32_t type, bool internal)
{
    return EventTypeSupported(type, internal, true);
}

} // namespace tvb
