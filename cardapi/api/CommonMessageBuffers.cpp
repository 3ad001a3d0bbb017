// The FlexRay message buffer operations: adding, rewriting, reading and resetting buffers, the
// layout written from a controller's manager, and transmission.
//
// The manager holds the wanted buffers; the controller's message RAM follows it after every whole
// layout write. During monitoring only a reconfiguration reaches the controller, one buffer at a
// time, and the manager takes its old entry back when the controller refuses the new one.

#include "cardapi/api/Common.h"

#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/controllers/MessageBufferManager.h"

#include <string>

namespace tvb {

namespace {

constexpr uint32_t kBusFlexRay = 0;
constexpr uint32_t kBusCan = 1;
// The highest value that fits in three bits, which is the part of the mode the manager reads.
constexpr int32_t kMaxMsgBufCfgMode = 7;

// The steps of a message buffer method on a card already found: the firmware check, the controller
// check, then op(controller, manager). A card or index without a controller object or manager
// does not offer the operation.
template <class Operation>
tvErrorValue OnFlexRay(Common& common, const char* method, CardBase& card, uint32_t cc, Operation&& op)
{
    // The firmware is tested here, so the entry points that lead to this helper can open their
    // frame with NotRequired. The order is firmware, then bus and index, then the manager, and the
    // first failure is the one answered.
    if (!card.IsInitialised()) {
        common.LogMethod(method, "Firmware update required.");
        return tv::MakeErrorText(126, kFirmwareText);
    }
    if (tvErrorValue result = common.checkCard(&card, kBusFlexRay, cc); result != 0)
        return result;
    CCFlexRay* flexRay = card.GetFlexRayController();
    // The controller pointer is tested before it is asked for a manager, so a card without a
    // controller and an index without a manager both end in the 127 answer, and op can take plain
    // references.
    MessageBufferManager* manager = flexRay != nullptr ? flexRay->GetMessageBufferManager(cc) : nullptr;
    if (manager == nullptr)
        return tv::MakeError(127);
    return op(*flexRay, *manager);
}

// A detailed 119 answer, logged with its text.
tvErrorValue InvalidSettings(Common& common, const char* method, const std::string& text)
{
    // The text goes through "%s" and is not used as the format itself, so a percent sign in it
    // cannot be read as a conversion.
    common.LogMethod(method, "%s", text.c_str());
    return tv::MakeErrorText(119, text);
}

} // namespace

// --- Adding a buffer ---------------------------------------------------------------------------

namespace {

tvErrorValue NullBufferIdPointer(Common& common)
{
    common.LogMethod("FRConfigureMessageBuffer", "Parameter pnBufferId (0x%.8X) isn't valid.", 0u);
    return tv::MakeError(101);
}

} // namespace

tvErrorValue Common::FRConfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t* bufferId, const tvMsgBufCfg& cfg)
{
    // A null output is refused before the handle is looked up. The classic form makes the same
    // test inside its frame, so there a bad handle is reported first.
    if (bufferId == nullptr)
        return NullBufferIdPointer(*this);
    return RunFrame("FRConfigureMessageBuffer", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        return ConfigureMessageBufferInner(card, cc, bufferId, cfg);
    });
}

tvErrorValue Common::ConfigureMessageBuffer(tvHandle handle, uint32_t* bufferId, const tvMsgBufCfg& cfg)
{
    // The settings are copied before the frame starts, so a later change to the caller's structure
    // does not reach the buffer. The FR form works on the caller's structure directly.
    const tvMsgBufCfg copy = cfg;
    return RunClassicFrame("ConfigureMessageBuffer", handle, [&](CardBase& card, uint32_t cc) {
        if (bufferId == nullptr)
            return NullBufferIdPointer(*this);
        return ConfigureMessageBufferInner(card, cc, bufferId, copy);
    });
}

tvErrorValue Common::ConfigureMessageBufferInner(CardBase& card, uint32_t cc, uint32_t* bufferId,
                                                 const tvMsgBufCfg& cfg)
{
    constexpr const char* method = "FRConfigureMessageBuffer";
    return OnFlexRay(*this, method, card, cc, [&](CCFlexRay& flexRay, MessageBufferManager& manager) {
        *bufferId = 0;
        // The id was set to 0 just before, so a caller refused during monitoring reads 0, which
        // the reconfigure methods treat as no buffer. Errors from the earlier card checks leave
        // the caller's id untouched.
        if (flexRay.IsMonitoringStarted(cc)) {
            LogMethod(method, "During Monitoring message buffer configuration isn't allowed.");
            return tv::MakeError(108);
        }
        // Add writes the new id straight into the caller's variable, and the configuration mode in
        // force at this moment decides how it treats the settings. If the layout write that
        // follows fails, the id is not taken back, matching the entry that stays in the manager.
        if (tvErrorValue result = manager.Add(cfg, *bufferId, flexRay.GetMsgBufCfgMode()); result != 0) {
            LogMethod(method, "Failed to add message buffer configuration (0x%X).", result);
            return result;
        }
        // A failed write keeps the new buffer in the manager; the next whole write brings the
        // controller to it.
        return ConfigureAllMessageBuffers(cc, card);
    });
}

