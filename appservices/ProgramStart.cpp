/*
 * Gives a program its start-up steps: reading text resources, finding a log view or a label in its
 * place, reporting refused plug-ins, and ending on a signal. For the last, the handler only adds
 * to an eventfd; a socket notifier then wakes the event loop, where take() asks for the program's
 * end outside the handler's limits.
 */
#include "appservices/ProgramStart.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "appservices/AppServicesLogging.h"
#include "interfaces/DiarexIF.h"

#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The eventfd of the one EndOnSignals; the handler reads it and writes to it, nothing else.
volatile sig_atomic_t gSignalEvent = -1;

void onEndingSignal(int)
{
    // The handler may run between a failing call and the check of its errno, so it puts the old
    // value back.
    const int saved = errno;
    const uint64_t one = 1;
    ProgramEnd::noteSignal();
    // An eventfd takes an eight-byte integer. The result can be ignored: a write refused because
    // the counter is full means the descriptor is readable already.
    if (gSignalEvent >= 0)
        (void)!::write(gSignalEvent, &one, sizeof one);
    errno = saved;
}

const char* const kLogInterface = "DiarexInterface";
constexpr unsigned int kLogInterfaceVersion = 0x01020000;
const QString kRefusalSource = QStringLiteral("Addonry");
constexpr int kRefusalType = 2;

} // namespace

namespace ProgramStart {

QByteArray readTextResource(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcAppServices, "resource %s is missing from the program", path);
        return {};
    }
    return file.readAll();
}

iDiarex::DiarexIF* bindLogView(QObject* app)
{
    const QList<Plugin*> plugins =
        Addonry::getInstance()->getPlugins(kLogInterface, kLogInterfaceVersion, Addonry::Exact);
    if (plugins.isEmpty() || !plugins.first()->load(app))
        return nullptr;
    // The cast is unchecked and relies on the interface name and exact version asked for above.
    auto* factory = static_cast<iDiarex::DiarexFactoryIF*>(plugins.first()->getPluginFactory());
    return factory ? factory->create(app) : nullptr;
}

QLabel* showNoLogView(QDockWidget* dock)
{
    auto* scroll = new QScrollArea(dock);
    scroll->setObjectName(QStringLiteral("noLogViewScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The range changes only once the grown text is laid out, so scrolling here reaches the new
    // end; right after setText the old maximum would still hold.
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, scroll,
                     [scroll](int, int max) { scroll->verticalScrollBar()->setValue(max); });
    auto* label = new QLabel(QStringLiteral("no Log plugin found"), scroll);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scroll->setWidget(label);
    dock->setWidget(scroll);
    return label;
}

void tellRefusals(QObject* context, const LogLine& tell)
{
    Addonry* addonry = Addonry::getInstance();
    // Connected before the list is read: in the reverse order, a refusal arriving between the two
    // steps would be lost.
    QObject::connect(addonry, &Addonry::refused, context,
                     [tell](const QString& refusal) { tell(kRefusalSource, refusal, kRefusalType); });
    for (const QString& refusal : addonry->refusals())
        tell(kRefusalSource, refusal, kRefusalType);
}

EndOnSignals::EndOnSignals()
{
    // Non-blocking, so neither the handler's write nor the read in take() can stall. If this
    // fails, no handler is installed and the signals keep their effect.
    event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_ < 0) {
        qCWarning(lcAppServices, "cannot watch the signals that end the program");
        return;
    }
    notifier_ = new QSocketNotifier(event_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndOnSignals::take);
    // Set before the handlers are installed, so the first signal caught already has a descriptor
    // to write to.
    gSignalEvent = event_;
    struct sigaction action = {};
    action.sa_handler = &onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndingSignals)
        ::sigaction(signal, &action, nullptr);
}

EndOnSignals::~EndOnSignals()
{
    if (event_ < 0)
        return;
    // Undone in reverse: the handlers go first, then the descriptor they write to.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals)
        ::sigaction(signal, &action, nullptr);
    gSignalEvent = -1;
    // Deleted by hand because as a child it would go only after this destructor, still watching a
    // closed descriptor.
    delete notifier_;
    ::close(event_);
}

void EndOnSignals::take()
{
    // Reading resets the counter, without which the notifier would fire again. Three signals
    // before this runs give a count of 3 and one request.
    uint64_t count = 0;
    (void)!::read(event_, &count, sizeof count);
    received_ = true;
    end_.request();
}

} // namespace ProgramStart
