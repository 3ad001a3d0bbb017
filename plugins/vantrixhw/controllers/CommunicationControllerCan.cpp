/*
 * Runs one CAN controller through configuration and measurement. The bit timing lives in the
 * calculator: load puts registers into it, save and monitoringPreStart read them back, and the
 * settings page embeds its widget. Silent mode is held here and handed to the card at monitoring
 * start. Pre-start has to come before start, because it writes the timing and the receive buffer
 * that monitoring then uses. The page is optional throughout, so each access to it checks the
 * guarded pointer first.
 */
#include "plugins/vantrixhw/controllers/CommunicationControllerCan.h"

#include "interfaces/CadenzoIF.h"
#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/controllers/WidgetConfigurationCan.h"

#include <QDomElement>
#include <QtEndian>

#include <cstring>

namespace {

// tvCANCcConfiguration: prescaler, jump width, segment 1 and segment 2 as 16-bit fields, then the
// flag word, whose bit 0 (automatic retransmission) is set.
constexpr size_t kCcPrescaler = 0;
constexpr size_t kCcJumpWidth = 2;
constexpr size_t kCcSegment1 = 4;
constexpr size_t kCcSegment2 = 6;
constexpr size_t kCcFlags = 8;
constexpr uint8_t kCcAutomaticRetransmission = 1u << 0;
static_assert(sizeof(tvCANCcConfiguration) == 36);

// tvCANMsgBufCfg of message buffer 1: type 2 (receive all), then the filter word 15: standard and
// extended identifiers (bits 0-1 = 3), data and remote frames (bits 2-3 = 3).
constexpr size_t kBufferType = 0;
constexpr size_t kBufferFilter = 4;
constexpr uint32_t kReceiveAll = 2;
constexpr uint32_t kReceiveAllFilter = 15;
constexpr uint32_t kReceiveAllBuffer = 1;
static_assert(sizeof(tvCANMsgBufCfg) == 32);

// Copies the bytes instead of casting the pointer, which would break alignment and aliasing rules.
// Size comes from the array passed; both callers size it by the record, so the copy fills the
// record exactly.
template <class Record, size_t Size = sizeof(Record)>
Record FromBytes(const std::array<uint8_t, Size>& bytes)
{
    Record record;
    std::memcpy(&record, bytes.data(), Size);
    return record;
}

// Missing or non-numeric text gives 0, which for "Silent" means off.
int Register(const QDomElement& element, const QString& name)
{
    return element.attribute(name, "").toInt();
}

} // namespace

CommunicationControllerCan::CommunicationControllerCan(int index, Hardware* hardware, QObject* parent)
    : CommunicationControllerBase(hardware, parent, kCan, index)
{
    // Without a factory the calculator stays null. The page then has no timing widget, save and
    // load skip the registers, and pre-start returns before it writes anything to the card.
    if (gCadenzoFactory != nullptr)
        calculator_ = gCadenzoFactory->create(this);
    setSilentMode(false);
}

CommunicationControllerCan::~CommunicationControllerCan() = default;

iCadenzo::CadenzoIF* CommunicationControllerCan::calculator() const
{
    return calculator_;
}

bool CommunicationControllerCan::isSilent() const
{
    return silent_;
}

// Lays the fields out by offset in little-endian order, whatever the host's order: a prescaler of
// 300 (0x012C) becomes 2C 01 at bytes 0 and 1. Bytes that are not set stay zero. The four
// parameters share one type, so the compiler does not notice a swap; the jump width comes second
// here, but last in the saved attributes.
tvCANCcConfiguration CommunicationControllerCan::makeCcConfiguration(uint16_t brp, uint16_t sjw, uint16_t tseg1,
                                                                     uint16_t tseg2)
{
    std::array<uint8_t, sizeof(tvCANCcConfiguration)> bytes{};
    qToLittleEndian<uint16_t>(brp, bytes.data() + kCcPrescaler);
    qToLittleEndian<uint16_t>(sjw, bytes.data() + kCcJumpWidth);
    qToLittleEndian<uint16_t>(tseg1, bytes.data() + kCcSegment1);
    qToLittleEndian<uint16_t>(tseg2, bytes.data() + kCcSegment2);
    bytes[kCcFlags] = kCcAutomaticRetransmission;
    return FromBytes<tvCANCcConfiguration>(bytes);
}

// The record starts 02 00 00 00 0F 00 00 00, and its other 24 bytes are zero.
tvCANMsgBufCfg CommunicationControllerCan::makeReceiveAllBuffer()
{
    std::array<uint8_t, sizeof(tvCANMsgBufCfg)> bytes{};
    qToLittleEndian<uint32_t>(kReceiveAll, bytes.data() + kBufferType);
    qToLittleEndian<uint32_t>(kReceiveAllFilter, bytes.data() + kBufferFilter);
    return FromBytes<tvCANMsgBufCfg>(bytes);
}

void CommunicationControllerCan::setSilentMode(bool enabled)
{
    silent_ = enabled;
    emit signalSilentModeChanged(enabled);
}

// Asks the hardware again whether termination is available, so that an open page follows a change
// of the card.
void CommunicationControllerCan::update()
{
    emit terminationAvailable(isTerminationAvailable());
    emit updated();
}

// --- the settings page --------------------------------------------------------------------------

