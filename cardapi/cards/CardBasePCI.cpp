/*
 * Carries out card operations by sending requests to the driver through DeviceHandle and turning
 * the driver's status into a library error code. Open gets the device, checks that the driver
 * granted access and starts a watch thread; that thread sleeps until Init has been sent, then
 * registers for surprise removal and standby. When one of these events arrives, the thread hands
 * the card back to the card layer through Release. Close works in the opposite order: it ends the
 * watch, quiets a completely opened card, takes the device away from the controllers and then
 * drops it. Flash and memory operations also depend on the flags the connection was opened with.
 */
#include "cardapi/cards/CardBasePCI.h"

#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/core/Tracer.h"
#include "platform/Device.h"
#include "protocol/CardWordFormat.h"
#include "protocol/TVK310Protocol.h"

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <system_error>

namespace tvb {
namespace {

using namespace tvd;

// The driver interface version of this library: 2 when its pointers are 64 bits wide.
constexpr uint32_t kInterfaceVersion = sizeof(void*) == 8 ? 2 : 1;

// Notification types the watch registers for itself.
constexpr int32_t kEventSurpriseRemoval = 13;
constexpr int32_t kEventStandby = 14;

// Both prefixes take the watch thread's number, so the lines of the thread and of the code that
// ends it can be matched in the log.
constexpr const char* kWatchPrefix = "ThreadId:0X%x [CardBasePCI::WaitForDeleteCardObject]";
constexpr const char* kShutdownPrefix = "ThreadId:0X%x [CardBasePCI::ShutdownDeleteCardObjectThread]";

// The two names may differ: GetNumberCcs, for example, passes GetCountCCs as its logName.
RequestSite Site(const char* operation, const char* logName, const char* description)
{
    return RequestSite{"CardBasePCI", operation, logName, description};
}

tvErrorValue Error(int32_t code)
{
    return tv::MakeError(code);
}

// The firmware-too-old statuses of the initialisation with the firmware each asks for.
const char* InitFirmwareText(uint32_t status)
{
    // A null result tells Init that the status is not about firmware and needs the general failure
    // path.
    switch (status) {
    case TVD_MSG_FIRMWARE_LT_S6V1:
        return "[CardBasePCI::Init] Firmware >= S6V1-F required, please update.";
    case TVD_MSG_FIRMWARE_LT_S6V2:
        return "[CardBasePCI::Init] Firmware >= S6V2-F required, please update.";
    case TVD_MSG_FIRMWARE_LT_S6V3:
        return "[CardBasePCI::Init] Firmware >= S6V3-F required, please update.";
    case TVD_MSG_FIRMWARE_LT_S6V4:
        return "[CardBasePCI::Init] Firmware >= S6V4-F required, please update.";
    default:
        return nullptr;
    }
}

} // namespace

CardBasePCI::CardBasePCI()
{
    onCreateCard();
}

CardBasePCI::CardBasePCI(const CardDescriptor& descriptor) : CardBase(descriptor)
{
    onCreateCard();
}

void CardBasePCI::onCreateCard()
{
    // Never destroyed: cards still open at process exit are closed after the ordinary statics
    // made since the library's load, and their log lines still look up status texts.
    static LoadSysModule* const driverFile = new LoadSysModule;
    // The static is made on the first construction and shared by later cards; the module is kept
    // so that failure lines can look up driver status texts. An event that could not be created is
    // just logged below, and construction goes on.
    DriverModule = driverFile->GetModule();
    if (!ExitEvent.isValid())
        tv::TraceError(Tracer, "[CardBasePCI::onCreateCard] Failed to create event for surprise removal thread exit");
    if (!SurpriseRemovalEvent.isValid())
        tv::TraceError(Tracer, "[CardBasePCI::onCreateCard] Failed to create event for surprise removal");
    if (!StandbyEvent.isValid())
        tv::TraceError(Tracer, "[CardBasePCI::onCreateCard] Failed to create event for standby");
}

CardBasePCI::~CardBasePCI()
{
    tv::TraceDebug(Tracer, "[CardBasePCI::~CardBasePCI] Started.");
    if (Watch.Running())
        tv::TraceDebug(Tracer, "[CardBasePCI::~CardBasePCI] NULL!=m_hThreadDeleteCardObject");
    // The derived part of the object is already gone, so this class's own Close is named. If the
    // card was closed before, it finds neither a running watch nor a device and returns at once.
    CardBasePCI::Close();
}

// Common end of a failed request: adds this card's tracer and driver module to the names and the
// status, and gives back the error code that the operation returns.
tvErrorValue CardBasePCI::Failure(const char* operation, const char* logName, const char* description,
                                  uint32_t status) const
{
    return RequestFailure(Tracer, DriverModule, Site(operation, logName, description), status);
}

// The controllers get a plain pointer and no ownership. Close passes null before it destroys the
// device, so that they are not left with a dangling one.
void CardBasePCI::HandDeviceToControllers(platform::Device* device)
{
    if (FlexRay)
        FlexRay->SetDeviceHandle(device);
    if (CAN)
        CAN->SetDeviceHandle(device);
}

// ---------------------------------------------------------------------------------------------
// Open, Init, Close

tvErrorValue CardBasePCI::Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse)
{
    if (devicePath.empty()) {
        tv::TraceError(Tracer, "[CardBasePCI::Open] Parameter isn't valid");
        return Error(102);
    }
    // The owner id is appended in decimal as a last path element: a device path "card0" and an
    // owner id of 42 give "card0\42".
    const std::string fileName = devicePath + "\\" + std::to_string(OwnerId());
    auto opened = platform::Device::open(fileName);
    if (!opened) {
        // One status is answered with 103 and no log line; the others are logged with the file
        // name and answered with 107.
        const uint32_t status = opened.error().value();
        if (status == TVD_MSG_COMMBUF_INVALID)
            return Error(103);
        LogRequestFailure(Tracer, DriverModule, Site("Open", "Open", "CreateFile failed with"), status,
                          fileName.c_str());
        return Error(107);
    }
    // Held in a local until the access request has gone through. If that request fails, the new
    // device closes on return and DeviceHandle still holds what it held before.
    auto device = std::make_unique<platform::Device>(std::move(*opened));

    // The driver answers in the same record, so accessGranted is valid after this call. It is
    // judged further down, after the card information has been read.
    auto access = OwnedRequest<OpenRecord>();
    if (SendInPlace(device.get(), IOCTL_TVD_OPEN, access).failed) {
        tv::TraceError(Tracer, "[CardBasePCI::Open] Access information not available.");
        return Error(99);
    }
    // The watch of an earlier open registers its events on the device it was started for: it ends
    // before that device is replaced.
    if (Watch.Running()) {
        tv::TraceDebug(Tracer, "[CardBasePCI::Open] DeleteCardObject-Thread still present. Deleting it.");
        ShutdownDeleteCardObjectThread();
    }
    DeviceHandle = std::move(device);
    // Read before the access decision, so a caller gets the card's information even when another
    // application holds the card. If the reading fails, the new device is dropped again.
    if (info != nullptr) {
        if (const tvErrorValue e = GetInfoTarvic(info, DeviceHandle.get()); e != 0) {
            DeviceHandle.reset();
            tv::TraceError(Tracer, "[CardBasePCI::Open] Access denied. No Tarvic information available.");
            return e;
        }
    }
    if (access.accessGranted != 1) {
        tv::TraceError(Tracer, "[CardBasePCI::Open] Access denied. CONNECTION_ALREADY_OPEN");
        // With keepIfInUse the call still fails, with 89, but the device stays open and can answer
        // later requests. No watch is started and the trigger form is not reset on this path.
        // Without the flag the device is dropped and the answer is 110.
        if (keepIfInUse)
            return tv::MakeErrorText(89, "Card is in use by another application.");
        DeviceHandle.reset();
        return Error(110);
    }
    // A new connection may take either trigger form, whatever the previous one used.
    TriggerForm = kTriggerFormNone;
    // Comes last, when DeviceHandle is in place and access is granted, because the watch sends its
    // registrations through that handle.
    StartWatchThread();
    return 0;
}

