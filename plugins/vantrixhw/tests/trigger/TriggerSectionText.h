#pragma once

#include "plugins/vantrixhw/trigger/TarvicTrigger.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QTextStream>

// The section "Trigger" of a trigger object as the configuration file holds it, for the tests and
// the fuzz target of the section.
inline QString SavedTriggerSection(TarvicTrigger& trigger)
{
    QDomDocument document;
    QDomElement element = document.createElement("Trigger");
    document.appendChild(element);
    trigger.save(element);
    QString text;
    QTextStream stream(&text);
    element.save(stream, -1);
    return text;
}

// Loads the lines of a section's text; false when the text is no XML document.
inline bool LoadTriggerSection(TarvicTrigger& trigger, const QString& text)
{
    QDomDocument document;
    if (!document.setContent(text))
        return false;
    trigger.load(document.documentElement());
    return true;
}