// --- Changing a buffer -------------------------------------------------------------------------

namespace {

tvErrorValue BufferIdZero(Common& common)
{
    common.LogMethod("FRReconfigureMessageBuffer", "Parameter bufferId (0x%.8X) isn't valid.", 0u);
    return tv::MakeError(102);
}

} // namespace

tvErrorValue Common::FRReconfigureMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, const tvMsgBufCfg& cfg)
{
    // Id 0 stands for no buffer and is refused before the handle lookup. Other unknown ids are
    // found later, when the manager is asked.
    if (bufferId == 0)
        return BufferIdZero(*this);
    return RunFrame("FRReconfigureMessageBuffer", handle, Firmware::NotRequired, [&](CardBase& card, CommonHelper&) {
        return ReconfigureMessageBufferInner(card, cc, bufferId, cfg);
    });
}

tvErrorValue Common::ReconfigureMessageBuffer(tvHandle handle, uint32_t bufferId, const tvMsgBufCfg& cfg)
{
    const tvMsgBufCfg copy = cfg;
    return RunClassicFrame("ReconfigureMessageBuffer", handle, [&](CardBase& card, uint32_t cc) {
        if (bufferId == 0)
            return BufferIdZero(*this);
        return ReconfigureMessageBufferInner(card, cc, bufferId, copy);
    });
}

tvErrorValue Common::ReconfigureMessageBufferInner(CardBase& card, uint32_t cc, uint32_t bufferId,
                                                   const tvMsgBufCfg& cfg)
{
    constexpr const char* method = "FRReconfigureMessageBuffer";
    return OnFlexRay(*this, method, card, cc, [&](CCFlexRay& flexRay, MessageBufferManager& manager) {
        if (!manager.Contains(bufferId)) {
            LogMethod(method, "Buffer id isn't valid nBufferId=%d", int(bufferId));
            return tv::MakeError(102);
        }
        const bool monitoring = flexRay.IsMonitoringStarted(cc);
        // A copy, taken before Update changes the entry. A reference would show the new settings
        // by the time RestoreItem needs the old ones.
        const MessageBufferManagerItem saved = manager.GetItem(bufferId);
        // Update is told whether monitoring runs, because stricter checks apply then. If it
        // refuses, the controller has not been touched and the method ends here.
        if (tvErrorValue result = manager.Update(bufferId, cfg, monitoring, flexRay.GetMsgBufCfgMode()); result != 0) {
            LogMethod(method, "Could not update buffer (Id=%d)", int(bufferId));
            return result;
        }
        // Without monitoring, the whole layout is written again, since changed settings can alter
        // the buffer counts. A failure on this path does not bring the saved entry back; the
        // manager keeps the new settings for the next whole write.
        if (!monitoring)
            return ConfigureAllMessageBuffers(cc, card);
        // The item is fetched again so that the controller gets the settings as Update stored
        // them, not the copy saved before.
        const tvErrorValue written = flexRay.SetCcMessageBuffer(cc, manager.GetItem(bufferId));
        // The controller kept the old buffer: so does the manager. Going back through Update would
        // run its monitoring checks against the refused configuration, which may refuse the old
        // one and leave the two apart.
        if (written != 0)
            manager.RestoreItem(saved);
        return written;
    });
}

// --- Reading a buffer --------------------------------------------------------------------------

namespace {

tvErrorValue NullCfgPointer(Common& common)
{
    common.LogMethod("FRGetMessageBuffer", "Parameter pCfg (0x%.8X) isn't valid.", 0u);
    return tv::MakeError(101);
}

} // namespace

tvErrorValue Common::FRGetMessageBuffer(tvHandle handle, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    if (cfg == nullptr)
        return NullCfgPointer(*this);
    return RunFrame("FRGetMessageBuffer", handle, Firmware::NotRequired,
                    [&](CardBase& card, CommonHelper&) { return GetMessageBufferInner(card, cc, bufferId, cfg); });
}

tvErrorValue Common::GetCcMessageBuffer(tvHandle handle, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    return RunClassicFrame("GetCcMessageBuffer", handle, [&](CardBase& card, uint32_t cc) {
        if (cfg == nullptr)
            return NullCfgPointer(*this);
        return GetMessageBufferInner(card, cc, bufferId, cfg);
    });
}