tvErrorValue CardBasePCI::Init()
{
    auto request = OwnedRequest<InitRequest>();
    // Tells the driver which record layouts this library uses: 2 in a 64-bit build, 1 otherwise.
    request.interfaceVersion = kInterfaceVersion;
    InitReply reply{};
    const RequestResult r =
        SendRequest(DeviceHandle.get(), IOCTL_TVD_INIT, &request, sizeof request, &reply, sizeof reply);
    // The driver has taken this library's interface version, whatever it answered.
    InitRequested.set();
    if (r.ok()) {
        Initialised = 1;
        return 0;
    }
    // The firmware statuses share the code 126; the log line is what tells the required versions
    // apart.
    if (const char* text = InitFirmwareText(r.status)) {
        tv::TraceError(Tracer, "%s", text);
        return Error(126);
    }
    return Failure("Init", "Init", "Cannot initialize device driver and tarvic hardware", r.status);
}

tvErrorValue CardBasePCI::Close()
{
    // Must come first: the watch thread uses DeviceHandle for its registrations, and after this
    // call it has ended. It also runs when there is no device, so no watch outlives Close.
    ShutdownDeleteCardObjectThread();
    if (!DeviceHandle)
        return 0;
    tv::TraceDebug(Tracer, "[CardBasePCI::Close] Close handle to driver.");
    // A connection that was never marked completely opened skips the quieting requests. For the
    // others a failure is logged and closing goes on, so Close returns 0 in any case.
    if (CompletelyOpened) {
        if (CardBasePCI::NotificationPacket(false, 0) != 0)
            tv::TraceError(Tracer, "[CardBasePCI::Close] NotificationPacket failed");
        // Past the trigger-form rule: after Trigger it would refuse and leave the trigger running.
        if (ResetTriggers() != 0)
            tv::TraceError(Tracer, "[CardBasePCI::Close] SetTrigger failed");
    }
    // Before the reset, while the pointer the controllers hold is still valid.
    HandDeviceToControllers(nullptr);
    DeviceHandle.reset();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Removal watch

void CardBasePCI::StartWatchThread()
{
    // The events keep their state from the previous connection, so they are cleared before the
    // thread starts. An ExitEvent left set by the last shutdown would end the new watch at its
    // first wait, and an old InitRequested would let it register before Init.
    InitRequested.reset();
    ExitEvent.reset();
    SurpriseRemovalEvent.reset();
    StandbyEvent.reset();
    // Asked here, not by the watch: a destructor may already be taking the model apart while the
    // watch starts.
    const WatchedEvents watched{IsEventTypeSupported(kEventSurpriseRemoval, true),
                                IsEventTypeSupported(kEventStandby, true)};
    // The thread works on this object through a plain pointer, so the object must outlive it; the
    // join in ShutdownDeleteCardObjectThread sees to that. If the thread can't be started this is
    // logged and Open still succeeds, but removal and standby then go unnoticed.
    if (Watch.Start([this, watched] { WaitForDeleteCardObject(this, watched); }))
        tv::TraceDebug(Tracer, "[CardBasePCI::Open] Created DeleteCardObject Thread with Id 0X%x",
                       CardWatch::Number(Watch.Id()));
    else
        tv::TraceError(Tracer, "[CardBasePCI::Open] Creating DeleteCardObject Thread was unsuccessfully");
}

// Body of the watch thread. It has two waits: the first for Init or exit, the second for removal,
// standby or exit. ExitEvent is in both, so Close can end the thread at either stage.
void CardBasePCI::WaitForDeleteCardObject(CardBasePCI* card, WatchedEvents watched)
{
    // Copied out so that the log lines written after the hand-back has been claimed don't read it
    // from the card.
    tv::Tracer* const tracer = card->Tracer;
    const uint32_t id = CardWatch::Number(std::this_thread::get_id());
    card->WatchThreadId.store(id);
    const std::string prefix = tv::FormatString(kWatchPrefix, id);
    tv::TraceDebug(tracer, "%s Start of Thread.", prefix.c_str());
    // The driver takes registrations in the layout of the interface version that the card's
    // initialisation sets; before it, this library's registration would be refused.
    platform::Event* const start[] = {&card->ExitEvent, &card->InitRequested};
    // Index 0 is ExitEvent and 1 is InitRequested. Exit and a failed wait are treated alike: the
    // thread ends without having registered anything.
    if (const platform::WaitResult started = platform::waitAny(start); !started.signalled() || started.index == 0) {
        tv::TraceDebug(tracer, "%s Exit event received, stopping DeleteCardObject-Thread.", prefix.c_str());
        return;
    }

    // Becomes true as soon as one registration succeeds. If removal is accepted and standby
    // refused, the thread still waits; if both are refused or unsupported, it has nothing to wait
    // for and ends.
    bool useful = false;
    const auto registerEvent = [&](bool supported, int32_t type, platform::Event& event, const char* failure) {
        if (!supported)
            return;
        // The class is named to avoid a virtual call: a destructor may already be taking the
        // derived part apart while this thread runs. The event's descriptor is widened to 64 bits,
        // the width the request carries.
        const tvErrorValue e = card->CardBasePCI::SetEventHandle(0, uint64_t(event.descriptor()), type);
        if (e != 0)
            tv::TraceError(tracer, "%s %s 0x%X", prefix.c_str(), failure, e);
        else
            useful = true;
    };
    registerEvent(watched.surpriseRemoval, kEventSurpriseRemoval, card->SurpriseRemovalEvent,
                  "Failed to set SurpriseRemoval event handle. Errorcode:");
    registerEvent(watched.standby, kEventStandby, card->StandbyEvent, "Failed to set Standby event handle. Errorcode:");
    if (!useful) {
        tv::TraceError(tracer, "%s No useful events, thread aborted.", prefix.c_str());
        // The thread ends by itself here, so it clears its number; a later shutdown then logs 0
        // instead of the number of a finished thread.
        card->WatchThreadId.store(0);
        return;
    }

    tv::TraceDebug(tracer, "%s Waiting.......", prefix.c_str());
    // The order gives the result its meaning: 0 exit, 1 removal, 2 standby, as tested below. An
    // event that was not registered stays in the array, so the indexes don't shift.
    platform::Event* const events[] = {&card->ExitEvent, &card->SurpriseRemovalEvent, &card->StandbyEvent};
    const platform::WaitResult result = platform::waitAny(events);
    tv::TraceDebug(tracer, "%s .......Wait finished.", prefix.c_str());
    // A failed wait says nothing about the card, so it is not handed back; the connection carries
    // on without a watch.
    if (!result.signalled()) {
        tv::TraceError(tracer, "%s WaitForSingleObject returned WAIT_FAILED", prefix.c_str());
        card->WatchThreadId.store(0);
        return;
    }
    if (result.index == 0) {
        tv::TraceDebug(tracer, "%s Exit event received, stopping DeleteCardObject-Thread.", prefix.c_str());
        return;
    }
    // Removal and standby are handled alike from here on; the flag just picks the log text and the
    // release reason.
    const bool removal = result.index == 1;
    // HandBack here and TellToEnd in the shutdown settle which thread acts when an event and a
    // Close meet. It has to be asked before Release is called, or a card that is already being
    // closed could be queued for deletion.
    if (!card->Watch.HandBack())
        return; // Close got there first and ends this thread.
    tv::TraceInfo(tracer, "%s %s", prefix.c_str(),
                  removal ? "SurpriseRemoval event received" : "Standby event received");
    // The hand-back only queues; the card layer deletes the card on its own thread, under the
    // card's lock, so no request on the handle is cut off. Nothing of the card is touched after it.
    if (CardRelease* const release = card->Release)
        release->cleanUpSpecificCommonHelper(card, removal ? kReleaseSurpriseRemoval : kReleaseStandby);
}

// Ends the watch and waits for it. Open calls it before replacing a device and Close before
// dropping one; without a running watch it does nothing.
void CardBasePCI::ShutdownDeleteCardObjectThread()
{
    if (!Watch.Running())
        return;
    const std::string prefix = tv::FormatString(kShutdownPrefix, WatchThreadId.load());
    tv::TraceDebug(Tracer, "%s Started.", prefix.c_str());
    // When the watch can still be told to end, the event wakes it from whichever of its two waits
    // it is in.
    if (Watch.TellToEnd()) {
        tv::TraceDebug(Tracer, "%s Exit.", prefix.c_str());
        ExitEvent.set();
    } else {
        // The watch is handing the card back: it ends by itself without touching the card again.
        tv::TraceDebug(Tracer, "%s DeleteCardObject-Thread still running.", prefix.c_str());
    }
    tv::TraceDebug(Tracer, "%s Close Thread.", prefix.c_str());
    // Joined in both cases. After this the thread no longer uses the card or its device, and that
    // is what allows the caller to destroy them.
    Watch.Join();
    tv::TraceDebug(Tracer, "%s DeleteCardObjectThread close successfully.", prefix.c_str());
    // Cleared after the join, since the thread stores its own number when it starts and could
    // otherwise overwrite the 0.
    WatchThreadId.store(0);
}

// ---------------------------------------------------------------------------------------------
// Card operations

tvErrorValue CardBasePCI::Trigger(bool, const tvTriggerCommand&)
{
    // This class has no command form of the trigger, so nothing is sent. The connection's trigger
    // form isn't claimed either, and SetTrigger stays available.
    return Error(127);
}

tvErrorValue CardBasePCI::SetTrigger(const tvTriggerConfigurationEx& configuration)
{
    // The form is claimed before the configuration is checked. A configuration refused below with
    // 102 therefore still commits the connection to SetTrigger.
    if (!UseTriggerForm(kTriggerFormConfiguration))
        return Error(131);
    const uint8_t type = Descriptor.cardType;
    // For these two card types the condition is refused here, before the driver is asked. It is
    // tested as a bit, so it is found when combined with other conditions too.
    if ((type == kCardTypeVorudar || type == kCardTypeVorudarSE)
        && (configuration.Conditions & kTriggerOutOnTimeStampChanged) != 0)
        return tv::MakeErrorText(102, "Invalid trigger condition: tvTriggerOutOnTimeStampChanged.");
    return SendTrigger(configuration);
}

// Clears the trigger set-up by sending configurations that are zero apart from the line number. It
// goes straight to SendTrigger and so leaves TriggerForm alone.
tvErrorValue CardBasePCI::ResetTriggers()
{
    const uint8_t type = Descriptor.cardType;
    if (type != kCardTypePMC && type != kCardTypePMC2)
        return SendTrigger(tvTriggerConfigurationEx{});
    // A PMC-family card has a configuration per trigger line; its driver refuses one without a line.
    for (const uint32_t line : {1u, 2u}) {
        tvTriggerConfigurationEx configuration{};
        std::memcpy(reinterpret_cast<uint8_t*>(&configuration) + kTriggerLineOffset, &line, sizeof line);
        if (const tvErrorValue e = SendTrigger(configuration); e != 0)
            return e;
    }
    return 0;
}

// Sends a configuration without looking at the trigger form, so the caller has to do that check.
// SetTrigger does; ResetTriggers leaves it out on purpose.
tvErrorValue CardBasePCI::SendTrigger(const tvTriggerConfigurationEx& configuration)
{
    auto request = OwnedRequest<SetTriggerRequest>();
    // The request holds the configuration as raw bytes. If either size changes the build stops
    // here, where the copy would otherwise cut the data short or run past its end.
    static_assert(sizeof request.configuration == sizeof configuration);
    std::memcpy(request.configuration, &configuration, sizeof configuration);
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_SET_TRIGGER, request);
    if (r.ok())
        return 0;
    // Two statuses get an answer of their own: firmware that is too old gives 126 with a text, a
    // refused parameter gives 102. Anything else takes the general failure path.
    if (r.status == TVD_MSG_FIRMWARE_LT_S2V2)
        return tv::MakeErrorText(126, "The software doesn't work correctly with firmware versions < S2V2-F.");
    if (r.status == TVD_MSG_INVALID_PARAMETER) {
        tv::TraceError(Tracer, "[CardBasePCI::SetTrigger] Trigger parameter is invalid.");
        return Error(102);
    }
    return Failure("SetTrigger", "SetTrigger", "couldn't set the trigger configuration", r.status);
}

