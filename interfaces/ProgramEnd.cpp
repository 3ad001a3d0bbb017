#include "interfaces/ProgramEnd.h"
#include "interfaces/HandOver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

std::atomic<ProgramEnd*> gCurrent{nullptr};
// Set by a signal handler, read by the GUI thread: a flag of its own, as nothing else may be
// touched there.
volatile std::sig_atomic_t gSignalled = 0;

} // namespace

#ifdef TV_PROGRAM_END_TEST_SEAM
// Tests: runs in an operation's making between its count and its look at the end.
void programEndTestSeam();
#endif

ProgramEnd::ProgramEnd() : toGuiThread_(new HandOverQueue(this))
{
    gCurrent = this;
    // The last window closed or the application told to quit: from then on nothing asks and no
    // card operation starts, as after a signal.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            requested_ = true;
            emit endRequested();
        });
}

ProgramEnd::~ProgramEnd()
{
    ProgramEnd* self = this;
    gCurrent.compare_exchange_strong(self, nullptr);
    gSignalled = 0;
}

ProgramEnd* ProgramEnd::current()
{
    return gCurrent;
}

bool ProgramEnd::requestedNow()
{
    const ProgramEnd* end = gCurrent;
    return end != nullptr && end->requested();
}

void ProgramEnd::noteSignal() noexcept
{
    gSignalled = 1;
}

bool ProgramEnd::requested() const
{
    return requested_ || gSignalled != 0;
}

void ProgramEnd::request()
{
    const bool first = !requested_.exchange(true);
    if (first)
        emit endRequested();
    if (running_ == 0) {
        endNow();
        return;
    }
    if (!first)
        return; // the operation still runs; it is told once
    QString what;
    {
        const std::lock_guard lock(whatLock_);
        what = runningWhat_;
    }
    const QString text = QStringLiteral("The program ends once %1 has finished.").arg(what);
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(QCoreApplication::applicationName()), qUtf8Printable(text));
    emit notice(QCoreApplication::applicationName(), text, 2);
}

void ProgramEnd::endNow()
{
    // Every loop running now returns, the innermost first; one started later returns at once, until
    // the application's own loop has returned.
    QCoreApplication::exit(0);
}

void ProgramEnd::operationEnded()
{
    if (--running_ != 0 || !requested_)
        return;
    if (thread() == QThread::currentThread())
        endNow();
    else
        toGuiThread_->post([this] { endNow(); });
}

QMessageBox::StandardButton ProgramEnd::ask(QMessageBox& box)
{
    ProgramEnd* end = gCurrent;
    if (end == nullptr)
        return QMessageBox::StandardButton(box.exec());
    if (end->requested())
        return QMessageBox::NoButton;
    QPointer<QMessageBox> shown(&box);
    const QMetaObject::Connection closing = connect(end, &ProgramEnd::endRequested, &box, [shown] {
        if (shown)
            shown->done(QMessageBox::NoButton);
    });
    const int answer = box.exec();
    disconnect(closing);
    // An answer that meets the end is no answer: the end holds.
    return gCurrent == end && end->requested() ? QMessageBox::NoButton : QMessageBox::StandardButton(answer);
}

ProgramEnd::Operation::Operation(const QString& what)
{
    ProgramEnd* end = gCurrent;
    if (end == nullptr) {
        admitted_ = true;
        return;
    }
    // Counted before it looks at the end, as request() marks the end before it looks at the count:
    // of an operation and a request that meet, at least one sees the other, so the operation is
    // either refused here or waited for there, whatever thread it is made in.
    {
        const std::lock_guard lock(end->whatLock_);
        if (end->running_++ == 0)
            end->runningWhat_ = what;
    }
#ifdef TV_PROGRAM_END_TEST_SEAM
    programEndTestSeam();
#endif
    if (end->requested()) {
        // A request that found it counted waits for it: the end follows now.
        end->operationEnded();
        return;
    }
    admitted_ = true;
    end_ = end;
}

ProgramEnd::Operation::~Operation()
{
    if (end_)
        end_->operationEnded();
}
