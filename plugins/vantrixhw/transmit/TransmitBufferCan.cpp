/*
 * Keeps a CAN frame as a card record that is ready to send and hands it to a message buffer that
 * accepts it. Edits of identifier, length, extended format and payload patch the record in place,
 * while a change of flags, a load and an activation rebuild it from the stored values. Both
 * transmit and transmitTimed end in send, which walks the controller's message buffers from the
 * position its TransmitBufferList remembers. That list also holds the card handle and each
 * controller's rest period, so the CAN buffers of one controller share them.
 */
#include "plugins/vantrixhw/transmit/TransmitBufferCan.h"

#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"

#include <QDomElement>

#include <algorithm>
#include <cstring>

namespace {

static_assert(sizeof(tvCANMsgBufCfg) == 32, "the card API's CAN message buffer record");

// The message buffer types of a transmitted frame.
constexpr uint32_t kDataFrame = 4;
constexpr uint32_t kRemoteFrame = 5;

// Byte offsets in the record: the type and the identifier are 32-bit words, then the body.
constexpr size_t kDataOffset = 8;          // data frame: eight data bytes,
constexpr size_t kDataControlOffset = 16;  // then the control byte
constexpr size_t kRemoteControlOffset = 8; // remote frame: the control byte first

// The control byte.
constexpr quint8 kDlcMask = 0x0F;
constexpr quint8 kExtendedBit = 1u << 4;
constexpr quint8 kAlwaysSet = (1u << 5) | (1u << 6);
constexpr quint8 kDataFrameBit = 1u << 7;

// The buffer's flag bits.
constexpr quint32 kRemote = 1u << 0;
constexpr quint32 kExtended = 1u << 1;

quint8* Bytes(tvCANMsgBufCfg& record)
{
    return reinterpret_cast<quint8*>(&record);
}

} // namespace

TransmitBufferCan::TransmitBufferCan(TransmitBufferList* owner, QObject* parent) : TransmitBufferBase(1, owner, parent)
{
    buildRecord(false);
}

TransmitBufferCan::~TransmitBufferCan() = default;

// The byte's place depends on the frame type: offset 16 behind the data bytes, or offset 8 in a
// remote frame, which carries none. Callers that patch the record test the result for null, while
// buildRecord sets the type first and so may write without a test.
quint8* TransmitBufferCan::controlByte()
{
    switch (record.Type) {
    case kDataFrame:
        return Bytes(record) + kDataControlOffset;
    case kRemoteFrame:
        return Bytes(record) + kRemoteControlOffset;
    default:
        return nullptr;
    }
}

void TransmitBufferCan::buildRecord(bool remote)
{
    const quint32 flags = getFlags();
    // Through the base class, because this class's setFlags calls buildRecord and would recurse
    // without end.
    TransmitBufferBase::setFlags(remote ? (flags | kRemote) : (flags & ~kRemote));
    record = {};
    record.Type = remote ? kRemoteFrame : kDataFrame;
    record.Params[0] = getId();
    // A data frame of length 8 with an extended identifier gives 0x08 | 0x10 | 0x60 and, with the
    // data frame bit added below, 0xF8; a standard remote frame of that length gives 0x68.
    quint8 control = static_cast<quint8>((getLength() & kDlcMask) | (isExtended() ? kExtendedBit : 0) | kAlwaysSet);
    if (!remote) {
        // At most 8 bytes, which setLength ensures; more would run into the control byte at offset
        // 16.
        std::memcpy(Bytes(record) + kDataOffset, data.data(), getLength());
        control |= kDataFrameBit;
    }
    *controlByte() = control;
}

bool TransmitBufferCan::isExtended() const
{
    return (getFlags() & kExtended) != 0;
}

void TransmitBufferCan::setExtended(bool on)
{
    const quint32 flags = getFlags();
    TransmitBufferBase::setFlags(on ? (flags | kExtended) : (flags & ~kExtended));
    if (quint8* control = controlByte())
        *control = on ? (*control | kExtendedBit) : (*control & ~kExtendedBit);
}