// From here to ConfigureTarvicTimeStamp the operations answer 127 and send nothing. Output
// parameters are left untouched, so a caller must look at the code before reading them.
tvErrorValue CardBasePCI::SetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool)
{
    return Error(127);
}

tvErrorValue CardBasePCI::SetBusTermination(uint32_t, uint32_t, bool)
{
    return Error(127);
}

tvErrorValue CardBasePCI::GetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool*)
{
    return Error(127);
}

tvErrorValue CardBasePCI::GetBusTermination(uint32_t, uint32_t, bool*)
{
    return Error(127);
}

tvErrorValue CardBasePCI::FWGetImageInfo(uint32_t, tvFWImageInfo*)
{
    return Error(127);
}

tvErrorValue CardBasePCI::FWSelectImage(uint32_t)
{
    return Error(127);
}

tvErrorValue CardBasePCI::ConfigureTarvicTimeStamp(const tvTimeStampConfiguration&)
{
    return Error(127);
}

bool CardBasePCI::IsEventTypeSupported(int32_t, bool)
{
    // With this answer for both removal and standby, the watch registers nothing and ends soon
    // after Init. A card class that wants the watch has to override this and accept types 13 and
    // 14.
    return false;
}

tvErrorValue CardBasePCI::GetCurrentTimeStamp(uint32_t* cardTime, uint64_t* hostCounter)
{
    // Both results are required. They are written together after a successful request, so a
    // failure leaves the caller's values as they were.
    if (cardTime == nullptr || hostCounter == nullptr)
        return Error(102);
    const auto request = OwnedRequest<OwnerOnlyRequest>();
    TimestampReply reply{};
    const RequestResult r =
        SendRequest(DeviceHandle.get(), IOCTL_TVD_GET_TIMESTAMP, &request, sizeof request, &reply, sizeof reply);
    if (r.failed)
        return Failure("GetCurrentTimeStamp", "GetCurrentTimeStamp",
                       "Cannot get current timestamp with performance counter.", r.status);
    *cardTime = reply.cardTimestamp;
    *hostCounter = reply.hostCounter;
    return 0;
}

