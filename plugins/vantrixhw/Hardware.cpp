#include "plugins/vantrixhw/Hardware.h"

#include "interfaces/HandOver.h"
#include "interfaces/MantletIF.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerList.h"
#include "plugins/vantrixhw/HardwareConfigWidget.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/receive/PacketBuffer.h"
#include "plugins/vantrixhw/receive/ReceiveQueue.h"
#include "plugins/vantrixhw/receive/ReceiveThread.h"
#include "plugins/vantrixhw/StatusCheck.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"
#include "plugins/vantrixhw/trigger/TarvicTrigger.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"

#include <QDomDocument>
#include <QDomElement>
#include <QElapsedTimer>
#include <QLocale>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

// Codes of the version check the status tells apart.
constexpr uint32_t kFirmwareTooOld = 126;
constexpr uint32_t kNeedsUsb2 = 148;
// The card is open already: elsewhere, or by a status check for a moment.
constexpr uint32_t kAlreadyOpen = 110;

constexpr int kMaxControllers = 8;
// The least time from the end of a card's status check to the start of the next one that a paint
// makes without a change of the card's state since: a window that repaints now and then costs the
// cards next to nothing, and another program finds them free.
constexpr qint64 kStatusCheckIntervalMs = 5000;
// How long an open waits for the card a status check holds for a version check (an open, a version
// request and a close, each within the card library's bounds) before it tries again.
constexpr std::chrono::milliseconds kCheckHoldBound{20'000};
// How long a test waits for a status check to answer.
constexpr std::chrono::milliseconds kStatusWaitBound{60'000};

// The least time between two lines that tell of records the card lost.
constexpr int kLossReportMs = 1000;

// How often the packet buffer looks at the queue while lists keep coming, for that many receivers
// of each packet: 4 ms up to 64 of them, longer beyond, up to 32 ms. A run costs each receiver a
// call whatever its length, so with a thousand traces longer runs halve the GUI thread's work; a
// view refreshes every 100 ms at the most, and sees no difference.
int PaceFor(int receivers)
{
    constexpr int kLongestPaceMs = 32;
    return std::clamp(PacketBuffer::kPaceMs * receivers / 64, PacketBuffer::kPaceMs, kLongestPaceMs);
}

QString Hex(tvErrorValue value)
{
    return QString::number(value, 16);
}

qint64 MonotonicMs()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

struct Hardware::Private {
    TarvicInfo cardInfo;
    tvHandle handle = nullptr;
    bool found = true;
    bool versionOk = true;
    bool usb2Ok = true;
    bool unknownError = false;
    bool monitoring = false;
    bool receiveFailed = false; // this measurement's reader ended on a failed receive
    quint32 reserved = 0;
    QMap<int, quint16> staticSlots;
    QPointer<HardwareConfigWidget> configWidget; // belongs to the parent it was made with

    // Declared before the thread and the buffer, which use it, so it outlives both.
    ReceiveQueue queue;
    ReceiveThread* receiveThread = nullptr;
    PacketBuffer* packetBuffer = nullptr;
    CommunicationControllerList* controllers = nullptr;
    TransmitBufferList* transmitList = nullptr;
    TarvicTrigger* trigger = nullptr;

    // The status picture of the last check (OK or Critical); whether the card's state changed
    // since a check started; when the last check started or ended.
    bool statusOk = true;
    bool statusStale = true;
    qint64 statusCheckedMs = 0;
    // The version check's last result, so that an unexpected one is logged once, not at every check.
    std::optional<tvErrorValue> lastVersionResult;
    std::function<qint64()> clock = MonotonicMs;
    // Moves on with every change that makes a check running meanwhile answer for a past state
    // (an update, a move, an open or close, a stage, a failed receive): its answer is dropped.
    quint64 statusGeneration = 0;
    HandOverQueue* statusAnswers = nullptr; // a child: the check's answers reach this object's thread
    std::shared_ptr<StatusCheck> statusCheck;

    // While measuring: what the card lost since the last line, told once a second at the most,
    // as soon as that allows; the whole measurement's at the post-stop.
    QTimer lossReport;
    QElapsedTimer lastLossReport;
    bool measuringLosses = false;
    qint64 droppedForMemory = 0; // in this measurement
};

Hardware::Hardware(QObject* parent, const TarvicInfo& info) : d(std::make_unique<Private>())
{
    setParent(parent);
    d->cardInfo = info;
    d->receiveThread = new ReceiveThread(&d->queue, this);
    d->packetBuffer = new PacketBuffer(&d->queue, this);
    d->controllers = new CommunicationControllerList(this, this);
    d->transmitList = new TransmitBufferList(this);
    d->trigger = new TarvicTrigger(this);
    d->trigger->setCardInfo(d->cardInfo);

    const auto relay = [this](QObject* sender, const char* signal, const char* own) {
        if (!connect(sender, signal, this, own))
            qCWarning(lcVantrixHw) << "could not connect" << signal << "of" << sender->metaObject()->className();
    };
    for (QObject* part : {static_cast<QObject*>(d->controllers), static_cast<QObject*>(d->trigger),
                          static_cast<QObject*>(d->transmitList), static_cast<QObject*>(d->receiveThread)})
        relay(part, SIGNAL(logMessage(QString, QString, int)), SIGNAL(logMessage(QString, QString, int)));
    // The packet buffer emits this object's signals itself: a relay of its own through these
    // would cost a second signal activation for every run.
    d->packetBuffer->emitThrough([this](const PacketRun& run) { emitPackets(run); });
    connect(d->packetBuffer, &PacketBuffer::delivered, this, &Hardware::packetsDelivered);
    // Records dropped for lack of memory: told the first time in a measurement, the sum at its end.
    connect(d->packetBuffer, &PacketBuffer::droppedForMemory, this, [this] {
        const bool first = d->droppedForMemory == 0;
        d->droppedForMemory += d->packetBuffer->takeDroppedForMemory();
        if (first)
            emit logMessage(getName(), "not enough memory: records are dropped before they reach the traces", 3);
    });
    d->lossReport.setSingleShot(true);
    d->lossReport.setTimerType(Qt::PreciseTimer); // never early
    connect(&d->lossReport, &QTimer::timeout, this, &Hardware::reportLosses);
    // The reader emits it in this object's thread, right after its own error line.
    connect(d->receiveThread, &ReceiveThread::receiveFailed, this, &Hardware::receiveFailed);

    // Until its first check, the picture of a card that was listed when the object was made.
    d->statusOk = info.getCardId() != 0;
    // The answer is taken in this object's thread; the check's thread only says it is there,
    // through a hand-over the ThreadSanitizer sees (a queued invokeMethod it could not).
    d->statusAnswers = new HandOverQueue(this);
    d->statusCheck = StatusCheck::make([this] { d->statusAnswers->post([this] { takeStatus(); }); });

    rebuildControllers();
}

Hardware::~Hardware()
{
    // A check still running may wait long on the card library: it ends on its own, its answer
    // unwanted (and at the quit, cut short before the program lets the library go).
    d->statusCheck->abandon();
    // A measurement may still run (an item deleted or the program quitting while measuring): stop
    // the transmit timers and the reader first, so that no card call follows the close.
    if (d->monitoring)
        d->transmitList->monitoringStop();
    delete d->receiveThread;
    d->receiveThread = nullptr;
    delete d->packetBuffer; // frees the lists still queued
    d->packetBuffer = nullptr;
    closeCard();
    delete d->controllers;
    d->controllers = nullptr;
}

// --- card information and status ------------------------------------------------------------

TarvicInfo Hardware::cardInfo() const
{
    return d->cardInfo;
}

void Hardware::rebuildControllers(bool keepEnableStates)
{
    const uint32_t flexRay = d->cardInfo.getFlexRayCcCount();
    const uint32_t can = d->cardInfo.getCanCcCount();
    d->transmitList->setControllerCounts(static_cast<quint16>(((can & 0xFF) << 8) | (flexRay & 0xFF)));
    for (int i = 0; i < kMaxControllers; ++i) {
        d->controllers->setController(0, i, uint32_t(i) < flexRay, keepEnableStates);
        d->controllers->setController(1, i, uint32_t(i) < can, keepEnableStates);
    }
}

bool Hardware::updateInfo()
{
    markStatusStale();
    TarvicInfo fresh;
    return applyInfo(gMantlet->getInfoByIdentifier(fresh, getName()), fresh);
}

bool Hardware::applyInfo(tvErrorValue lookup, const TarvicInfo& fresh)
{
    if (lookup != 0) {
        d->found = false;
        return false;
    }
    const bool countsChanged = fresh.getFlexRayCcCount() != d->cardInfo.getFlexRayCcCount()
                            || fresh.getCanCcCount() != d->cardInfo.getCanCcCount();
    d->cardInfo = fresh;
    if (countsChanged)
        rebuildControllers();
    // Open elsewhere, the card is of no use to this object.
    d->found = !fresh.isOpened() || d->handle != nullptr;
    emit newInfo(getInfo());
    return d->found;
}

tvErrorValue Hardware::classifyError()
{
    return classify(d->handle != nullptr ? gMantlet->tvbCheckVersion(d->handle)
                                         : gMantlet->checkVersionByCardId(d->cardInfo.getCardId()));
}

tvErrorValue Hardware::classify(tvErrorValue result)
{
    d->versionOk = true;
    d->usb2Ok = true;
    d->unknownError = false;
    switch (gMantlet->tvGetErrorCode(result)) {
    case 0:
        break;
    case kFirmwareTooOld:
        d->versionOk = false;
        break;
    case kNeedsUsb2:
        d->usb2Ok = false;
        break;
    default:
        d->unknownError = true;
        // Told when the card's answer changes, not at every check that meets it again.
        if (d->lastVersionResult != result)
            emit logMessage(getName(),
                            QString("Unhandled Hardware Error 0x%1 : %2").arg(Hex(result), gMantlet->getErrorText(result)),
                            3);
    }
    d->lastVersionResult = result;
    return result;
}

QString Hardware::getInfo()
{
    QString status;
    if (!d->found)
        status = "Hardware not found\n\n";
    else if (!d->versionOk)
        status = "Firmeware/Driver version missmatch. An update is required!\n";
    else if (!d->usb2Ok)
        status = "Usb 2.0 required!\n";
    else if (d->unknownError)
        status = "Unknown hardware error!\n";
    return status + d->cardInfo.toText();
}

QPixmap Hardware::getStatusIcon()
{
    // Painting asks for the picture on every repaint, hover included: it gets the last check's
    // picture, and starts the next check when one is due. A card whose receive failed is not asked
    // again before the next measurement: the card API may not answer for it at all.
    const qint64 now = d->clock();
    const bool due = d->statusStale || now - d->statusCheckedMs >= kStatusCheckIntervalMs;
    if (due && !d->receiveFailed
        && d->statusCheck->ask({getName(), d->handle, d->statusGeneration})) {
        d->statusStale = false;
        d->statusCheckedMs = now;
    }
    return QPixmap(d->statusOk ? ":/icon_state/OK.png" : ":/icon_state/Critical.png");
}

void Hardware::takeStatus()
{
    std::optional<StatusCheck::Answer> answer = d->statusCheck->take();
    if (!answer)
        return;
    // The pause before the next check counts from this answer: a check slower than the pause is
    // not followed by the next one at once.
    d->statusCheckedMs = d->clock();
    if (answer->question.generation != d->statusGeneration || d->receiveFailed) {
        d->statusStale = true; // asked about a state that has passed
        return;
    }
    const bool wasOk = d->statusOk;
    bool ok = applyInfo(answer->lookup, answer->fresh);
    if (ok && answer->versionChecked)
        ok = classify(answer->version) == 0;
    d->statusOk = ok;
    // A card found announces its information itself; one not found changes the picture alone.
    if (answer->lookup != 0 && ok != wasOk)
        emit newInfo(getInfo());
}

void Hardware::waitForStatus()
{
    d->statusCheck->wait(kStatusWaitBound);
    takeStatus();
}

void Hardware::markStatusStale()
{
    d->statusStale = true;
    ++d->statusGeneration;
}

qsizetype Hardware::receiveQueuePeak() const
{
    return d->queue.peakPackets();
}

void Hardware::setStatusClock(std::function<qint64()> clock)
{
    d->clock = std::move(clock);
    d->statusStale = true;
}

quint32 Hardware::getReserved()
{
    return d->reserved;
}

QString Hardware::getType()
{
    return "type";
}

QString Hardware::getName()
{
    return d->cardInfo.getIdentifier();
}

iVantrixHardware::VantrixHardwareFactoryIF* Hardware::getFactory()
{
    return PluginFactory::instance();
}

QWidget* Hardware::getConfigWidget(QWidget* parent)
{
    if (d->configWidget != nullptr)
        return d->configWidget;
    d->configWidget = new HardwareConfigWidget(d->transmitList->getView(nullptr), parent);
    d->configWidget->setHardwareInfo(getInfo());
    d->configWidget->setControllerList(d->controllers);
    d->configWidget->setTriggerPage(d->trigger->getConfigWidget(parent));
    d->configWidget->update();
    if (!connect(this, SIGNAL(newInfo(QString)), d->configWidget, SLOT(setHardwareInfo(QString))))
        qCWarning(lcVantrixHw) << "could not connect newInfo to the configuration widget";
    return d->configWidget;
}

int Hardware::setHardware(QString identifier)
{
    if (d->monitoring) {
        emit logMessage(getName(), "no hardware selection possible during monitoring", 3);
        return -3;
    }
    iMantlet::CardMap cards;
    if (gMantlet->getEnumTarvics(cards) != 0)
        return -1;
    for (const TarvicInfo& card : std::as_const(cards)) {
        if (card.getIdentifier() != identifier)
            continue;
        d->cardInfo = card;
        markStatusStale();
        emit newName(getName());
        d->trigger->setCardInfo(d->cardInfo);
        rebuildControllers();
        return 0;
    }
    return -2;
}

// --- the card -----------------------------------------------------------------------------------

tvHandle Hardware::getHandle() const
{
    return d->handle;
}

tvErrorValue Hardware::openCard()
{
    closeCard();
    markStatusStale(); // a check running now answers for a closed card
    tvHandle handle = nullptr;
    const uint32_t cardId = d->cardInfo.getCardId();
    const quint64 holds = StatusCheck::cardHoldsEnded(cardId);
    tvErrorValue result = gMantlet->tvbOpen(&handle, cardId);
    // The card may have been held for a moment by a status check, for its version check (an open, a
    // version request and a close): this object's own, or that of an earlier object of the card
    // that went while its check held the card. Once it is let go, the open is tried again.
    if (result != 0 && StatusCheck::cardHeldSince(cardId, holds) && gMantlet->tvGetErrorCode(result) == kAlreadyOpen
        && StatusCheck::waitUntilCardFree(cardId, kCheckHoldBound))
        result = gMantlet->tvbOpen(&handle, cardId);
    if (result == 0)
        d->handle = handle;
    return result;
}

bool Hardware::closeCard()
{
    if (d->handle == nullptr)
        return true;
    // The reader may still read the handle (a second pre-start while measuring): it ends first.
    // A status check running on the handle is not waited for: the card library refuses the handle
    // once it is closed, and the check's answer is dropped.
    stopReading();
    markStatusStale();
    const tvErrorValue result = gMantlet->tvbClose(d->handle);
    d->handle = nullptr;
    return result == 0;
}

tvErrorValue Hardware::queryCard(const std::function<tvErrorValue(tvHandle)>& query)
{
    if (d->handle != nullptr)
        return query(d->handle);
    if (const tvErrorValue opened = openCard(); opened != 0)
        return opened;
    const tvErrorValue result = query(d->handle);
    closeCard();
    return result;
}

int Hardware::getCcCount(int busType) const
{
    switch (busType) {
    case 0:
        return int(d->cardInfo.getFlexRayCcCount());
    case 1:
        return int(d->cardInfo.getCanCcCount());
    default:
        return 0;
    }
}

quint16 Hardware::getMaxPayloadLength(int ccIndex, unsigned frameId)
{
    return d->controllers->getMaxPayloadLength(ccIndex, frameId);
}

bool Hardware::isTerminationAvailable(int ccIndex, int busType)
{
    return queryCard([&](tvHandle handle) {
               uint8_t state = 0;
               return gMantlet->getTermination(handle, uint32_t(busType), uint32_t(ccIndex), &state);
           })
        == 0;
}

void Hardware::setStaticSlots(int ccIndex, int count)
{
    d->staticSlots.insert(ccIndex, static_cast<quint16>(count));
    d->transmitList->setStaticSlots(d->staticSlots);
}

QMap<int, quint16> Hardware::staticSlots() const
{
    return d->staticSlots;
}

CommunicationControllerList* Hardware::controllerList() const
{
    return d->controllers;
}

// --- measurement --------------------------------------------------------------------------------

void Hardware::receiveFailed(quint32 result)
{
    const QString text = gMantlet->getErrorText(result);
    emit logMessage("Tarvic",
                    QString("%1: %2 (0x%3)")
                        .arg(getName(), text.isEmpty() ? QString("no text for this value") : text)
                        .arg(result, 8, 16, QChar('0')),
                    3);
    d->receiveFailed = true;
    markStatusStale();
    d->statusOk = false;
    emit newInfo(getInfo()); // the tree paints the picture anew
    emit logMessage(getName(), "no record is read from the card any more: what it receives until the measurement stops is lost",
                    3);
    // Each timed send would now find every CAN message buffer refusing and call that a shortage.
    d->transmitList->cardLost();
}

void Hardware::monitoringPreStart()
{
    markStatusStale();
    d->receiveFailed = false;
    if (const tvErrorValue result = openCard(); result != 0)
        emit logMessage(getName(),
                        QString("could not open Hardware 0x%1 : %2").arg(Hex(result), gMantlet->getErrorText(result)),
                        3);
    else if (!d->statusOk)
        emit newInfo(getInfo()); // the card answers again: the tree's next paint checks it
    d->monitoring = true;
    d->controllers->monitoringPreStart();
    d->transmitList->monitoringPreStart(d->handle);
    d->trigger->monitoringPreStart(d->handle);
}

void Hardware::monitoringStart(bool reset)
{
    markStatusStale();
    if (d->handle == nullptr)
        return;
    d->controllers->monitoringStart(reset);
    d->transmitList->monitoringStart(d->handle);
    // Each packet queued is a delivery to every trace of the card; the more there are, the larger
    // the runs they take.
    const int receiverCount = receivers(SIGNAL(newPackets(PacketRun))) + receivers(SIGNAL(newPacket(TarvicPacket*)));
    d->queue.setCapacity(ReceiveQueue::capacityFor(receiverCount));
    d->packetBuffer->setPace(PaceFor(receiverCount));
    d->packetBuffer->losses().reset();
    d->droppedForMemory = 0;
    d->receiveThread->startReceive(d->handle);
    d->measuringLosses = true;
    d->lastLossReport.invalidate();
    emit logMessage(getName(), "monitoring Start", 1);
}

void Hardware::monitoringStop()
{
    markStatusStale();
    d->controllers->monitoringStop();
    d->transmitList->monitoringStop();
    d->receiveThread->stopReceive();
    // What the reader queued up to its end still reaches the traces, which the host stops once
    // packetsDelivered() says it is out: in slices, so that the window answers meanwhile.
    d->packetBuffer->deliverQueued();
    emit logMessage(getName(), "monitoring Stop", 1);
}

bool Hardware::deliveringPackets() const
{
    return d->packetBuffer != nullptr && d->packetBuffer->delivering();
}

qint64 Hardware::packetsToDeliver() const
{
    return d->packetBuffer != nullptr ? d->packetBuffer->packetsLeft() : 0;
}

qint64 Hardware::deliverNow()
{
    if (!deliveringPackets())
        return 0; // nothing after a stop, or still measuring: the reader is not joined
    const qint64 left = packetsToDeliver();
    d->packetBuffer->drainAll();
    return left;
}

void Hardware::emitPackets(const PacketRun& run)
{
    reportLossesSoon();
    emit newPackets(run);
    static const QMetaMethod single = QMetaMethod::fromSignal(&VantrixHardwareIF::newPacket);
    if (isSignalConnected(single)) {
        for (const TarvicPacket& record : run) {
            TarvicPacket copy = record; // its receivers may change it; the run stays as it is
            emit newPacket(&copy);
        }
    }
}

void Hardware::stopReading()
{
    if (d->receiveThread == nullptr)
        return; // the object is going; its destructor joined the reader
    d->receiveThread->stopReceive();
    // Everything the reader queued up to its end, at once: the card is about to close (a host
    // that went on to the post-stop without waiting for packetsDelivered(), a second pre-start).
    d->packetBuffer->drainAll();
}

void Hardware::monitoringPostStop()
{
    markStatusStale();
    d->controllers->monitoringPostStop();
    d->transmitList->monitoringPostStop();
    d->trigger->monitoringPostStop();
    closeCard();
    d->monitoring = false;
    // Every record the reader took has gone out by now.
    if (d->droppedForMemory > 0) {
        emit logMessage(getName(),
                        QString("%1 records were dropped for lack of memory in this measurement")
                            .arg(QLocale(QLocale::English).toString(d->droppedForMemory)),
                        3);
        d->droppedForMemory = 0;
    }
    if (d->measuringLosses) {
        d->measuringLosses = false;
        d->lossReport.stop();
        const LossTally& losses = d->packetBuffer->losses();
        if (!losses.measurement().empty())
            emit logMessage(getName(),
                            QString("%1 in this measurement (the card's buffer overflowed); the traces show each gap "
                                    "as a TarvicOverflow row")
                                .arg(LossTally::describe(losses.measurement())),
                            2);
    }
}

void Hardware::reportLossesSoon()
{
    if (!d->measuringLosses || d->lossReport.isActive() || !d->packetBuffer->losses().hasNew())
        return;
    const qint64 since = d->lastLossReport.isValid() ? d->lastLossReport.elapsed() : kLossReportMs;
    d->lossReport.start(int(std::max<qint64>(0, kLossReportMs - since)));
}

void Hardware::reportLosses()
{
    if (d->lastLossReport.isValid() && d->lastLossReport.elapsed() < kLossReportMs) {
        reportLossesSoon();
        return;
    }
    LossTally& losses = d->packetBuffer->losses();
    if (!losses.hasNew())
        return;
    d->lastLossReport.start();
    emit logMessage(getName(), QString("the card's buffer overflowed: %1").arg(LossTally::describe(losses.takeNew())), 2);
}

// --- configuration ------------------------------------------------------------------------------

void Hardware::save(QDomNode& node)
{
    QDomDocument document = node.ownerDocument();
    QDomElement channels = document.createElement("HardwareChannelConfiguration");
    d->controllers->save(channels);
    node.appendChild(channels);
    QDomElement buffers = document.createElement("BufferConfiguration");
    d->transmitList->save(buffers);
    node.appendChild(buffers);
    QDomElement trigger = document.createElement("Trigger");
    d->trigger->save(trigger);
    node.appendChild(trigger);
}

void Hardware::load(const QDomNode& node)
{
    for (QDomElement section = node.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        const QString tag = section.tagName();
        if (tag == "HardwareChannelConfiguration")
            d->controllers->load(section);
        else if (tag == "BufferConfiguration")
            d->transmitList->load(section);
        else if (tag == "Trigger")
            d->trigger->load(section);
    }
    // A controller the user switched off and saved stays off.
    rebuildControllers(true);
}
