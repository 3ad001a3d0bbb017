/*
 * Holds the values common to every transmit frame and drives its cyclic sending. The timer starts
 * only once activate has run, cyclic sending is switched on and the buffer is valid; deactivate
 * and switching off both stop it. Each expiry goes through transmitTimed to transmit, which is
 * empty here, so a subclass supplies the actual sending. save and load carry the common values to
 * and from XML attributes.
 */
#include "plugins/vantrixhw/transmit/TransmitBufferBase.h"

#include <QDomElement>

#include <algorithm>

namespace {

const char* const kSource = "TxBuffer";

} // namespace

TransmitBufferBase::TransmitBufferBase(int busType, TransmitBufferList* owner, QObject* parent)
    : QObject(parent), busType(busType), owner(owner), timer(this)
{
    timer.setInterval(timerValue);
    connect(&timer, &QTimer::timeout, this, &TransmitBufferBase::transmitTimed);
}

TransmitBufferBase::~TransmitBufferBase() = default;

int TransmitBufferBase::getBusType() const
{
    return busType;
}

int TransmitBufferBase::getCC() const
{
    return cc;
}

void TransmitBufferBase::setCC(int index)
{
    cc = index;
}

quint32 TransmitBufferBase::getId() const
{
    return id;
}

void TransmitBufferBase::setId(quint32 value)
{
    id = value;
}

quint8 TransmitBufferBase::getLength() const
{
    return length;
}

void TransmitBufferBase::setLength(quint8 value)
{
    length = value;
}

QString TransmitBufferBase::getText()
{
    return "";
}

// The running mark is set even when the timer stays off, so that switching cyclic sending on later
// in the run can start it at once.
int TransmitBufferBase::activate(int)
{
    running = true;
    if (timerEnabled && valid)
        timer.start();
    return 0;
}

void TransmitBufferBase::deactivate()
{
    timer.stop();
    running = false;
}

quint16 TransmitBufferBase::getTimerValue() const
{
    return timerValue;
}

// A value below 10 is raised: 3 is stored as 10. QTimer takes a new interval even while active, so
// a running cycle goes on with the new time.
void TransmitBufferBase::setTimerValue(quint16 milliseconds)
{
    timerValue = std::max(milliseconds, kMinTimerValue);
    timer.setInterval(timerValue);
}

bool TransmitBufferBase::isTimerEnabled() const
{
    return timerEnabled;
}

// Outside a run only the wish is stored, and activate picks it up. Switching off is taken for an
// invalid buffer too.
void TransmitBufferBase::setTimerEnabled(bool on)
{
    if (on && !valid)
        return;
    timerEnabled = on;
    if (!on)
        timer.stop();
    else if (running && valid)
        timer.start();
}

QByteArray TransmitBufferBase::getPayload()
{
    return {};
}

void TransmitBufferBase::setPayload(QByteArray) {}

quint32 TransmitBufferBase::getFlags() const
{
    return flags;
}

void TransmitBufferBase::setFlags(quint32 value)
{
    flags = value;
}

void TransmitBufferBase::save(QDomElement& element)
{
    element.setAttribute("CC", QString::number(cc));
    element.setAttribute("Id", QString::number(id));
    element.setAttribute("Length", QString::number(length));
    element.setAttribute("TimerEnabled", timerEnabled ? "1" : "0");
    element.setAttribute("TimerValue", QString::number(timerValue));
    // Hexadecimal, as load reads it back: flags of 10 are written as "a".
    element.setAttribute("Flags", QString::number(flags, 16));
}

void TransmitBufferBase::load(const QDomElement& element)
{
    // Through the virtual setters, so each class applies its own bounds.
    setId(element.attribute("Id", "1").toUInt());
    setCC(element.attribute("CC", "0").toInt());
    setLength(static_cast<quint8>(element.attribute("Length", "0").toLongLong()));
    // A new buffer starts out valid, so the saved switch is taken here, before the list validates
    // the loaded buffers.
    setTimerEnabled(element.attribute("TimerEnabled", "0").toLongLong() != 0);
    setTimerValue(static_cast<quint16>(element.attribute("TimerValue", "1000").toLongLong()));
    setFlags(element.attribute("Flags", "0").toUInt(nullptr, 16));
}

bool TransmitBufferBase::isValid() const
{
    return valid;
}

void TransmitBufferBase::setValid(bool value)
{
    valid = value;
}

void TransmitBufferBase::setErrorFlags(int value)
{
    errorFlags = value;
}

int TransmitBufferBase::getErrorFlags() const
{
    return errorFlags;
}

void TransmitBufferBase::setStaticSegment(bool inStaticSegment)
{
    staticSegment = inStaticSegment;
}

bool TransmitBufferBase::isStaticSegment() const
{
    return staticSegment;
}

void TransmitBufferBase::transmit() {}

void TransmitBufferBase::transmitTimed()
{
    transmit();
}

void TransmitBufferBase::log(const QString& message, int type)
{
    emit logMessage(kSource, message, type);
}