tvErrorValue Common::GetMessageBufferInner(CardBase& card, uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg)
{
    constexpr const char* method = "FRGetMessageBuffer";
    return OnFlexRay(*this, method, card, cc, [&](CCFlexRay& flexRay, MessageBufferManager& manager) {
        // The order protects the output: monitoring and an unknown id are refused before the
        // caller's structure is cleared, so it keeps its content in both cases. After that it
        // starts from default values, and a failed read does not leave old settings in it.
        if (flexRay.IsMonitoringStarted(cc)) {
            LogMethod(method, "During Monitoring message buffer reset isn't allowed.");
            return tv::MakeError(108);
        }
        if (!manager.Contains(bufferId)) {
            LogMethod(method, "Buffer id isn't valid bufferId=%d", int(bufferId));
            return tv::MakeError(102);
        }
        *cfg = tvMsgBufCfg{};
        // What the controller holds, not what the manager wants.
        return flexRay.GetCcMessageBuffer(cc, bufferId, cfg);
    });
}

// --- Resetting and re-writing all buffers -------------------------------------------------------

tvErrorValue Common::FRResetMessageBuffers(tvHandle handle, uint32_t cc)
{
    return RunFrame("FRResetMessageBuffers", handle, Firmware::NotRequired,
                    [&](CardBase& card, CommonHelper&) { return ResetMessageBuffersInner(card, cc); });
}

tvErrorValue Common::ResetCcMessageBuffer(tvHandle handle)
{
    return RunClassicFrame("ResetCcMessageBuffer", handle,
                           [&](CardBase& card, uint32_t cc) { return ResetMessageBuffersInner(card, cc); });
}

tvErrorValue Common::ResetMessageBuffersInner(CardBase& card, uint32_t cc)
{
    constexpr const char* method = "FRResetMessageBuffers";
    return OnFlexRay(*this, method, card, cc, [&](CCFlexRay& flexRay, MessageBufferManager& manager) {
        // This has to come before ResetToDefault. Otherwise the manager would drop its buffers
        // while the controller goes on running with them.
        if (flexRay.IsMonitoringStarted(cc)) {
            LogMethod(method, "During Monitoring message buffer reset isn't allowed.");
            return tv::MakeError(108);
        }
        // The manager changes first and the controller follows. If the write fails, the manager
        // already holds the default layout, and a later whole write brings the controller to it.
        manager.ResetToDefault();
        return ConfigureAllMessageBuffers(cc, card);
    });
}

tvErrorValue Common::ReinitializeCcMessageBuffer(tvHandle handle, uint32_t busType, uint32_t cc)
{
    constexpr const char* method = "ReinitializeCcMessageBuffer";
    // Unlike a reset, this keeps the manager's buffers and writes them to the controller again,
    // for example after an earlier layout write failed halfway. The frame itself checks the
    // firmware here, so an outdated card is refused before the bus type is judged.
    return RunFrame(method, handle, Firmware::Required, [&](CardBase& card, CommonHelper&) -> tvErrorValue {
        // CAN buffers are set one by one and have no layout to write again.
        if (busType == kBusCan)
            return tv::MakeError(106);
        if (busType != kBusFlexRay) {
            LogMethod(method, "BusType isn't valid BusType=0x%.8X", busType);
            return tv::MakeError(102);
        }
        return OnFlexRay(*this, method, card, cc, [&](CCFlexRay& flexRay, MessageBufferManager&) {
            if (flexRay.IsMonitoringStarted(cc)) {
                LogMethod(method, "During Monitoring message buffer re-initialize isn't allowed.");
                return tv::MakeError(108);
            }
            return ConfigureAllMessageBuffers(cc, card);
        });
    });
}

// Monitoring is not tested here, so a caller has to rule it out first. The steps are the
// sync/startup reset, the layout, then the single buffers. The first failure ends the method
// without undoing earlier steps.
tvErrorValue Common::ConfigureAllMessageBuffers(uint32_t cc, CardBase& card)
{
    CCFlexRay* flexRay = card.GetFlexRayController();
    if (flexRay == nullptr)
        return tv::MakeError(127);
    if (tvErrorValue result = flexRay->ResetMsgBufSyncStartup(cc); result != 0) {
        LogMethod("ConfigureAllMessageBuffers", "Failed to reset sync/startup (0x%8X)", result);
        return result;
    }
    MessageBufferManager* manager = flexRay->GetMessageBufferManager(cc);
    // An index without a manager has no buffers to write, so this counts as success once the
    // sync/startup reset is done. Callers that come through OnFlexRay have already been refused
    // with 127 in that case.
    if (manager == nullptr)
        return 0;
    uint32_t fifo = 0;
    uint32_t staticCount = 0;
    uint32_t dynamicCount = 0;
    // The three counts come from the same manager as the items written below, so the layout and
    // the buffers describe one set.
    manager->GetUsage(fifo, staticCount, dynamicCount);
    if (tvErrorValue result = flexRay->WriteMsgBufLayout(cc, fifo, staticCount, dynamicCount); result != 0) {
        LogMethod("ConfigureAllMessageBuffers", "Failed to write buffer layout (0x%8X)", result);
        return result;
    }
    for (uint32_t id : manager->GetAllItems()) {
        const MessageBufferManagerItem item = manager->GetItem(id);
        // Entries without a buffer are skipped and do not count as errors.
        if (item.IsNone())
            continue;
        // With ids 1, 2 and 3 and a failure on 2, buffer 1 is already in the controller and 3 is
        // not written. Calling again starts from the first step, so no position has to be
        // remembered.
        if (tvErrorValue result = flexRay->SetCcMessageBuffer(cc, item); result != 0) {
            LogMethod("ConfigureAllMessageBuffers", "Failed to set message buffer (Id=%d) (0x%8X)", int(id), result);
            return result;
        }
    }
    return 0;
}

