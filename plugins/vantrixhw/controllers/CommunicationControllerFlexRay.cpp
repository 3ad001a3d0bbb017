/*
 * Runs one FlexRay controller from a CHI file, a bit rate, a monitoring mode and the coldstart and
 * wakeup wishes. Choosing a file sends its text to the card and reads the configuration back,
 * which yields the static slot count and payload length used by getPayloadLength and the hardware
 * object. Pre-start sends the file again and derives the effective mode and flags, which
 * monitoringStart passes on; the user's own settings stay untouched by that. The setters push
 * changes straight to the page when one exists.
 */
#include "plugins/vantrixhw/controllers/CommunicationControllerFlexRay.h"

#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"
#include "plugins/vantrixhw/controllers/WidgetConfigurationFlexRay.h"
#include "protocol/ERayRegisters.h"

#include <QDomElement>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// The largest payload of a dynamic frame, in 16-bit words.
constexpr quint16 kDynamicPayloadWords = 127;

// PRTC1 bits 15-14 select the bit rate; the register is written whole.
uint32_t Prtc1ForRate(int rate)
{
    // In the bit pair, 0x8000 stands for 2 and 0x4000 for 1. A number that names neither rate,
    // such as one from a configuration file, falls to the default and leaves the pair at 0.
    switch (rate) {
    case tvFRBaudRate2M5:
        return 0x8000;
    case tvFRBaudRate5M:
        return 0x4000;
    default:
        return 0;
    }
}

// The E-Ray holds at most 128 message buffers: the card refuses every id beyond its layout long
// before this, which only keeps the walk finite whatever the card answers.
constexpr uint32_t kLastMessageBufferId = 128;

// The transmit part of a FlexRay message buffer record: the flag word at byte 12 (bit 28
// TxAcknowledgeEnable), the transmission mode at 16 and the word after it (bit 0
// TxAcknowledgeShowNullFrames).
constexpr size_t kTxFlagWordOffset = 12;
constexpr uint32_t kTxAcknowledgeEnable = 1u << 28;
constexpr size_t kTxAcknowledgeWordOffset = 20;
constexpr uint32_t kTxAcknowledgeShowNullFrames = 1u << 0;
static_assert(sizeof(tvMsgBufCfg) == 32);

// Sets bits in the 32-bit word at a byte offset and leaves its other bits alone: with bit 28,
// 0x00000001 becomes 0x10000001. The word is copied out and back because the offset need not match
// a member of the record. The offset plus 4 must stay within the record's 32 bytes.
void SetBits(tvMsgBufCfg& record, size_t offset, uint32_t bits)
{
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&record) + offset, sizeof word);
    word |= bits;
    std::memcpy(reinterpret_cast<char*>(&record) + offset, &word, sizeof word);
}

bool Flag(const QDomElement& element, const QString& name)
{
    return element.attribute(name, "").toInt() != 0;
}

} // namespace

CommunicationControllerFlexRay::CommunicationControllerFlexRay(int index, Hardware* hardware, QObject* parent)
    : CommunicationControllerBase(hardware, parent, kFlexRay, index)
{
    dynamicPayloadLength_ = kDynamicPayloadWords;
    // With no path yet, this resets the counts and reports 0 static slots to the hardware object.
    // That object must therefore already be able to take setStaticSlots and isTerminationAvailable
    // when its controllers are constructed.
    update();
}

CommunicationControllerFlexRay::~CommunicationControllerFlexRay() = default;

// --- settings -----------------------------------------------------------------------------------

quint16 CommunicationControllerFlexRay::getStaticSlotCount() const
{
    return staticSlotCount_;
}

quint16 CommunicationControllerFlexRay::getStaticPayloadLength() const
{
    return staticPayloadLength_;
}

quint16 CommunicationControllerFlexRay::getDynamicPayloadLength() const
{
    return dynamicPayloadLength_;
}

quint16 CommunicationControllerFlexRay::getPayloadLength(unsigned frameId) const
{
    // Static slots come first in the numbering: with 62 of them, frame 62 has the static length
    // and frame 63 the dynamic one. While no configuration has been read back the count is 0, so
    // frames from 1 on get the dynamic length of 127 words.
    return frameId <= staticSlotCount_ ? staticPayloadLength_ : dynamicPayloadLength_;
}

QString CommunicationControllerFlexRay::chiPath() const
{
    return chiPath_;
}

int CommunicationControllerFlexRay::mode() const
{
    return mode_;
}

int CommunicationControllerFlexRay::baudRate() const
{
    return baudRate_;
}

