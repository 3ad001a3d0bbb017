#pragma once

#include "interfaces/BrowserPluginIF.h"
#include "interfaces/DiarexIF.h"

#include <QString>
#include <QStringList>

// The one environment of the shell tests: an application without a display, a configuration
// folder of the program's own, and the plug-in cache filled from a folder holding the update
// fixtures Alpha (two devices), Beta (one), Failing (binding fails), NullRoot (no root) and
// Vanished (removed after the search, so it does not load), and the log view fixture.
namespace shelltest {

// The folder of the program's configuration file (Renovo.cfg).
QString configFolder();
QString configFile();
// Removes Renovo.cfg; true when none is left.
bool removeConfigFile();
bool writeConfigFile(const QByteArray& content);

// A new log object of the log view fixture, owned by `parent`.
iDiarex::DiarexIF* newLog(QObject* parent);
// What a fixture log object recorded, "type|source|message" each.
QStringList messages(const QObject* log);

// The root of the update fixture named `name`, as the plug-in cache hands it out.
iUpdaterHardware::BrowserPluginIF* root(const QString& name);

} // namespace shelltest
