#pragma once

namespace iDiarex {
class DiarexIF;
}

// The analyser program: the state its start-up shares with the main window and the tree.
namespace Vantrix {

// The log view's log object, or null when no log view plug-in could be bound. Set by start-up
// before the main window is built; the window and the configuration tree read it.
iDiarex::DiarexIF* logObject();
void setLogObject(iDiarex::DiarexIF* log);

} // namespace Vantrix
