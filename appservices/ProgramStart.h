#pragma once

#include <QByteArray>

class QObject;

namespace iDiarex {
class DiarexIF;
}

// What the start-up of both programs does alike.
namespace ProgramStart {

// The whole of a text resource of the program, read in text mode; empty, with a warning, when the
// program lacks it.
QByteArray readTextResource(const char* path);

// The log object of the log view plug-in ("DiarexInterface" 1.2) that the plug-in manager lists
// first, loaded with `app` as its user and owned by it. Only that plug-in is tried: null when it
// does not load or gives no factory, and when there is none.
iDiarex::DiarexIF* bindLogView(QObject* app);

} // namespace ProgramStart
