/*
 * Keeps the settings and the monitoring flag common to the bus-specific controllers. Changes go
 * through setters that signal only a real change, and load uses the same setters, so listeners
 * follow a loaded file too. Availability and termination support are asked of the hardware object
 * on each call. The card itself is written in one place, monitoringPreStart, which applies the
 * stored termination.
 */
#include "plugins/vantrixhw/controllers/CommunicationControllerBase.h"

#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"

#include <QDomElement>
#include <QLabel>

CommunicationControllerBase::CommunicationControllerBase(Hardware* hardware, QObject* parent, int busType, int index)
    : QObject(parent), index_(index), busType_(busType), hardware_(hardware)
{
}

CommunicationControllerBase::~CommunicationControllerBase() = default;

bool CommunicationControllerBase::isEnabled()
{
    return enabled_;
}

bool CommunicationControllerBase::isAvailable()
{
    // A negative index, read from a file, names no controller of any card.
    return hardware_ != nullptr && index_ >= 0 && index_ < hardware_->getCcCount(busType_);
}

QString CommunicationControllerBase::getName()
{
    switch (busType_) {
    case kFlexRay:
        return QString("FlexRay-%1").arg(number());
    case kCan:
        return QString("CAN-%1").arg(number());
    default:
        return "not set";
    }
}

int CommunicationControllerBase::getIndex()
{
    return index_;
}

int CommunicationControllerBase::getBusType()
{
    return busType_;
}

QString CommunicationControllerBase::getChannelName()
{
    return "baseChannel";
}

QWidget* CommunicationControllerBase::createWidget(QWidget* parent)
{
    return new QLabel("Error: base CC Widget", parent);
}

void CommunicationControllerBase::save(QDomElement& element)
{
    element.setAttribute("enabled", enabled_ ? 1 : 0);
    element.setAttribute("termination", termination_ ? 1 : 0);
}

void CommunicationControllerBase::load(QDomElement& element)
{
    // A missing attribute switches the controller off, although a new one starts enabled.
    setEnabled(element.attribute("enabled", "").toInt() != 0);
    setTermination(element.attribute("termination", "").toInt() != 0);
}

bool CommunicationControllerBase::isMonitoring()
{
    return monitoring_;
}

bool CommunicationControllerBase::isTerminationAvailable()
{
    return hardware_ != nullptr && hardware_->isTerminationAvailable(index_, busType_);
}

int CommunicationControllerBase::getTermination(bool* out)
{
    if (out != nullptr)
        *out = termination_;
    return 0;
}

void CommunicationControllerBase::monitoringPreStart()
{
    if (!enabled_ || hardware_ == nullptr)
        return;
    // setTermination merely stores the wish; it reaches the card here, at the next measurement.
    gMantlet->setTermination(hardware_->getHandle(), uint32_t(busType_), uint32_t(index_), termination_);
}

void CommunicationControllerBase::monitoringStart(bool)
{
    monitoring_ = true;
}

void CommunicationControllerBase::monitoringStop()
{
    monitoring_ = false;
}

void CommunicationControllerBase::setEnabled(bool state)
{
    // This check also ends the loop between controller and settings page, which are connected in
    // both directions.
    if (state == enabled_)
        return;
    enabled_ = state;
    emit enabledChanged(state);
    emit updated();
}

void CommunicationControllerBase::setTermination(bool state)
{
    if (state == termination_)
        return;
    termination_ = state;
    emit terminationEnabled(state);
}

void CommunicationControllerBase::update() {}

qint64 CommunicationControllerBase::number() const
{
    // Widened before adding: index 2147483647 gives 2147483648 where an int would overflow.
    return qint64(index_) + 1;
}

QString CommunicationControllerBase::logSource()
{
    // The two-argument arg() replaces both markers in one pass, so a percent sequence in the
    // card's name stays as it is.
    return QString("%1-%2").arg(hardware_ != nullptr ? hardware_->getName() : QString(), getName());
}