tvErrorValue CardBasePCI::GetCurrentHighResTimeStamp(uint64_t* cardTime, uint64_t* hostCounter)
{
    if (cardTime == nullptr || hostCounter == nullptr)
        return Error(102);
    const auto request = OwnedRequest<OwnerOnlyRequest>();
    // The same reply record serves both time-stamp requests; this one reads the 64-bit card time,
    // GetCurrentTimeStamp the other field.
    TimestampReply reply{};
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_GET_HIGHRES_TIMESTAMP, &request, sizeof request,
                                        &reply, sizeof reply);
    if (r.ok()) {
        *cardTime = reply.cardTimestamp64;
        *hostCounter = reply.hostCounter;
        return 0;
    }
    // This status is told apart so the caller learns that an update is needed (126), not just that
    // the request failed.
    if (r.status == TVD_MSG_FIRMWARE_LT_S6V2) {
        tv::TraceError(
            Tracer, "[CardBasePCI::GetCurrentHighResTimeStamp] Firmware update required. Needed at least FW S6V2-F.");
        return tv::MakeErrorText(126, "The software doesn't work correctly with firmware versions < S6V2-F.");
    }
    return Failure("GetCurrentHighResTimeStamp", "GetCurrentHighResTimeStamp",
                   "Cannot get current high resolution timestamp with performance counter.", r.status);
}

