#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <mutex>

class HandOverQueue;

// How a program ends while it asks the user or works on a card. A quit (a shutdown, a logout,
// Ctrl+C, a closed terminal, the last window closed) is a quit, never an answer: a question open
// then answers No and no later one opens, no card operation starts, and a card operation already
// running (a firmware write, a slot deletion, an image activation) runs to its end first, with a
// notice in the log view and on standard error; the program then ends as a normal quit does, and
// a further request does not cut the operation short.
//
// One per program, made and destroyed in the GUI thread (the programs' signal watcher holds it);
// the program's plug-ins reach it through current(). Where none lives (tests of a plug-in alone, a
// foreign program using the card API wrapper), questions are asked and operations run as they
// come. Requests and questions belong to the GUI thread; an operation may run in any thread.
class TV_INTERFACES_EXPORT ProgramEnd : public QObject {
    Q_OBJECT
public:
    ProgramEnd();
    ~ProgramEnd() override;
    ProgramEnd(const ProgramEnd&) = delete;
    ProgramEnd& operator=(const ProgramEnd&) = delete;

    // The one that lives, or null.
    static ProgramEnd* current();
    // Whether the program is to end: a request came, or an ending signal that the GUI thread has
    // not taken yet (see noteSignal).
    static bool requestedNow();
    // Notes from a signal handler that an ending signal came, before the GUI thread takes it:
    // from then on no question opens and no card operation starts. Async-signal-safe.
    static void noteSignal() noexcept;

    // Asks the program to end: every event loop that runs ends at once when no card operation
    // runs, else once the last one has ended. Open questions answer No meanwhile.
    void request();
    bool requested() const;

    // Shows `box` modally and answers the button the user pressed; NoButton without showing it
    // once the program is to end, and NoButton when the end comes while it shows (the box then
    // closes). A question goes on only on an explicit Yes: `ask(box) == QMessageBox::Yes`.
    static QMessageBox::StandardButton ask(QMessageBox& box);

    // A card operation that runs to its end whatever ends the program. Made before the operation
    // touches the card: when the program is to end, it is not admitted and the caller starts
    // nothing. `what` names it in the notice ("the firmware update of slot 2").
    class TV_INTERFACES_EXPORT Operation {
    public:
        explicit Operation(const QString& what);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

        bool admitted() const { return admitted_; }

    private:
        QPointer<ProgramEnd> end_; // while admitted
        bool admitted_ = false;
    };

signals:
    // The end was requested: what asks the user closes, answering No.
    void endRequested();
    // A line for the program's log view: the end waits for a card operation.
    void notice(const QString& source, const QString& text, int type);

private:
    void endNow();
    void operationEnded();

    HandOverQueue* toGuiThread_; // an operation that ends in another thread ends the program here
    std::atomic<bool> requested_{false};
    std::atomic<int> running_{0};
    std::mutex whatLock_;
    QString runningWhat_; // the first operation of those that run
};