void TransmitBufferCan::setId(quint32 value)
{
    TransmitBufferBase::setId(value);
    if (controlByte() != nullptr)
        record.Params[0] = value;
}

void TransmitBufferCan::setLength(quint8 value)
{
    if (value > kMaxBytes)
        return;
    TransmitBufferBase::setLength(value);
    if (quint8* control = controlByte())
        *control = static_cast<quint8>((*control & ~kDlcMask) | value);
}

void TransmitBufferCan::setFlags(quint32 value)
{
    TransmitBufferBase::setFlags(value);
    buildRecord((value & kRemote) != 0);
}

int TransmitBufferCan::activate(int mode)
{
    buildRecord((getFlags() & kRemote) != 0);
    return TransmitBufferBase::activate(mode);
}

QByteArray TransmitBufferCan::getPayload()
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), getLength());
}

void TransmitBufferCan::setPayload(QByteArray bytes)
{
    std::memcpy(data.data(), bytes.constData(), std::min<size_t>(size_t(bytes.size()), kMaxBytes));
    // Only as many bytes as the current length reach the record, so a longer length has to be set
    // before the payload that fills it.
    if (record.Type == kDataFrame)
        std::memcpy(Bytes(record) + kDataOffset, data.data(), getLength());
}

void TransmitBufferCan::transmit()
{
    send();
}

// Only timed sends keep the rest; transmit tries the card even during it.
void TransmitBufferCan::transmitTimed()
{
    if (list()->isCanControllerResting(getCC()))
        return;
    send();
}

bool TransmitBufferCan::send()
{
    TransmitBufferList* owner = list();
    const tvHandle handle = owner->getHandle();
    if (handle == nullptr)
        return false;
    // A buffer whose earlier frame is still pending refuses the record; starting after the one
    // that took the last frame, quick successive sends take further buffers.
    const int cc = getCC();
    const auto controller = static_cast<uint32_t>(cc);
    quint32 number = owner->nextCanMessageBuffer(cc);
    // Buffers 2 to 125 make 124 tries, one for each, with 125 followed by 2.
    for (quint32 tried = 0; tried <= kLastMessageBuffer - kFirstMessageBuffer; ++tried) {
        if (gMantlet->tvbCANSetMessageBuffer(handle, controller, number, record, false) == 0) {
            owner->canMessageBufferTaken(cc, number);
            return true;
        }
        number = number == kLastMessageBuffer ? kFirstMessageBuffer : number + 1;
    }
    // With no node acknowledging, every buffer stays pending, and each further scan of any buffer
    // on this controller would cost as many card calls in the GUI thread.
    if (owner->canMessageBuffersFull(cc))
        log("no free CAN message buffer", 2);
    return false;
}

QString TransmitBufferCan::getText()
{
    const int length = getLength();
    QString text = QString("%1:").arg(length);
    if (getFlags() & kRemote)
        return text + " Remote";
    for (int i = 0; i < length; ++i)
        text += QString(" %1").arg(uint(data[i]), 2, 16, QChar('0'));
    return text;
}

void TransmitBufferCan::save(QDomElement& element)
{
    TransmitBufferBase::save(element);
    QString text;
    for (int i = 0; i < getLength(); ++i)
        text += QString("%1").arg(uint(data[i]), 2, 16, QChar('0'));
    element.setAttribute("Data", text);
}

void TransmitBufferCan::load(const QDomElement& element)
{
    TransmitBufferBase::load(element);
    const QString text = element.attribute("Data", "");
    // Two digits make a byte, so "0aff" gives 0x0A and 0xFF; digits beyond eight bytes are
    // dropped.
    for (qsizetype at = 0, byte = 0; at < text.size() && byte < kMaxBytes; at += 2, ++byte)
        data[byte] = static_cast<quint8>(text.mid(at, 2).toUInt(nullptr, 16));
    // The base load built the record before the data bytes were read, so it is built again with
    // them.
    buildRecord((getFlags() & kRemote) != 0);
}