bool CommunicationControllerFlexRay::wakeup() const
{
    return wakeup_;
}

bool CommunicationControllerFlexRay::coldstart() const
{
    return coldstart_;
}

QString CommunicationControllerFlexRay::errorString() const
{
    // Holds the reason of the last failed file read; readChiFile and setCHI both clear it before
    // they start.
    return errorString_;
}

void CommunicationControllerFlexRay::setMode(tvMonitoringModes mode)
{
    // Ends the round trip when the page reports back a value it was just given; the setters below
    // do the same.
    if (int(mode) == mode_)
        return;
    // staticSlotCount_ itself is kept, so leaving asynchronous mode hands the known count to the
    // hardware object again without reading the card.
    mode_ = int(mode);
    // Asynchronous mode has no static segment for the transmit buffers to respect.
    if (hardware() != nullptr)
        hardware()->setStaticSlots(index(), mode_ == tvMonitoringAsynchronousDebug ? 0 : staticSlotCount_);
    if (widget_ != nullptr)
        widget_->setMode(mode_);
}

void CommunicationControllerFlexRay::setBaudRate(tvFRBaudRate rate)
{
    if (int(rate) == baudRate_)
        return;
    baudRate_ = int(rate);
    if (widget_ != nullptr)
        widget_->setBaudRate(baudRate_);
}

void CommunicationControllerFlexRay::setWakeup(bool state)
{
    if (state == wakeup_)
        return;
    wakeup_ = state;
    if (widget_ != nullptr)
        widget_->setWakeup(state);
}

void CommunicationControllerFlexRay::setColdstart(bool state)
{
    if (state == coldstart_)
        return;
    coldstart_ = state;
    if (widget_ != nullptr)
        widget_->setColdstart(state);
}

// Returns the file's text, or an empty array with the reason in errorString_. The checks run from
// cheap to costly, and the file is opened only once it is known to be a regular one of acceptable
// size.
QByteArray CommunicationControllerFlexRay::readChiFile()
{
    // The path comes from a configuration file: a device or a pipe there must neither block the
    // GUI thread nor fill the memory.
    errorString_.clear();
    const QFileInfo info(chiPath_);
    if (chiPath_.isEmpty()) {
        errorString_ = "no CHI file chosen";
    } else if (!info.isFile()) {
        errorString_ = QString("CHI file '%1' is not a regular file").arg(chiPath_);
    } else if (info.size() > kMaxChiFileBytes) {
        errorString_ = QString("CHI file '%1' is larger than %2 bytes").arg(chiPath_).arg(kMaxChiFileBytes);
    } else {
        QFile file(chiPath_);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            errorString_ = QString("CHI file '%1' cannot be read: %2").arg(chiPath_, file.errorString());
        } else {
            // One byte more than allowed is requested, so a file that grew after the size check is
            // noticed: exactly the limit passes, one byte over is refused.
            QByteArray text = file.read(kMaxChiFileBytes + 1);
            if (text.size() <= kMaxChiFileBytes)
                return text;
            errorString_ = QString("CHI file '%1' is larger than %2 bytes").arg(chiPath_).arg(kMaxChiFileBytes);
        }
    }
    // Success has returned above, so each failing branch ends here and is logged once.
    qCWarning(lcVantrixHw).noquote() << errorString_;
    return {};
}

// Appends the read error in parentheses, as in "... Invalid CHI-file? (CHI file 'a.chi' is not a
// regular file)". An empty path leaves the line as it is, since no file was chosen.
QString CommunicationControllerFlexRay::withReason(const QString& line) const
{
    // Why a chosen file was not read at all, where that is the cause; the card's refusal of a
    // text it read has no reason to add.
    if (errorString_.isEmpty() || chiPath_.isEmpty())
        return line;
    return QString("%1 (%2)").arg(line, errorString_);
}

