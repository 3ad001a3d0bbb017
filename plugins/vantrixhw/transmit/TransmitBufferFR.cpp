/*
 * Sends a FlexRay frame through a message buffer that activate configures on the card. A nonzero
 * messageBufferId marks that buffer as configured: without one, changes only update the stored
 * values and transmit does nothing; with one, accepted changes of id and length and all changes of
 * flags through setFlags go into the kept record and on to the card by reconfigure. Since activate
 * rebuilds the record from the stored values, edits made between runs need not touch it. The
 * payload is kept apart from the record and goes to the card with each transmission.
 */
#include "plugins/vantrixhw/transmit/TransmitBufferFR.h"

#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"

#include <QDomElement>

#include <algorithm>

namespace {

static_assert(sizeof(tvMsgBufCfg) == 32, "the card API's FlexRay message buffer record");

// The transmit part of tvMsgBufCfg: Params[0] the frame word, Params[1] the transmission mode,
// Params[2] the acknowledge word.
struct Field {
    uint32_t mask;
    int shift;
};
constexpr Field kFrameId{0x7FF, 0};
constexpr Field kPayloadLength{0x7F, 11};
constexpr Field kPayloadLengthMax{0x7F, 18};
constexpr Field kPayloadPreamble{1, 25};
constexpr Field kSyncFrame{1, 26};
constexpr Field kStartupFrame{1, 27};
constexpr Field kTxAcknowledge{1, 28};
constexpr uint32_t kShowNullFrames = 1u << 0;
constexpr uint32_t kShowPayload = 1u << 1;
constexpr int kFrameWord = 0;
constexpr int kModeWord = 1;
constexpr int kAcknowledgeWord = 2;

// The buffer's flag bits.
constexpr quint32 kSync = 1u << 0;
constexpr quint32 kStartup = 1u << 1;
constexpr quint32 kPreamble = 1u << 2;
constexpr quint32 kContinuous = 1u << 3;

// Clears the field's bits and puts the value there: length 4 with mask 0x7F and shift 11 gives
// 0x2000, within bits 11 to 17. A value wider than the field is cut, so identifier 2049 would
// become 1.
uint32_t WithField(uint32_t word, Field field, uint32_t value)
{
    return (word & ~(field.mask << field.shift)) | ((value & field.mask) << field.shift);
}

uint32_t Bit(quint32 flags, quint32 bit)
{
    return (flags & bit) != 0 ? 1 : 0;
}

// The flag bits in the frame word and the transmission mode.
void ApplyFlags(tvMsgBufCfg& record, quint32 flags)
{
    uint32_t& word = record.Params[kFrameWord];
    word = WithField(word, kSyncFrame, Bit(flags, kSync));
    word = WithField(word, kStartupFrame, Bit(flags, kStartup));
    word = WithField(word, kPayloadPreamble, Bit(flags, kPreamble));
    record.Params[kModeWord] = (flags & kContinuous) != 0 ? tvMsgBufTxContinous : tvMsgBufTxSingleShot;
}

} // namespace

TransmitBufferFR::TransmitBufferFR(TransmitBufferList* owner, QObject* parent) : TransmitBufferBase(0, owner, parent) {}

TransmitBufferFR::~TransmitBufferFR() = default;

tvMsgBufCfg TransmitBufferFR::buildRecord()
{
    tvMsgBufCfg built{};
    built.Type = tvMsgBufTx;
    built.ChannelFilter = static_cast<uint32_t>(channel);
    built.CycleCounterFilter = 0;
    uint32_t& word = built.Params[kFrameWord];
    word = WithField(word, kFrameId, getId());
    word = WithField(word, kPayloadLength, getLength());
    // The maximum comes from the list, since it depends on controller and identifier; the current
    // length goes in separately above.
    word = WithField(word, kPayloadLengthMax, list()->getMaxPayloadLength(getCC(), getId()));
    word = WithField(word, kTxAcknowledge, 1);
    ApplyFlags(built, getFlags());
    built.Params[kAcknowledgeWord] = kShowNullFrames | kShowPayload;
    return built;
}

// On either failure the base activate is not reached, so the timer is not started and neither the
// running mark nor messageBufferId changes.
int TransmitBufferFR::activate(int mode)
{
    if (!isValid())
        return -1;
    record = buildRecord();
    quint32 configured = 0;
    if (gMantlet->tvbFRConfigureMessageBuffer(list()->getHandle(), static_cast<uint32_t>(getCC()), &configured, record)
        != 0)
        return -2;
    messageBufferId = configured;
    return TransmitBufferBase::activate(mode);
}

void TransmitBufferFR::deactivate()
{
    // From here transmit returns early and edits no longer go to the card.
    messageBufferId = 0;
    TransmitBufferBase::deactivate();
}

void TransmitBufferFR::transmit()
{
    if (messageBufferId == 0)
        return;
    gMantlet->tvbFRTransmit(list()->getHandle(), static_cast<uint32_t>(getCC()), messageBufferId, payload.data(),
                            getLength());
}

