#pragma once

#include "interfaces/ProgramEnd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QDockWidget;
class QLabel;
class QSocketNotifier;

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

// The log dock's stand-in where no log view plug-in loaded: "no Log plugin found" in a label that
// wraps, is selectable and sits top left in a scroll area ("noLogViewScroll") following its newest
// line, made `dock`'s widget; what does not fit is scrolled to, never cut, and the dock keeps its
// height. The label, which the dock owns, takes the lines the program shows there.
QLabel* showNoLogView(QDockWidget* dock);

// What the rule for loaded code refused (a plug-in folder or a plug-in that somebody else can
// write, Addonry::refusals) as log lines: `tell` gets each refusal so far, then each new one while
// `context` lives, in `context`'s thread, with the source "Addonry" and the type 2 (a warning):
// "PATH: not searched, REASON" or "PATH: not loaded, REASON". A plug-in that is not found for that
// reason is told so where the user looks. A refusal met by another thread while this is called may
// be told twice, none is missed.
using LogLine = std::function<void(const QString& source, const QString& message, int type)>;
void tellRefusals(QObject* context, const LogLine& tell);

// Ends the program in order on SIGTERM, SIGINT and SIGHUP (a shutdown, a logout, Ctrl+C, a closed
// terminal), as when its last window closes: the program saves its configuration, closes its cards
// and, where it hosts simulated cards itself, shuts them down with their state kept. The handler
// only marks the end (ProgramEnd::noteSignal) and writes an eventfd; the GUI thread, watching it,
// asks the program's ProgramEnd, held here, to end it: every event loop that runs ends, a modal
// dialog's too, a question open answers No, and a card operation already running runs to its end
// first. One per program, made in the GUI thread once the application is; while it lives the three
// signals are taken (also while an operation finishes), after it their default returns.
class EndOnSignals : public QObject {
public:
    EndOnSignals();
    ~EndOnSignals() override;
    EndOnSignals(const EndOnSignals&) = delete;
    EndOnSignals& operator=(const EndOnSignals&) = delete;

    // Whether a signal came: a program that would start its event loop only now does not.
    bool received() const { return received_; }
    // The program's end, which the window's close and its plug-ins reach too.
    ProgramEnd& end() { return end_; }

private:
    void take();

    ProgramEnd end_;
    int event_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool received_ = false;
};

} // namespace ProgramStart
