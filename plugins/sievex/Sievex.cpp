/*
 * Decides for each trace record whether it is shown, reading the fields straight from the record's
 * bytes. accept() first checks that monitoring runs, then asks passes() for the verdict by packet
 * type, and with startUpOnly set counts accepted records until the limit stops the filter. The
 * counter doubles as the running state, with -1 for stopped, so nothing is accepted before
 * monitoringStart(). Replacing the settings leaves the counter alone.
 */
#include "plugins/sievex/Sievex.h"

#include "packet/RecordBytes.h"
#include "packet/TarvicPacket.h"
#include "plugins/sievex/FilterDialog.h"
#include "plugins/sievex/FilterSection.h"

#include <QDomNode>

namespace {

using namespace packetrecord;

// The frame test shared by received frames and transmit acknowledges, whose frame-id words lie at
// the same offset.
static_assert(TxAck::Header == FlexRay::Header);
// The caller supplies what differs between the two kinds of frame: the direction flag, the valid
// bit and the offset of the channel word.
bool FramePasses(const FilterSettings& s, bool direction, bool valid, const uint8_t* record, std::size_t channelOffset)
{
    const bool carriesData = record[FlexRay::Header + 1] & kNullFrameIndicator;
    if (!s.showFlexRay || !direction || !(valid ? s.showValid : s.showInValid)
        || !(carriesData ? s.showData : s.showNULL))
        return false;
    // One common bit is enough: under mask 1 a frame on both channels passes (3 & 1 = 1), one on
    // channel B does not (2 & 1 = 0). Channel 0 fails under every mask.
    if ((Load<uint32_t>(record, channelOffset) & uint32_t(s.ChannelFilter)) == 0)
        return false;
    if (s.IDFilterDisabled)
        return true;
    const int frameId = Load<uint16_t>(record, FlexRay::Header) & kFrameIdMask;
    // The comparison serves both kinds of filter: listed passes when FilterType is true, unlisted
    // when it is false. An empty list thus hides every frame that gets here, or none.
    return s.FrIdList.contains(frameId) == s.FilterType;
}

// The map's keys are int, so a number above INT32_MAX is turned away before the conversion could
// make it negative.
bool ControllerEnabled(const FilterSettings& s, uint32_t controller)
{
    // Looked up, never entered: a controller without an entry is disabled.
    return controller <= uint32_t(INT32_MAX) && s.CanCcFilter.value(int(controller), false);
}

bool CanFramePasses(const FilterSettings& s, const uint8_t* record)
{
    const uint8_t flags = record[Can::Flags];
    const uint32_t identifier = Load<uint32_t>(record, Can::Identifier);
    // Each bit selects which of two settings counts: a remote frame is judged by m_ShowCanRemote,
    // and m_ShowCanData has no say in it.
    if (!s.showCAN || !ControllerEnabled(s, Load<uint32_t>(record, Can::Controller))
        || !(flags & Can::Transmitted ? s.m_showCANTX : s.m_showCANRX)
        || !(flags & Can::Remote ? s.m_ShowCanRemote : s.m_ShowCanData)
        || !(identifier & Can::Extended ? s.m_ShowCanExtended : s.m_ShowCanStandard))
        return false;
    if (!s.m_IdFilterCanEnable)
        return true;
    // The mask removes the Extended bit, so a standard and an extended frame with identifier 0x123
    // match the same entry.
    return s.CanIdSet.contains(identifier & Can::IdentifierMask) == s.m_IdFilterCanType;
}

} // namespace

Sievex::Sievex(QObject* parent) : iSievex::SievexIF(parent) {}

void Sievex::showDialog(QWidget* parent)
{
    FilterDialog dialog(parent);
    dialog.setSettings(settings_);
    // The old rules stay in force while the dialog is open, and a cancelled dialog leaves them
    // unchanged.
    if (dialog.exec() == QDialog::Accepted)
        settings_ = dialog.getSettings();
}