bool TransmitBufferFR::reconfigure()
{
    const tvErrorValue result = gMantlet->tvbFRReconfigureMessageBuffer(
        list()->getHandle(), static_cast<uint32_t>(getCC()), messageBufferId, record);
    if (result == 0)
        return true;
    log(QString("Error on reconfigure: 0x%1 : %2").arg(QString::number(result, 16), gMantlet->getErrorText(result)));
    return false;
}

bool TransmitBufferFR::mayTake(const char* operation, uint32_t mask, int shift, uint32_t value)
{
    if (messageBufferId == 0)
        return true;
    // The card cannot move or resize a static slot while the cluster runs; the check does not
    // look at the value, so even the current one is refused.
    if (isStaticSegment()) {
        log(QString("%1 failed. static segment?").arg(operation));
        return false;
    }
    record.Params[kFrameWord] = WithField(record.Params[kFrameWord], Field{mask, shift}, value);
    return reconfigure();
}

void TransmitBufferFR::setId(quint32 value)
{
    if (mayTake("setId", kFrameId.mask, kFrameId.shift, value))
        TransmitBufferBase::setId(value);
}

void TransmitBufferFR::setLength(quint8 value)
{
    // The payload holds kMaxWords; a longer length would send words past it.
    value = std::min<quint8>(value, kMaxWords);
    if (mayTake("setLength", kPayloadLength.mask, kPayloadLength.shift, value))
        TransmitBufferBase::setLength(value);
}

void TransmitBufferFR::setFlags(quint32 value)
{
    TransmitBufferBase::setFlags(value);
    // The record is patched only while configured; otherwise the next activate builds it from the
    // flags stored above.
    if (messageBufferId == 0)
        return;
    ApplyFlags(record, value);
    reconfigure();
}

void TransmitBufferFR::setStaticSegment(bool inStaticSegment)
{
    TransmitBufferBase::setStaticSegment(inStaticSegment);
    // The flags change through the base class, so no reconfigure follows: Sync, Startup and
    // Continuous (0b1011) leave Continuous (0b1000).
    if (!inStaticSegment)
        TransmitBufferBase::setFlags(getFlags() & ~(kSync | kStartup));
}

// Words are shown as numbers, high digits first: the word 0x1234 reads 1234 here, while getPayload
// gives the bytes 34 12.
QString TransmitBufferFR::getText()
{
    const int length = getLength();
    const quint32 flags = getFlags();
    QString text = QString("%1:").arg(length);
    for (int i = 0; i < length; ++i)
        text += QString(" %1").arg(payload[i], 4, 16, QChar('0'));
    if (flags & kSync)
        text += " Sync";
    if (flags & kStartup)
        text += " Startup";
    if (flags & kPreamble)
        text += " PP";
    if (flags & kContinuous)
        text += " Continuous";
    return text;
}

QByteArray TransmitBufferFR::getPayload()
{
    const int length = getLength();
    QByteArray bytes(2 * length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<char>(payload[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(payload[i] >> 8);
    }
    return bytes;
}

// Even positions fill a word's low byte and odd ones its high byte, so the bytes 34 12 become
// 0x1234. With an odd count the last word keeps its old high byte, and words past the input stay
// unchanged.
void TransmitBufferFR::setPayload(QByteArray bytes)
{
    const qsizetype count = std::min<qsizetype>(bytes.size(), 2 * kMaxWords);
    for (qsizetype i = 0; i < count; ++i) {
        quint16& word = payload[i / 2];
        // Through quint8 first, since a signed char holding 0x80 or more would spread its sign
        // into the high byte.
        const quint16 byte = static_cast<quint8>(bytes[i]);
        word = (i % 2 == 0) ? quint16((word & 0xFF00) | byte) : quint16((word & 0x00FF) | (byte << 8));
    }
}

void TransmitBufferFR::save(QDomElement& element)
{
    TransmitBufferBase::save(element);
    QString data;
    // Only the words within the length are written; what the payload holds past it is not saved.
    for (int i = 0; i < getLength(); ++i)
        data += QString("%1").arg(payload[i], 4, 16, QChar('0'));
    element.setAttribute("Data", data);
    element.setAttribute("Channel", QString::number(channel));
}

void TransmitBufferFR::load(const QDomElement& element)
{
    // A freshly created buffer has no message buffer on the card, so these setters take the values
    // without a card call.
    TransmitBufferBase::load(element);
    // Groups of four hexadecimal digits; a shorter last group is a word of its own.
    const QString data = element.attribute("Data", "");
    // "12345" gives 0x1234 and 0x0005; digits past 127 words are dropped.
    for (qsizetype at = 0, word = 0; at < data.size() && word < kMaxWords; at += 4, ++word)
        payload[word] = static_cast<quint16>(data.mid(at, 4).toUInt(nullptr, 16));
    channel = element.attribute("Channel", "3").toInt();
}
