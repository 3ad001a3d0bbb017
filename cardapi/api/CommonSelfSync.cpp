// The self-synchronisation message buffer operations. They always act on FlexRay controller 0,
// whose manager keeps the card's (at most two) self-synchronisation buffers.

#include "cardapi/api/Common.h"

#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/controllers/MessageBufferManager.h"
#include "cardapi/controllers/MsgBufCfg.h"

#include <cstdio>

namespace tvb {

namespace {

// The self-synchronisation buffers live with this controller.
constexpr uint32_t kSelfSyncController = 0;

} // namespace

// Adds, changes, reads back, resets and transmits through the self-synchronisation buffers of one
// FlexRay controller. A call by handle runs inside RunFrame, which supplies the card, and the
// feature check then guards the pointers that the operation uses. The manager's list is the state
// they share: a changing call edits the list first, and ConfigureAllMessageBuffersSelfSync then
// sends both slots from it to the card. Add, read, reset and reinitialise are refused with 108
// while the controller monitors, an update leaves that decision to the manager, and transmit makes
// no such test.
tvErrorValue Common::checkIsSelfSyncAvailable(CardBase* card)
{
    // This has to come first, since the steps below dereference the card. A null card gives 101, a
    // card without the feature 143.
    if (card == nullptr) {
        tv::TraceError(Tracer, "[Common::checkIsSelfSyncAvailable] pCard is NULL.");
        return tv::MakeError(101);
    }
    // The feature comes with FlexRay controller 0; a card that claims it without one cannot serve it.
    CCFlexRay* flexRay = card->GetFlexRayController();
    // The order counts: the manager is asked for only once flexRay is known not to be null. After
    // a result of 0 the callers dereference both pointers without testing them again.
    if (card->GetDescriptor().selfSync == 0 || flexRay == nullptr
        || flexRay->GetMessageBufferManager(kSelfSyncController) == nullptr) {
        tv::TraceError(Tracer, "[Common::checkIsSelfSyncAvailable] SelfSync Feature isn't available.");
        return tv::MakeError(143);
    }
    return 0;
}

// Sends what the manager's list holds at this moment, so a caller must finish its change to the
// list first. It doesn't look at the monitoring state; that is left to the callers.
tvErrorValue Common::ConfigureAllMessageBuffersSelfSync(CardBase* card)
{
    // Without this check, the controller and manager pointers dereferenced next could be null.
    if (tvErrorValue result = checkIsSelfSyncAvailable(card); result != 0)
        return result;
    CCFlexRay& flexRay = *card->GetFlexRayController();
    const SelfSyncBufferList& list = flexRay.GetMessageBufferManager(kSelfSyncController)->GetSelfSyncBufferList();
    // Both slots, also an empty one: the card then drops what it sent there.
    for (uint32_t number = 0; number < SelfSyncBufferList::kSlots; ++number) {
        // The first failure ends the loop: if slot 0 is refused, slot 1 isn't sent and the caller
        // gets the error of slot 0.
        if (tvErrorValue result = flexRay.SetCcMessageBufferSelfSync(list.GetAt(number)); result != 0) {
            tv::TraceError(Tracer,
                           "[Common::ConfigureAllMessageBuffersSelfSync] Failed to set message buffer (Num=%d) (0x%8X)",
                           int(number), result);
            return result;
        }
    }
    return 0;
}

namespace {

// The frame, the firmware check and the feature check, then op(CCFlexRay&, MessageBufferManager&)
// on controller 0.
template <class Operation>
tvErrorValue SelfSyncFrame(Common& common, const char* method, tvHandle handle, Operation&& op)
{
    return common.RunFrame(method, handle, Common::Firmware::Required, [&](CardBase& card, CommonHelper&) {
        // The check needs the card that the frame found for the handle, so it can run only inside
        // the frame.
        if (tvErrorValue result = common.checkIsSelfSyncAvailable(&card); result != 0)
            return result;
        CCFlexRay& flexRay = *card.GetFlexRayController();
        // The operation receives references, so its body needs no null tests. The card goes along
        // because the operations that write hand it on to ConfigureAllMessageBuffersSelfSync;
        // reading and transmitting ignore it.
        return op(card, flexRay, *flexRay.GetMessageBufferManager(kSelfSyncController));
    });
}

} // namespace

// Adds one configuration to the manager's list, reports the new id through bufferId and then
// writes both slots to the card. Until the manager has accepted the configuration, *bufferId stays
// 0.
tvErrorValue Common::ConfigureMessageBufferSelfSync(tvHandle handle, uint32_t* bufferId, const tvMsgBufCfg& cfg)
{
    const char* method = "ConfigureMessageBufferSelfSync";
    // Tested before the frame because the id is cleared right after it; a null pointer thus gives
    // 101 whatever the handle is.
    if (bufferId == nullptr) {
        LogMethod(method, "Parameter pnBufferId (0x%.8X) isn't valid.", 0u);
        return tv::MakeError(101);
    }
    *bufferId = 0;
    return SelfSyncFrame(*this, method, handle, [&](CardBase& card, CCFlexRay& flexRay, MessageBufferManager& manager) {
        // Refused before the list is touched, so list and card still agree after a 108.
        if (flexRay.IsMonitoringStarted(kSelfSyncController)) {
            LogMethod(method, "During Monitoring message buffer configuration isn't allowed.");
            return tv::MakeError(108);
        }
        uint32_t added = 0;
        // The id arrives in a local variable first, so a refused configuration leaves the caller's
        // 0 in place.
        if (tvErrorValue result = manager.SelfSyncAdd(cfg, added); result != 0) {
            LogMethod(method, "Failed to add message buffer configuration (0x%X).", result);
            return result;
        }
        *bufferId = added;
        // The id is already handed out at this point. If this write fails, the caller gets the
        // error together with the id of the entry just added, and nothing here takes that entry
        // off the list again.
        return ConfigureAllMessageBuffersSelfSync(&card);
    });
}

// Replaces the configuration behind an id already in the list, then writes both slots again,
// although only one entry has changed.
tvErrorValue Common::ReconfigureMessageBufferSelfSync(tvHandle handle, uint32_t bufferId, const tvMsgBufCfg& cfg)
{
    const char* method = "ReconfigureMessageBufferSelfSync";
    // 0 is what ConfigureMessageBufferSelfSync leaves in *bufferId when nothing was added, so it
    // is turned away before the handle is even looked at.
    if (bufferId == 0) {
        LogMethod(method, "Parameter nBufferId (0x%.8X) isn't valid.", bufferId);
        return tv::MakeError(102);
    }
    return SelfSyncFrame(*this, method, handle, [&](CardBase& card, CCFlexRay& flexRay, MessageBufferManager& manager) {
        // The id is tested ahead of the monitoring state, so an unknown id gives 102 even while
        // the controller monitors. GetCcMessageBufferSelfSync tests in the opposite order and
        // gives 108 in that case.
        if (!manager.GetSelfSyncBufferList().Contains(bufferId)) {
            LogMethod(method, "Buffer id isn't valid nBufferId=%d", int(bufferId));
            return tv::MakeError(102);
        }
        // The manager refuses any change while the controller monitors; nothing is written then.
        if (tvErrorValue result =
                manager.SelfSyncUpdate(bufferId, cfg, flexRay.IsMonitoringStarted(kSelfSyncController));
            result != 0) {
            LogMethod(method, "Could not update buffer (Id=%d)", int(bufferId));
            return result;
        }
        return ConfigureAllMessageBuffersSelfSync(&card);
    });
}

// Uses the list only to decide whether the id exists; the configuration itself is fetched through
// the controller object.
tvErrorValue Common::GetCcMessageBufferSelfSync(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    const char* method = "GetCcMessageBufferSelfSync";
    if (cfg == nullptr) {
        LogMethod(method, "Parameter pCfg (0x%.8X) isn't valid.", 0u);
        return tv::MakeError(101);
    }
    return SelfSyncFrame(*this, method, handle, [&](CardBase&, CCFlexRay& flexRay, MessageBufferManager& manager) {
        if (flexRay.IsMonitoringStarted(kSelfSyncController)) {
            LogMethod(method, "During Monitoring message buffer reset isn't allowed.");
            return tv::MakeError(108);
        }
        if (!manager.GetSelfSyncBufferList().Contains(bufferId)) {
            LogMethod(method, "Buffer id isn't valid nBufferId=%d", int(bufferId));
            return tv::MakeError(102);
        }
        *cfg = tvMsgBufCfg{};
        // *cfg is cleared only after both tests have passed, so a call refused with 108 or 102
        // leaves the caller's structure as it was.
        return flexRay.GetCcMessageBufferSelfSync(bufferId, cfg);
    });
}

// Uses RunFrame directly instead of SelfSyncFrame, because the overload for a card makes the
// feature check itself.
tvErrorValue Common::ResetCcMessageBufferSelfSync(tvHandle handle)
{
    return RunFrame("ResetCcMessageBufferSelfSync", handle, Firmware::Required,
                    [&](CardBase& card, CommonHelper&) { return ResetCcMessageBufferSelfSync(card); });
}

// The form for a caller that already holds the card. It makes each check itself and doesn't rely
// on a frame around it.
tvErrorValue Common::ResetCcMessageBufferSelfSync(CardBase& card)
{
    const char* method = "ResetCcMessageBufferSelfSync";
    // A caller that comes here with a card hasn't necessarily passed the firmware check that the
    // handle form requests from RunFrame.
    if (!card.IsInitialised()) {
        LogMethod(method, "Firmware update required.");
        return tv::MakeErrorText(126, kFirmwareText);
    }
    if (tvErrorValue result = checkIsSelfSyncAvailable(&card); result != 0)
        return result;
    CCFlexRay& flexRay = *card.GetFlexRayController();
    // This must stand before InitItem; otherwise a refused reset would already have changed the
    // manager's state.
    if (flexRay.IsMonitoringStarted(kSelfSyncController)) {
        LogMethod(method, "During Monitoring message buffer reset isn't allowed.");
        return tv::MakeError(108);
    }
    // The manager is reset before the write, since the write sends whatever the list then holds.
    // In the other order the card would receive the old configurations once more.
    flexRay.GetMessageBufferManager(kSelfSyncController)->InitItem();
    return ConfigureAllMessageBuffersSelfSync(&card);
}

// Sends the stored list to the card again without changing it, so ids handed out earlier keep
// their meaning.
tvErrorValue Common::ReinitializeCcMessageBufferSelfSync(tvHandle handle)
{
    const char* method = "ReinitializeCcMessageBufferSelfSync";
    return SelfSyncFrame(*this, method, handle, [&](CardBase& card, CCFlexRay& flexRay, MessageBufferManager&) {
        if (flexRay.IsMonitoringStarted(kSelfSyncController)) {
            LogMethod(method, "During Monitoring message buffer configuration isn't allowed.");
            return tv::MakeError(108);
        }
        return ConfigureAllMessageBuffersSelfSync(&card);
    });
}

// Transmits through a buffer only if the stored configuration is of transmit type and its payload
// length equals the given one.
tvErrorValue Common::TransmitSelfSync(tvHandle handle, uint32_t bufferId, const uint16_t* payload, uint8_t length)
{
    const char* method = "TransmitSelfSync";
    // A null payload is accepted with length 0; that length must still match the configured one
    // further down.
    if (payload == nullptr && length != 0) {
        LogMethod(method, "Null Parameter -> payload=0x%.8X payloadLength=0x%.8X.", 0u, uint32_t(length));
        return tv::MakeError(101);
    }
    return SelfSyncFrame(*this, method, handle, [&](CardBase&, CCFlexRay& flexRay, MessageBufferManager& manager) {
        // An unknown id comes back as an item for which IsNone holds, so no separate Contains test
        // is needed.
        const MessageBufferManagerItem item = manager.GetSelfSyncBufferList().Get(bufferId);
        if (item.IsNone()) {
            LogMethod(method, "Buffer id isn't valid nBufferId=%d", int(bufferId));
            return tv::MakeError(102);
        }
        char text[1024];
        // Both mismatches fill text and fall through to the shared error exit; only the last
        // branch transmits. With a configured length of 16 and a given length of 8, the text names
        // 16 and 8 and the result is 119. As length has 8 bits, a configured length above 255
        // can't match.
        if (item.Config.Type != tvMsgBufTx)
            std::snprintf(text, sizeof text, "Invalid message buffer settings: Buffer isn't a transmit buffer");
        else if (const uint32_t configured = GetMsgBufPayloadLength(item.Config); configured != length)
            std::snprintf(text, sizeof text,
                          "Invalid message buffer settings: Mismatch between configured payload length (%d) and "
                          "payload to transmit(%d)",
                          int(configured), int(length));
        else
            return flexRay.TransmitSelfSync(item, payload, length);
        // The text is passed as an argument of "%s", so it is never read as a format string
        // itself.
        LogMethod(method, "%s", text);
        return tv::MakeErrorText(119, text);
    });
}

} // namespace tvb
