#pragma once

#include <memory>

class QApplication;
class VantrixV2;

namespace iDiarex {
class DiarexIF;
}

// The analyser program: the state its start-up shares with the main window and the tree.
namespace Vantrix {

// The log view's log object, or null when no log view plug-in could be bound. Set by start-up
// before the main window is built; the window and the configuration tree read it.
iDiarex::DiarexIF* logObject();
void setLogObject(iDiarex::DiarexIF* log);

// Start-up steps up to the shown window: names and loads the configuration, binds the log view
// (stored in the application's property "gDiarex"), builds the main window, which restores its
// section, and fills the About box. `app` must exist before the plug-in manager is first asked.
std::unique_ptr<VantrixV2> startUp(QApplication& app);

// The whole program: builds the application object from the command line, starts up, runs the
// event loop and saves the configuration. Returns the loop's exit code.
int run(int& argc, char** argv);
// The same on an application object that exists: start-up, the event loop until the last window
// closes, the save. The log object stays, with the application.
int run(QApplication& app);

} // namespace Vantrix