QWidget* CommunicationControllerCan::createWidget(QWidget* parent)
{
    // A controller has one page at a time: while it exists, later calls return it and ignore the
    // parent given. Once Qt has deleted the page, the guarded pointer is null and the next call
    // builds a new one.
    if (widget_ != nullptr)
        return widget_;
    auto* widget = new WidgetConfigurationCan(parent);
    widget_ = widget;
    // Both ways: the page's check boxes report clicks only, so the setters never echo.
    connect(this, &CommunicationControllerCan::enabledChanged, widget, &WidgetConfigurationCan::setCCEnabled);
    connect(widget, &WidgetConfigurationCan::enabledChanged, this, &CommunicationControllerCan::setEnabled);
    connect(this, &CommunicationControllerCan::terminationEnabled, widget, &WidgetConfigurationCan::setTermination);
    connect(widget, &WidgetConfigurationCan::terminationEnabled, this, &CommunicationControllerCan::setTermination);
    connect(this, &CommunicationControllerCan::terminationAvailable, widget,
            &WidgetConfigurationCan::setTerminationAvailable);
    connect(widget, &WidgetConfigurationCan::signalSilentModeChanged, this, &CommunicationControllerCan::setSilentMode);
    connect(this, &CommunicationControllerCan::signalSilentModeChanged, widget, &WidgetConfigurationCan::setSilentMode);
    widget->setTerminationAvailable(isTerminationAvailable());
    if (calculator_ != nullptr)
        widget->setCalculatorWidget(calculator_->createWidget(widget));
    // The signals carry later changes only, so the present state has to be handed over once by
    // hand.
    widget->setCCEnabled(isEnabled());
    widget->setTermination(termination());
    widget->setSilentMode(silent_);
    return widget;
}

// --- the configuration file ---------------------------------------------------------------------

void CommunicationControllerCan::save(QDomElement& element)
{
    CommunicationControllerBase::save(element);
    // Replaces the attribute the base class has just written under the same name; it does not add
    // a second one.
    element.setAttribute("enabled", isEnabled() ? 1 : 0);
    if (calculator_ == nullptr)
        return;
    // Takes the registers from the calculator at the moment of saving, so edits made in its widget
    // are included without a copy being kept here.
    const TimingRegister timing = calculator_->getConfiguration();
    element.setAttribute("BRP", timing.brp);
    element.setAttribute("TSEG1", timing.tseg1);
    element.setAttribute("TSEG2", timing.tseg2);
    element.setAttribute("SJW", timing.sjw);
    element.setAttribute("Silent", silent_ ? 1 : 0);
}

void CommunicationControllerCan::load(QDomElement& element)
{
    CommunicationControllerBase::load(element);
    if (calculator_ != nullptr) {
        TimingRegister timing;
        timing.brp = uint16_t(Register(element, "BRP"));
        timing.tseg1 = uint16_t(Register(element, "TSEG1"));
        timing.tseg2 = uint16_t(Register(element, "TSEG2"));
        timing.sjw = uint16_t(Register(element, "SJW"));
        // Out of range, the calculator keeps what it had.
        calculator_->setConfig(timing);
    }
    setSilentMode(Register(element, "Silent") != 0);
    emit updated();
}

// --- measurement --------------------------------------------------------------------------------

void CommunicationControllerCan::monitoringPreStart()
{
    // Set before the checks below, so the page of a disabled controller is locked during a
    // measurement as well.
    setMeasuring(true);
    if (widget_ != nullptr)
        widget_->setEnabled(false);
    if (!isEnabled() || calculator_ == nullptr || hardware() == nullptr)
        return;
    const tvHandle handle = hardware()->getHandle();
    const TimingRegister timing = calculator_->getConfiguration();
    // Timing first, then message buffer 1, then the termination through the base class; monitoring
    // itself begins in monitoringStart.
    gMantlet->tvbCANSetCcConfiguration(handle, uint32_t(index()),
                                       makeCcConfiguration(timing.brp, timing.sjw, timing.tseg1, timing.tseg2));
    gMantlet->tvbCANSetMessageBuffer(handle, uint32_t(index()), kReceiveAllBuffer, makeReceiveAllBuffer(), true);
    CommunicationControllerBase::monitoringPreStart();
}

void CommunicationControllerCan::monitoringStart(bool)
{
    // The flag follows the stage of the measurement, not the card's answer: it is also set for a
    // disabled controller and stays set when the start below fails.
    setMonitoring(true);
    if (!isEnabled() || gMantlet == nullptr || hardware() == nullptr)
        return;
    // The card counts controllers from 0, while the message below gives the user's number: index 0
    // is reported as CAN 1.
    const tvErrorValue result =
        gMantlet->tvbCANMonitoringStart(hardware()->getHandle(), uint32_t(index()), true, silent_ ? 1 : 0);
    if (result != 0)
        emit logMessage(logSource(),
                        QString("monitoring start failed CAN %1: %2")
                            .arg(QString::number(number()), gMantlet->getErrorText(result)),
                        3);
}

void CommunicationControllerCan::monitoringPostStop()
{
    // Undoes both steps that pre-start takes before its early return, so it needs no check for an
    // enabled controller. The page may have been deleted during the measurement, hence the test
    // below.
    setMeasuring(false);
    if (widget_ != nullptr)
        widget_->setEnabled(true);
}
