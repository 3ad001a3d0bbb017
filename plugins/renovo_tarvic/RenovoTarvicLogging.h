#pragma once

#include <QLoggingCategory>
#include <QString>

// The card update plug-in's one category, "tarvic.renovo_tarvic".
Q_DECLARE_LOGGING_CATEGORY(lcRenovoTarvic)

namespace renovotarvic {

// Every log line of the plug-in names the cards as its source.
inline QString logSource()
{
    return QStringLiteral("Tarvic");
}

// Emits `message` as a log line of `sender` (the root or a card object) for the host, and keeps it
// as a debug line of the category.
template <class Sender>
void report(Sender* sender, const QString& message, int type)
{
    qCDebug(lcRenovoTarvic).noquote() << message;
    emit sender->logMessage(logSource(), message, type);
}

} // namespace renovotarvic