// Compares the library with the driver and firmware versions that GetInfoTarvic reads from the
// card's own device.
tvErrorValue CardBasePCI::CheckVersion()
{
    tvCardInfo info{};
    CopyVersion(info.LibraryVersion, GetOwnVersion());
    if (const tvErrorValue e = GetInfoTarvic(&info, nullptr); e != 0)
        return e;
    // The driver must agree in the first two parts, the firmware in the first alone. Library 7.2
    // with driver 7.2 and firmware 7.5 matches; driver 7.3 or firmware 6.2 gives 140.
    const bool match = info.LibraryVersion[0] == info.DriverVersion[0]
                    && info.LibraryVersion[1] == info.DriverVersion[1]
                    && info.LibraryVersion[0] == info.FirmwareVersion[0];
    // GetInfoTarvic allocated the controller list for this local record, so it is freed here on a
    // match and a mismatch alike. The early return above needs no such call, because a failed
    // GetInfoTarvic has allocated nothing.
    FreeCcInfoList(info);
    return match ? 0 : Error(140);
}

tvErrorValue CardBasePCI::SetCcIndex(int32_t index)
{
    // Just remembered for GetFRCcIndex: the value is not checked against the number of
    // controllers, and the driver isn't told.
    FRCcIndex = index;
    return 0;
}

tvErrorValue CardBasePCI::GetFRCcIndex(int32_t* index)
{
    // A null pointer is answered with 101 here and in GetNumberCcs, but with 102 in the other
    // getters of this class.
    if (index == nullptr)
        return Error(101);
    *index = FRCcIndex;
    return 0;
}

tvErrorValue CardBasePCI::SetTimer(bool on, uint32_t period)
{
    auto request = OwnedRequest<SwitchWithValueRequest>();
    request.on = on ? 1 : 0;
    // The period is sent even when the timer is switched off.
    request.value = period;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_SET_TIMER, request);
    return r.ok() ? 0 : Failure("SetTimer", "Init", "Cannot initialize timer", r.status);
}

tvErrorValue CardBasePCI::ResetTimestamp()
{
    const auto request = OwnedRequest<OwnerOnlyRequest>();
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_RESET_TIMESTAMP, request);
    return r.ok() ? 0 : Failure("ResetTimestamp", "ResetTimestamp", "Cannot reset timestamp.", r.status);
}

tvErrorValue CardBasePCI::NotificationPacket(bool on, uint32_t period)
{
    tv::TraceDebug(Tracer, "[CardBasePCI::NotificationPacket] Started.");
    // The same on-and-value record as in SetTimer, here with the notification period. Close sends
    // it with false and 0.
    auto request = OwnedRequest<SwitchWithValueRequest>();
    request.on = on ? 1 : 0;
    request.value = period;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_NOTIFICATION_PACKET, request);
    return r.ok() ? 0 : Failure("NotificationPacket", "NotificationPacket", "Couldn't set the configuration", r.status);
}

// Fills info from the driver's reply and builds its controller list, which the caller then owns
// and releases with FreeCcInfoList. On entry CcInfo must be null or a list made the same way,
// because the old list is deleted; an uninitialised record would make that delete wild pointers.
tvErrorValue CardBasePCI::GetInfoTarvic(tvCardInfo* info, platform::Device* device)
{
    if (info == nullptr)
        return Error(102);
    InfoReply reply{};
    const RequestResult r =
        SendRequest(device ? device : DeviceHandle.get(), IOCTL_TVD_GET_INFO, nullptr, 0, &reply, sizeof reply);
    // Whatever the driver's status, the answer is 107, and info has not been changed yet, so an
    // older list in it is still intact.
    if (r.failed) {
        LogRequestFailure(Tracer, DriverModule,
                          Site("GetInfoTarvic", "GetInfoTarvic", "Cannot get Tarvic hw/sw information."), r.status);
        return Error(107);
    }
    info->CardId = reply.cardId;
    info->UserCardId = reply.userCardId;
    info->SerialNumber = reply.serialNumber;
    info->CardType = reply.deviceType;
    std::array<uint32_t, 4> driver{};
    // The driver's version isn't part of the reply; it is read from the driver's file.
    GetFileVersion(driver[0], driver[1], driver[2], driver[3], GetDriverFilePath("TVK31"));
    CopyVersion(info->DriverVersion, driver);
    // With true the first part comes from bits 16-23, so a word of 0x00060203 becomes 6, 2, 0, 3.
    CopyVersion(info->FirmwareVersion, SplitVersion(reply.firmwareVersion, true));
    CopyVersion(info->HardwareVersion, SplitVersion(reply.hardwareVersion, true));
    // Set only when the card has a FlexRay controller and the driver reports exactly 1. A reply
    // with selfSync 1 and no FlexRay controller gives 0.
    const uint8_t selfSync = reply.numFrCc >= 1 && reply.selfSync == 1 ? 1 : 0;
    info->NumFlexRay = info->NumFlexRayCard = info->NumFlexRayOffered = reply.numFrCc;
    info->NumCan = info->NumCanCard = info->NumCanOffered = reply.numCanCc;
    info->SelfSync = info->SelfSyncCard = info->SelfSyncOffered = selfSync;

    // The driver marks a missing CAN controller j at flag byte j; FlexRay controllers get no flag.
    FreeCcInfoList(*info);
    // Points at the place where the next node is to be hooked in: first the list head, then the
    // Next of the last node. This keeps the order of the append calls and needs no special case
    // for an empty list.
    tvCcInfo** link = &info->CcInfo;
    const auto append = [&](uint32_t bus, uint32_t index, uint32_t kind, uint32_t ccWord, uint32_t protocolWord,
                            uint32_t flags) {
        // Made with new and value-initialised: FreeCcInfoList releases nodes with delete, and the
        // last node's Next must be null to end the list.
        auto* node = new tvCcInfo{};
        node->BusType = bus;
        node->Index = index;
        node->Kind = kind;
        CopyVersion(node->CcVersion, SplitVersion(ccWord, true));
        CopyVersion(node->ProtocolVersion, SplitVersion(protocolWord, true));
        node->Flags = flags;
        *link = node;
        link = &node->Next;
    };
    // FlexRay nodes come first, and the index starts again at 0 for each bus. Two FlexRay
    // controllers and one CAN controller give the bus and index pairs 0/0, 0/1 and 1/0.
    for (uint32_t i = 0; i < reply.numFrCc; ++i)
        append(0, i, 2, reply.frCcVersion, reply.frProtocolVersion, 0);
    for (uint32_t j = 0; j < reply.numCanCc; ++j) {
        // Just bit 0 of the flag byte counts, so 0x03 gives 1. A controller beyond the end of the
        // flag array gets 0 instead of a read past it.
        const uint32_t flag = j < sizeof reply.ccFlags ? reply.ccFlags[j] & 1u : 0u;
        append(1, j, 3, reply.canCcVersion, reply.canProtocolVersion, flag);
    }
    return 0;
}