void Sievex::save(QDomNode& node)
{
    FilterSection::save(settings_, node);
}

void Sievex::load(const QDomNode& node)
{
    settings_ = FilterSection::load(node);
}

bool Sievex::accept(TarvicPacket* packet)
{
    if (counter_ == -1)
        return false;
    // The record is a standard-layout block of bytes; its fields are read at their offsets.
    if (!passes(settings_, reinterpret_cast<const uint8_t*>(packet)))
        return false;
    if (settings_.startUpOnly) {
        // With counter_ at 9999 the test is 10000 > 10000, so the record is accepted as the last
        // one. At 10000 the next passing record makes it 10001, and that record is rejected and
        // triggers the pause.
        if (counter_ + 1 > FilterSettings::kStartUpPackets) {
            // Set before the signal, because directly connected slots run inside the emit: they
            // find the filter already stopped, and a restart from there is not overwritten.
            counter_ = -1;
            emit pause(true);
            return false;
        }
        ++counter_;
    }
    return true;
}

bool Sievex::passes(const FilterSettings& s, const uint8_t* record)
{
    switch (Load<uint32_t>(record, kType)) {
    case tvPacketTypeInfo:
        return s.showFlexRay && s.showInfo;
    case tvPacketTypeFlexRay:
        return FramePasses(s, s.showRX, Load<uint32_t>(record, FlexRay::Status) & FlexRay::ValidFrame, record,
                           FlexRay::Channel);
    case tvPacketTypeError:
        // The card's own overflow is always shown: packets were lost.
        return Load<uint32_t>(record, Error::Type) == Error::Overflow || (s.showFlexRay && s.showError);
    case tvPacketTypeStatus:
        return s.showFlexRay && s.showState;
    case tvPacketTypeTriggerLegacy:
        return false;
    case tvPacketTypeTxAcknowledge:
        return FramePasses(s, s.showTX, record[TxAck::LengthValid] & TxAck::ValidFrame, record, TxAck::Channel);
    case tvPacketTypeNMVector:
        return s.showFlexRay && s.showNM;
    case tvPacketTypeNotification:
        return s.showFlexRay && s.showNotification;
    case tvPacketTypeTrigger:
        return s.showTrigger;
    case tvPacketTypeCAN:
        return CanFramePasses(s, record);
    case tvPacketTypeCANError:
        return s.showCAN && s.showCANERROR && ControllerEnabled(s, Load<uint32_t>(record, CanError::Controller));
    default:
        // A record built from no packet, and types this filter does not know.
        return true;
    }
}

void Sievex::monitoringStart()
{
    // A start while already running restarts the count as well.
    counter_ = 0;
}

void Sievex::monitoringStop()
{
    counter_ = -1;
}

bool Sievex::takesEveryRecord() const
{
    const FilterSettings rules = normalized(settings_);
    const bool everyKind = rules.showFlexRay && rules.showCAN && rules.showTX && rules.showRX && rules.showInfo
                           && rules.showState && rules.showError && rules.showNotification && rules.showNM
                           && rules.showTrigger && rules.m_showCANTX && rules.m_showCANRX && rules.showCANERROR
                           && rules.m_ShowCanData && rules.m_ShowCanRemote && rules.m_ShowCanStandard
                           && rules.m_ShowCanExtended;
    const bool everyFrame = rules.ChannelFilter == 3 && rules.showNULL && rules.showData && rules.showValid
                            && rules.showInValid && rules.IDFilterDisabled;
    // An enabled CAN id filter settles the answer as false, whatever its list holds; the loop can
    // only clear the value, never set it.
    bool everyController = !rules.m_IdFilterCanEnable;
    for (int controller = 0; controller < FilterSettings::kCanControllers; ++controller)
        everyController = everyController && rules.CanCcFilter.value(controller, false);
    return everyKind && everyFrame && everyController;
}