// Stores the path, sends the file to the card and takes the slot counts from what the card
// reports. An unchanged path is not skipped, because update relies on the repeated call to read
// the file anew.
void CommunicationControllerFlexRay::setCHI(QString path)
{
    if (widget_ != nullptr)
        widget_->setCHIText(path);
    chiPath_ = path;
    // The counts are reset before the card is asked, so a failure further down cannot leave those
    // of the previous file in place.
    staticSlotCount_ = 0;
    staticPayloadLength_ = 0;
    dynamicPayloadLength_ = kDynamicPayloadWords;
    errorString_.clear();
    if (hardware() == nullptr)
        return;
    if (path.isEmpty()) {
        hardware()->setStaticSlots(index(), 0);
        return;
    }
    tvFRCcConfiguration configuration{};
    const tvErrorValue readBack = hardware()->queryCard([&](tvHandle handle) {
        // An unreadable file gives an empty array, whose constData() still points to a terminated
        // string, so the call below gets a valid pointer. The array must live until that call
        // returns.
        const QByteArray text = readChiFile();
        if (gMantlet->tvbFRSetCcConfigurationChi(handle, uint32_t(index()), text.constData()) != 0)
            emit logMessage(logSource(), withReason("Chi configuration failed! Invalid CHI-file?"), 3);
        // Read back even when the text was refused: the result of this call, not of the one above,
        // decides whether the counts are taken over.
        return gMantlet->tvbFRGetCcConfiguration(handle, uint32_t(index()), &configuration);
    });
    // A card that does not open, or no read-back: the counts stay as they were reset.
    if (readBack != 0)
        return;
    dynamicPayloadLength_ = kDynamicPayloadWords;
    staticSlotCount_ = quint16(configuration.gNumberOfStaticSlots);
    staticPayloadLength_ = quint16(configuration.gPayloadLengthStatic);
    hardware()->setStaticSlots(index(), staticSlotCount_);
}

void CommunicationControllerFlexRay::update()
{
    // Reads the file and accesses the card again, so an update costs more than a repaint of the
    // page.
    setCHI(chiPath_);
    emit terminationAvailable(isTerminationAvailable());
    emit updated();
}

// --- the settings page --------------------------------------------------------------------------

QWidget* CommunicationControllerFlexRay::createWidget(QWidget* parent)
{
    // An existing page is returned whatever parent is given; after its deletion the guarded
    // pointer is null and a new one is built.
    if (widget_ != nullptr)
        return widget_;
    auto* widget = new WidgetConfigurationFlexRay(parent);
    widget_ = widget;
    // The page shows the settings before it is wired, so showing them sends nothing back.
    widget->setCHIText(chiPath_);
    widget->setBaudRate(baudRate_);
    widget->setMode(mode_);
    widget->setColdstart(coldstart_);
    widget->setWakeup(wakeup_);
    widget->setTermination(termination());
    widget->setTerminationAvailable(isTerminationAvailable());
    connect(widget, &WidgetConfigurationFlexRay::newMonitoringMode, this, &CommunicationControllerFlexRay::setMode);
    connect(widget, &WidgetConfigurationFlexRay::newColdstart, this, &CommunicationControllerFlexRay::setColdstart);
    connect(widget, &WidgetConfigurationFlexRay::newBaudRate, this, &CommunicationControllerFlexRay::setBaudRate);
    connect(widget, &WidgetConfigurationFlexRay::terminationEnabled, this,
            &CommunicationControllerFlexRay::setTermination);
    connect(widget, &WidgetConfigurationFlexRay::newWakeup, this, &CommunicationControllerFlexRay::setWakeup);
    connect(widget, &WidgetConfigurationFlexRay::newCHI, this, &CommunicationControllerFlexRay::setCHI);
    // Termination is kept by the base class, which knows no page, so its changes arrive by signal.
    // Mode, bit rate, coldstart, wakeup and path are pushed by the setters of this class instead.
    connect(this, &CommunicationControllerFlexRay::terminationEnabled, widget,
            &WidgetConfigurationFlexRay::setTermination);
    connect(this, &CommunicationControllerFlexRay::terminationAvailable, widget,
            &WidgetConfigurationFlexRay::setTerminationAvailable);
    return widget;
}

// --- the configuration file ---------------------------------------------------------------------

void CommunicationControllerFlexRay::save(QDomElement& element)
{
    CommunicationControllerBase::save(element);
    element.setAttribute("enabled", isEnabled() ? 1 : 0);
    element.setAttribute("chi", chiPath_);
    // Bit rate and mode are stored as the numbers of their enumerators, so renumbering those would
    // change the meaning of saved files.
    element.setAttribute("baudrate", baudRate_);
    element.setAttribute("mode", mode_);
    element.setAttribute("coldstart", coldstart_ ? 1 : 0);
    element.setAttribute("wakeup", wakeup_ ? 1 : 0);
}

