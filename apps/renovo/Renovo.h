#pragma once

namespace iDiarex {
class DiarexIF;
}

// The firmware-update program: start-up, event loop and end, and the state they share with the
// hardware browser and the main window.
namespace Renovo {

// The log view's log object, or null when no log view plug-in could be bound. Set by start-up
// before the browser and the window are built; both read it.
iDiarex::DiarexIF* logObject();
void setLogObject(iDiarex::DiarexIF* log);

// The whole program: builds the application object from the command line, asks for the terms of
// use when no earlier agreement is recorded, runs the window's event loop and saves the
// configuration. Returns the loop's exit code, or 0 when the user did not agree.
int run(int& argc, char** argv);

} // namespace Renovo