// --- Configuration mode ------------------------------------------------------------------------

tvErrorValue Common::FRSetMsgBufCfgMode(tvHandle handle, int32_t mode)
{
    constexpr const char* method = "FRSetMsgBufCfgMode";
    // Signed: a negative mode passes, and the manager reads its low three bits.
    if (mode > kMaxMsgBufCfgMode) {
        LogMethod(method, "Parameter mode (0x%.8X) isn't valid.", uint32_t(mode));
        return tv::MakeError(102);
    }
    return RunControllerFrame(method, handle, kBusFlexRay, 0, [&](CardBase& card, CommonHelper&) {
        CCFlexRay* flexRay = card.GetFlexRayController();
        if (flexRay == nullptr)
            return tv::MakeError(127);
        // The mode is set on the controller object without an index, so it is not specific to the
        // index 0 used for the frame's check. Existing buffers are not written again; the mode
        // takes effect when buffers are added or updated later.
        flexRay->SetMsgBufCfgMode(uint32_t(mode));
        return tvErrorValue(0);
    });
}

// --- Transmission ------------------------------------------------------------------------------

tvErrorValue Common::FRTransmit(tvHandle handle, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                                uint8_t length)
{
    // A null payload is allowed when the length is 0. The null test comes before the handle lookup
    // here, and inside the frame in the classic form.
    if (length != 0 && payload == nullptr) {
        LogMethod("FRTransmit", "Null Parameter -> pPayload=0x%.8X payloadLength=0x%.8X.", 0u, uint32_t(length));
        return tv::MakeError(101);
    }
    return RunFrame("FRTransmit", handle, Firmware::NotRequired,
                    [&](CardBase& card, CommonHelper&) { return TransmitInner(card, cc, bufferId, payload, length); });
}

tvErrorValue Common::Transmit(tvHandle handle, uint32_t bufferId, const uint16_t* payload, uint8_t length)
{
    return RunClassicFrame("Transmit", handle, [&](CardBase& card, uint32_t cc) {
        if (length != 0 && payload == nullptr) {
            LogMethod("FRTransmit", "Null Parameter -> pPayload=0x%.8X payloadLength=0x%.8X.", 0u, uint32_t(length));
            return tv::MakeError(101);
        }
        return TransmitInner(card, cc, bufferId, payload, length);
    });
}

tvErrorValue Common::TransmitInner(CardBase& card, uint32_t cc, uint32_t bufferId, const uint16_t* payload,
                                   uint8_t length)
{
    constexpr const char* method = "FRTransmit";
    // Monitoring is not asked: sending while it runs is the normal case.
    return OnFlexRay(*this, method, card, cc, [&](CCFlexRay& flexRay, MessageBufferManager& manager) {
        // No separate Contains test is made: an id without a buffer is recognised by the empty
        // item that comes back, and answers 102.
        const MessageBufferManagerItem item = manager.GetItem(bufferId);
        if (item.IsNone()) {
            LogMethod(method, "Buffer id isn't valid bufferId=%d", int(bufferId));
            return tv::MakeError(102);
        }
        if (!IsMsgBufTx(item.Config))
            return InvalidSettings(*this, method, "Invalid message buffer settings: Buffer isn't a transmit buffer");
        // The lengths must be equal; a shorter payload is not padded and a longer one is not cut.
        // With 16 configured and 8 given, the call answers 119, and its text names both numbers.
        if (const uint32_t configured = GetMsgBufPayloadLength(item.Config); configured != length)
            return InvalidSettings(*this, method,
                                   tv::FormatString("Invalid message buffer settings: Mismatch between configured "
                                                    "payload length (%d) and payload to transmit(%d)",
                                                    int(configured), int(length)));
        return flexRay.Transmit(cc, item, payload, length);
    });
}

} // namespace tvb