tvErrorValue CardBasePCI::MemoryAccess(const MemoryAccessRecord& access, void*, const void* writeData, void* readBuffer)
{
    // Needs a connection opened with a memory flag; kOpenPlain or kOpenFlash alone gets 99 before
    // any parameter is looked at.
    if ((OpenFlags & (kOpenMemory | kOpenFlashAndMemory)) == 0)
        return Error(99);
    // A width of 3 or above 4 is refused. The check below also limits the direction to 1 (read) or
    // 2 (write) and the area to 0 to 5.
    const bool widthValid = access.width == 0 || access.width == 1 || access.width == 2 || access.width == 4;
    const bool read = access.direction == 1;
    if (!widthValid || (access.direction != 1 && access.direction != 2) || access.area > 5)
        return Error(102);

    MemoryAccessHeader header{};
    header.width = access.width;
    header.direction = access.direction;
    header.area = access.area;
    header.delay = access.addressIncrement;
    header.offset = access.offset;
    header.stride = access.repeatCount;
    header.readBack = access.readBeforeWrite;
    header.length = access.length;
    RequestResult r;
    if (read) {
        // The driver's answer goes straight into the caller's buffer, which must have room for
        // access.length bytes.
        r = SendRequest(DeviceHandle.get(), IOCTL_TVD_MEMORY_ACCESS, &header, sizeof header, readBuffer, access.length);
    } else {
        // Header and data travel as one request, whose length must stay a 32-bit number.
        const uint64_t total = uint64_t(sizeof header) + access.length;
        // The sum is made in 64 bits: with a length of 0xFFFFFFFF a 32-bit sum would wrap to one
        // less than the header size, and the copy below would overrun the block. A write of length
        // 0 is allowed and may come without data.
        if (total > std::numeric_limits<uint32_t>::max() || (access.length != 0 && writeData == nullptr))
            return Error(102);
        char* block = tv::AllocateBlock(size_t(total));
        if (block == nullptr)
            return Error(103);
        std::memcpy(block, &header, sizeof header);
        // Skipped for length 0, where writeData may be null; memcpy must not be given a null
        // pointer even for zero bytes.
        if (access.length != 0)
            std::memcpy(block + sizeof header, writeData, access.length);
        r = SendRequest(DeviceHandle.get(), IOCTL_TVD_MEMORY_ACCESS, block, uint32_t(total), nullptr, 0);
        // Freed before the result is looked at, so success and failure both release it.
        tv::FreeBlock(block);
    }
    return r.ok() ? 0 : Error(107);
}

tvErrorValue CardBasePCI::GetAllMemorySizes(uint32_t* size0, uint32_t* size1, uint32_t* size2, uint32_t* size3,
                                            uint32_t* size4, uint32_t* size5)
{
    MemorySizesReply reply{};
    const RequestResult r =
        SendRequest(DeviceHandle.get(), IOCTL_TVD_GET_MEMORY_SIZES, nullptr, 0, &reply, sizeof reply);
    if (r.failed) {
        LogRequestFailure(Tracer, DriverModule,
                          Site("GetAllMemorySizes", "GetAllMemorySizes", "Could not get memory sizes"), r.status);
        return Error(107);
    }
    uint32_t* const out[] = {size0, size1, size2, size3, size4, size5};
    // A caller may pass null for the sizes it doesn't want. The pointers are in the order of the
    // reply's entries, and nothing is written when the request fails.
    for (size_t i = 0; i < 6; ++i)
        if (out[i] != nullptr)
            *out[i] = uint32_t(reply.size[i]);
    return 0;
}

// Works in two steps: asks how many bytes are waiting, then fetches them into a block of that
// size. A return of 0 with a null list means that there was nothing to read.
tvErrorValue CardBasePCI::Receive(tvPacket** list)
{
    if (list == nullptr)
        return Error(102);
    *list = nullptr;
    const auto levelRequest = OwnedRequest<OwnerOnlyRequest>();
    ReceiveLevelReply level{};
    const RequestResult lr = SendRequest(DeviceHandle.get(), IOCTL_TVD_RECEIVE_LEVEL, &levelRequest,
                                         sizeof levelRequest, &level, sizeof level, true);
    if (lr.failed)
        return Failure("Receive", "Receive", "couldn't read packet size", lr.status);
    if (level.available == 0)
        return 0;

    // The size comes from the level just read, and the same figure limits the second request.
    char* buffer = tv::AllocateBlock(level.available);
    if (buffer == nullptr)
        return Error(103);
    auto request = OwnedRequest<ReceiveRequestV2>();
    // The block's address travels inside the request as well, besides being passed as the reply
    // buffer.
    request.bufferAddress = reinterpret_cast<uintptr_t>(buffer);
    const RequestResult r =
        SendRequest(DeviceHandle.get(), IOCTL_TVD_RECEIVE, &request, sizeof request, buffer, level.available);
    if (r.ok()) {
        // The request can succeed without delivering anything although the level was above 0. The
        // block is freed then and the list stays null, so the caller sees the same as for an empty
        // buffer.
        if (r.bytesReturned == 0) {
            tv::TraceDebug(Tracer, "[CardBasePCI::Receive] -> dwBytesReturned is zero.widx:%d,  ridx:%d, size: %d \n",
                           int(level.writePosition), int(level.readPosition), int(level.available));
            tv::FreeBlock(buffer);
            return 0;
        }
        *list = reinterpret_cast<tvPacket*>(buffer);
        return 0;
    }
    // The block has not been handed out on this path, so it is freed here once for all the
    // failures below; the list is still null.
    tv::FreeBlock(buffer);
    if (r.status == kStatusAccessDenied)
        return Failure("Receive", "Receive", "couldn't read packets", r.status);
    LogRequestFailure(Tracer, DriverModule, Site("Receive", "Receive", "couldn't read packets"), r.status);
    // The driver met a packet or bus it doesn't know. The write and read positions from the level
    // request go into the log and the error text to help find the place.
    if (r.status == TVD_MSG_UNKNOWN_PACKET || r.status == TVD_MSG_UNKNOWN_BUS) {
        tv::TraceError(Tracer,
                       "[CardBasePCI::Receive] Internal error detected -> Unknown packet received: ErrorCode: %d "
                       "w:%d r:%d\n",
                       int(r.status), int(level.writePosition), int(level.readPosition));
        return tv::MakeErrorText(
            99, "Internal error detected: Code: " + std::to_string(r.status) + " -> Unknown packet received "
                    + "widx: " + std::to_string(level.writePosition) + " ridx: " + std::to_string(level.readPosition));
    }
    return tv::MakeErrorText(99, "Unknown error.");
}

