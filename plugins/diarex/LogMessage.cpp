/*
 * Moves the given texts into the message, stamps it at construction, and defines the virtual
 * destructor.
 */
#include "plugins/diarex/LogMessage.h"

#include <utility>

LogMessage::LogMessage(QString source, int type, QString message)
    : message_(std::move(message))
    , type_(type)
    , timestamp_(QDateTime::currentDateTime())
    , source_(std::move(source))
{
}

LogMessage::~LogMessage() = default;
