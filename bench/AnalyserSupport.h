#pragma once

// What the benchmarks that run the analyser's main window share: its cards listed and configured
// with their traces, the main window's actions by their text, and a trace's settings.

// The simulation's headers come before Qt's, whose keyword macros ("slots") they do not expect.
#include "bench/BenchSmoke.h"
#include "bench/SimCardSupport.h"

#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/VantrixV2.h"
#include "interfaces/LedgeroIF.h"

#include <QAction>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace tvbench {

// The main window's action of this text; a missing one ends the program.
inline QAction* MainWindowAction(VantrixV2& window, const char* text)
{
    for (QAction* action : window.findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (action->text() == QLatin1String(text))
            return action;
    Require(false, "an action of the main window is missing");
    return nullptr;
}

// A listed card configured in the window, with its trace.
struct ConfiguredCard {
    ConfigurationTreeItemHardware* hardware = nullptr;
    ConfigurationTreeItemTrace* trace = nullptr;
};

// The window's first `cards` listed cards, in card id order (the order of the cards'
// description), each configured with a trace of the first trace plug-in; a missing plug-in or card
// ends the program.
inline std::vector<ConfiguredCard> ConfigureCards(ConfigurationTreeModel& model, int cards)
{
    const QStringList hardwareFactories = model.getHardwareFactoryNames();
    const QStringList traceFactories = model.getTraceFactoryNames();
    Require(hardwareFactories.size() == 1 && !traceFactories.isEmpty(), "the plug-ins were not found");
    QStringList identifiers;
    const QModelIndex available = model.indexOf(model.getAvailableHardwareGroup());
    for (int row = 0; row < model.rowCount(available); ++row)
        identifiers.append(model.index(row, 0, available).data().toString());
    Require(identifiers.size() >= cards, "not every card listed");
    std::vector<ConfiguredCard> configured;
    for (const QString& identifier : identifiers.mid(0, cards)) {
        ConfiguredCard card;
        card.hardware = model.createHardware(hardwareFactories.first(), identifier);
        Require(card.hardware != nullptr, "a card could not be configured");
        card.trace = model.createTrace(traceFactories.first(), QString(), card.hardware);
        Require(card.trace != nullptr, "a trace could not be made");
        configured.push_back(card);
    }
    return configured;
}

// A trace's settings: its refresh, its mode, and its log file when `logFile` is given.
inline void ConfigureTrace(iLedgero::LedgeroIF* trace, int updateRateMs, bool stacked, const QString& logFile)
{
    QDomDocument document;
    QDomElement element = document.createElement("Trace");
    document.appendChild(element);
    QDomNode node = element;
    trace->save(node);
    element.firstChildElement("updateRate").setAttribute("value", updateRateMs);
    element.firstChildElement("mode").setAttribute("value", stacked ? "Stacked" : "Continuous");
    QDomElement logger = element.firstChildElement("Logger");
    logger.setAttribute("path", logFile);
    logger.setAttribute("enabled", logFile.isEmpty() ? 0 : 1);
    trace->load(node);
}

} // namespace tvbench