// ---------------------------------------------------------------------------------------------
// Flash reconfiguration

bool CardBasePCI::FlashAllowed() const
{
    // Either flag is enough. kOpenFlashAndMemory also passes the check in MemoryAccess, whereas
    // kOpenMemory alone does not allow flash operations.
    return (OpenFlags & (kOpenFlash | kOpenFlashAndMemory)) != 0;
}

tvErrorValue CardBasePCI::FlashFailure(const char* operation, const char* description, uint32_t status) const
{
    return Failure(operation, operation, description, status);
}

tvErrorValue CardBasePCI::ReconfigureStart()
{
    // Tested before anything is sent, here and in the other flash operations: a connection without
    // a flash flag gets 99 and the driver sees no request.
    if (!FlashAllowed())
        return Error(99);
    const auto request = OwnedRequest<ReconfigureRequest>();
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_RECONFIGURE_START, request);
    return r.ok() ? 0 : FlashFailure("ReconfigureStart", "Couldn't start to reconfigure the firmware", r.status);
}

tvErrorValue CardBasePCI::ReconfigureStartV2(uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    auto request = OwnedRequest<ReconfigureSlotRequest>();
    // The difference from ReconfigureStart is the image index sent along; its range is not checked
    // here.
    request.imageIndex = image;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_RECONFIGURE_START_V2, request);
    return r.ok() ? 0 : FlashFailure("ReconfigureStartV2", "Couldn't start to reconfigure the firmware", r.status);
}

tvErrorValue CardBasePCI::ReconfigureStop()
{
    if (!FlashAllowed())
        return Error(99);
    const auto request = OwnedRequest<ReconfigureRequest>();
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_RECONFIGURE_STOP, request);
    return r.ok() ? 0 : FlashFailure("ReconfigureStop", "Couldn't stop the reconfiguration", r.status);
}

// Common part of the three flash reads. The callers build the request; this checks the open flags
// and the output pointer, sends it and copies the answer out. The length must not exceed the 64
// bytes of the local reply; the callers pass the size of a 32-bit value or 64.
tvErrorValue CardBasePCI::ReadFlash(const char* operation, uint32_t code, const void* request, uint32_t requestLength,
                                    void* out, uint32_t length)
{
    if (!FlashAllowed())
        return Error(99);
    if (out == nullptr)
        return Error(102);
    uint8_t reply[64] = {};
    const RequestResult r = SendRequest(DeviceHandle.get(), code, request, requestLength, reply, length, true);
    if (r.ok()) {
        // Copied only after success, so a failed read leaves the caller's memory unchanged.
        std::memcpy(out, reply, length);
        return 0;
    }
    // Asked for the V3 read alone: firmware too old for it is answered with 127, like an operation
    // the card lacks. The same status on another read is an ordinary failure.
    if (code == IOCTL_TVD_RECONFIGURE_READ_V3 && r.status == TVD_MSG_FIRMWARE_LT_S6V2) {
        tv::TraceError(Tracer, "[CardBasePCI::ReconfigureReadV3] Error, function requires at least fw S6V2-F.");
        return Error(127);
    }
    return FlashFailure(operation, "Couldn't read the configuration", r.status);
}

tvErrorValue CardBasePCI::ReconfigureRead(uint32_t address, uint32_t* value)
{
    auto request = OwnedRequest<ReconfigureRequest>();
    request.address = address;
    // sizeof does not evaluate its operand, so a null value is not dereferenced here; ReadFlash
    // refuses it with 102.
    return ReadFlash("ReconfigureRead", IOCTL_TVD_RECONFIGURE_READ, &request, sizeof request, value, sizeof *value);
}

tvErrorValue CardBasePCI::ReconfigureReadV2(uint32_t address, uint32_t* value, uint32_t image)
{
    auto request = OwnedRequest<ReconfigureSlotRequest>();
    request.address = address;
    request.imageIndex = image;
    return ReadFlash("ReconfigureReadV2", IOCTL_TVD_RECONFIGURE_READ_V2, &request, sizeof request, value,
                     sizeof *value);
}

tvErrorValue CardBasePCI::ReconfigureReadV3(uint32_t address, uint8_t* block64, uint32_t image)
{
    auto request = OwnedRequest<ReconfigureSlotRequest>();
    request.address = address;
    request.imageIndex = image;
    // The block must have room for 64 bytes, the full size of ReadFlash's local reply.
    return ReadFlash("ReconfigureReadV3", IOCTL_TVD_RECONFIGURE_READ_V3, &request, sizeof request, block64, 64);
}