void CommunicationControllerFlexRay::load(QDomElement& element)
{
    CommunicationControllerBase::load(element);
    // The file goes before the mode, so that a change in setMode passes on the slot count just
    // read.
    setCHI(element.attribute("chi", ""));
    setBaudRate(tvFRBaudRate(element.attribute("baudrate", "").toInt()));
    setMode(tvMonitoringModes(element.attribute("mode", "").toInt()));
    setColdstart(Flag(element, "coldstart"));
    setWakeup(Flag(element, "wakeup"));
    update();
}

// --- measurement --------------------------------------------------------------------------------

void CommunicationControllerFlexRay::monitoringPreStart()
{
    // Marks the measurement and locks the page before the early return, so this holds for disabled
    // controllers too; monitoringPostStop reverses both.
    setMeasuring(true);
    if (widget_ != nullptr)
        widget_->setEnabled(false);
    if (!isEnabled() || hardware() == nullptr)
        return;
    // Working copies for this measurement. The code below may weaken them, while the settings that
    // the page shows and save writes remain as the user chose them.
    effectiveMode_ = mode_;
    effectiveColdstart_ = coldstart_;
    effectiveWakeup_ = wakeup_;
    const tvHandle handle = hardware()->getHandle();
    const auto cc = uint32_t(index());

    // This controller's transmit buffers acknowledge every transmission, null frames included.
    for (uint32_t id = 1; id <= kLastMessageBufferId; ++id) {
        // Ids are tried upwards from 1, and the first one the card refuses ends the walk. A fresh
        // zeroed record each time keeps data of the previous buffer out.
        tvMsgBufCfg buffer{};
        if (gMantlet->tvbFRGetMessageBuffer(handle, cc, id, &buffer) != 0)
            break;
        if (buffer.Type != tvMsgBufTx)
            continue;
        SetBits(buffer, kTxFlagWordOffset, kTxAcknowledgeEnable);
        SetBits(buffer, kTxAcknowledgeWordOffset, kTxAcknowledgeShowNullFrames);
        // Writes back the record as it was read plus the two bits, so the buffer's other settings
        // survive.
        gMantlet->tvbFRReconfigureMessageBuffer(handle, cc, id, buffer);
    }

    if (mode_ == tvMonitoringAsynchronousDebug) {
        // Asynchronous mode uses no CHI file. The bit rate is therefore written directly to the
        // register, and coldstart and wakeup are off whatever the user chose.
        effectiveColdstart_ = effectiveWakeup_ = false;
        gMantlet->tvbFRSetCcRegister(handle, cc, BoschERay::PRTC1, Prtc1ForRate(baudRate_));
    } else {
        // Read again here and not kept from setCHI, so edits to the file since then take effect.
        const QByteArray text = readChiFile();
        if (gMantlet->tvbFRSetCcConfigurationChi(handle, cc, text.constData()) != 0) {
            // A refused configuration does not stop the measurement. With a synchronous mode and
            // coldstart chosen, monitoringStart then passes asynchronous mode and false for both
            // flags, while mode() still returns the user's choice.
            effectiveMode_ = tvMonitoringAsynchronousDebug;
            effectiveColdstart_ = effectiveWakeup_ = false;
            emit logMessage(
                logSource(),
                withReason("chi configuration failed! SyncMode not possible. Invalid CHI-file? Running in AsyncMode"),
                2);
        } else if (mode_ == tvMonitoringAsynchronousAndSynchronous) {
            // The configuration was accepted and the combined mode stays, but the controller
            // starts without coldstart or wakeup.
            effectiveColdstart_ = effectiveWakeup_ = false;
        }
    }
    // Reached from both branches, so the termination is also switched after a fall back to
    // asynchronous mode.
    CommunicationControllerBase::monitoringPreStart();
}

void CommunicationControllerFlexRay::monitoringStart(bool)
{
    setMonitoring(true);
    if (!isEnabled() || hardware() == nullptr)
        return;
    // Uses the effective values, so monitoringPreStart must have run for this measurement;
    // otherwise they would be those of an earlier one.
    const tvErrorValue result =
        gMantlet->tvbFRMonitoringStart(hardware()->getHandle(), uint32_t(index()), tvMonitoringModes(effectiveMode_),
                                       true, true, effectiveColdstart_, effectiveWakeup_);
    if (result != 0)
        emit logMessage(logSource(),
                        QString("monitoring start failed FlexRay %1: %2")
                            .arg(QString::number(number()), gMantlet->getErrorText(result)),
                        3);
}

void CommunicationControllerFlexRay::monitoringPostStop()
{
    // The effective values are left alone; the next pre-start of an enabled controller sets them
    // anew.
    setMeasuring(false);
    if (widget_ != nullptr)
        widget_->setEnabled(true);
}