tvErrorValue CardBasePCI::ReconfigureWrite(uint32_t address, uint32_t value)
{
    if (!FlashAllowed())
        return Error(99);
    // The same record as in ReconfigureRead, with the value filled in as well.
    auto request = OwnedRequest<ReconfigureRequest>();
    request.address = address;
    request.value = value;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_RECONFIGURE_WRITE, request);
    return r.ok() ? 0 : FlashFailure("ReconfigureWrite", "Couldn't write the configuration", r.status);
}

tvErrorValue CardBasePCI::ReconfigureWriteV2(uint32_t address, const uint8_t* block64, uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    if (block64 == nullptr)
        return Error(102);
    auto request = OwnedRequest<ReconfigureWriteV2Request>();
    request.address = address;
    // The size is taken from the request's data field, and the caller's block must supply that
    // many bytes; there is no length parameter to check it against.
    std::memcpy(request.data, block64, sizeof request.data);
    request.imageIndex = image;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_RECONFIGURE_WRITE_V2, request);
    return r.ok() ? 0 : FlashFailure("ReconfigureWriteV2", "Couldn't write the configuration.", r.status);
}

// ---------------------------------------------------------------------------------------------
// Card settings and state

tvErrorValue CardBasePCI::SetUserDefinedCardId(uint32_t id)
{
    auto request = OwnedRequest<OwnerWordRequest>();
    request.value = id;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_SET_USER_CARD_ID, request);
    return r.ok()
             ? 0
             : Failure("SetUserDefinedCardId", "SetUserDefinedCardId", "Cannot set user defined Card ID.", r.status);
}

tvErrorValue CardBasePCI::GetUserDefinedCardId(uint32_t* id)
{
    if (id == nullptr)
        return Error(102);
    // One record goes out and comes back: its value is read only after success, when the driver
    // has put the id there.
    auto record = OwnedRequest<OwnerWordRequest>();
    const RequestResult r = SendInPlace(DeviceHandle.get(), IOCTL_TVD_GET_USER_CARD_ID, record);
    if (r.failed)
        return Failure("GetUserDefinedCardId", "GetUserDefinedCardId", "Cannot get user defined Card ID.", r.status);
    *id = record.value;
    return 0;
}

tvErrorValue CardBasePCI::GetNumberCcs(uint8_t* counts)
{
    if (counts == nullptr) {
        tv::TraceError(Tracer, "[CardBasePCI::GetNumberCcs] Invalid parameter pCountCCs=0x00000000");
        return Error(101);
    }
    const auto request = OwnedRequest<OwnerOnlyRequest>();
    NumberCcsReply reply{};
    const RequestResult r =
        SendRequest(DeviceHandle.get(), IOCTL_TVD_GET_NUMBER_CCS, &request, sizeof request, &reply, sizeof reply);
    if (r.failed)
        return Failure("GetNumberCcs", "GetCountCCs", "Could not get number of CCs.", r.status);
    // The caller's array must hold five bytes, and the position tells the kind, so this order is
    // part of the interface.
    counts[0] = reply.numFrCc;
    counts[1] = reply.numCanCc;
    counts[2] = reply.numLinCc;
    counts[3] = reply.numMostCc;
    counts[4] = reply.numSelfSyncCc;
    tv::TraceDebug(Tracer,
                   "[CardBasePCI::GetNumberCcs] count CC Tarvic  0x%X     count CC CAN 0x%X     count CC LIN 0x%X     "
                   "count CC MOST 0x%X",
                   reply.numFrCc, reply.numCanCc, reply.numLinCc, reply.numMostCc);
    return 0;
}

tvErrorValue CardBasePCI::SetContinueOnPacketOverflow(bool flag)
{
    auto request = OwnedRequest<FlagRequest>();
    request.flag = flag ? 1 : 0;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW, request);
    if (r.ok())
        return 0;
    // Firmware that is too old is answered with 126 directly, without the failure path's report.
    if (r.status == TVD_MSG_FIRMWARE_LT_S4V0)
        return Error(126);
    return Failure("SetContinueOnPacketOverflow", "SetContinueOnPacketOverflow",
                   "Cannot set ContinueOnPacketOverflow-Flag", r.status);
}

bool CardBasePCI::IsMonitoringStarted(uint32_t kind, uint32_t cc)
{
    auto record = OwnedRequest<MonitoringStartedRecord>();
    record.ccIndex = cc;
    record.ccKind = kind;
    const RequestResult r = SendInPlace(DeviceHandle.get(), IOCTL_TVD_IS_MONITORING_STARTED, record);
    if (r.failed) {
        // A bool has no room for an error code, so the code Failure returns is dropped. To the
        // caller, false means either that monitoring is off or that the state could not be read.
        Failure("IsMonitoringStarted", "IsMonitoringStarted", "Could not get monitoring state.", r.status);
        return false;
    }
    return record.monitoring != 0;
}

tvErrorValue CardBasePCI::SetReceiveBufferLevelNotification(bool on, uint32_t level)
{
    auto request = OwnedRequest<SwitchWithValueRequest>();
    request.on = on ? 1 : 0;
    // The shared on-and-value record again, with the buffer level in the place where SetTimer puts
    // its period.
    request.value = level;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, request);
    return r.ok() ? 0
                  : Failure("SetReceiveBufferLevelNotification", "SetReceiveBufferLevelNotification",
                            "Cannot set receive buffer level notification.", r.status);
}

// Besides outside callers, the watch thread uses this for its own events, with cc 0 and types 13
// and 14. It can therefore run while another thread is in a card operation, and works on a local
// request without changing the card's members.
tvErrorValue CardBasePCI::SetEventHandle(uint32_t cc, uint64_t eventHandle, int32_t type)
{
    auto request = OwnedRequest<EventHandleRequestV2>();
    request.ccIndex = cc;
    request.kind = uint32_t(type);
    request.handle = eventHandle;
    const RequestResult r = SendRequest(DeviceHandle.get(), IOCTL_TVD_SET_EVENT_HANDLE, request);
    return r.ok() ? 0 : Failure("SetEventHandle", "Event", "Cannot initialize the event handle", r.status);
}

} // namespace tvb
