#pragma once

#include "cardapi/api/tvBase.h"
#include "interfaces/VantrixHardwareIF.h"

#include <QMap>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>

class CommunicationControllerList;
class TarvicInfo;

// The card plug-in's object for one card identifier, as the analyser places it in its tree: the
// card's information record and, while a measurement runs, its open handle; the parts that
// configure the card (controllers, transmit buffers, trigger lines) and its receive path; the
// four monitoring stages over all of them; the status picture and information text; and the
// three configuration sections. Every card access goes through gMantlet.
class Hardware : public iVantrixHardware::VantrixHardwareIF {
    Q_OBJECT
    // Emits newPackets, and newPacket only where something is connected to it
    // (iVantrixHardware::kPacketRunsInfo).
    Q_CLASSINFO("VantrixPacketRuns", "true")
public:
    // Only the factory makes these.
    Hardware(QObject* parent, const TarvicInfo& info);
    // Stops what a running measurement left running and closes the card.
    ~Hardware() override;

    bool updateInfo() override;
    quint32 getReserved() override;
    QString getType() override;
    QString getName() override;
    QString getInfo() override;
    QWidget* getConfigWidget(QWidget* parent) override;
    iVantrixHardware::VantrixHardwareFactoryIF* getFactory() override;
    // 0 moved; -1 the cards cannot be listed; -2 no card has that identifier; -3 measuring.
    int setHardware(QString identifier) override;
    // OK or Critical, as the last status check found; never waits on the card. A paint starts the
    // next check when none runs and the last one ended a few seconds ago, or the card's state
    // changed since it started (updateInfo, setHardware, an open or close, a monitoring stage).
    // The check (updateInfo's look-up, then classifyError's version check) runs on a thread of its
    // own, and its answer is applied in this object's thread as those two apply theirs; a picture
    // that changes is announced with newInfo, so that the tree paints it. Nothing else starts a
    // check: an idle window that nothing repaints costs the cards nothing.
    QPixmap getStatusIcon() override;
    // From the stop until the last packet its reader took is out, in slices of the event loop. The
    // analyser asks these by name, through the meta-object (iVantrixHardware::kDeliveringPackets,
    // kPacketsToDeliver, kDeliverNow).
    Q_INVOKABLE bool deliveringPackets() const;
    // The records the reader took that have not reached the receivers yet: after the stop, what
    // its hand-over still has to do.
    Q_INVOKABLE qint64 packetsToDeliver() const;
    // After the stop: hands every record the reader took to the receivers at once, not in slices
    // (the host quits, or clears its tree); packetsDelivered() follows. The records it handed over;
    // 0, doing nothing, when no hand-over is under way.
    Q_INVOKABLE qint64 deliverNow();

    void save(QDomNode& node) override;
    void load(const QDomNode& node) override;

    // --- for the plug-in's other classes
    TarvicInfo cardInfo() const;
    // The open handle; null while the card is closed.
    tvHandle getHandle() const;
    // Opens the card, closing a handle held first; the card API's result.
    tvErrorValue openCard();
    // True at once when no handle is held; else stops a reader still reading it (its lists reach
    // the traces), closes it (forgotten also when that fails) and answers whether the close
    // succeeded.
    bool closeCard();
    // Runs a one-off query on the card: on the open handle when one is held (a measurement's
    // handle is never closed under it), else on a handle opened and closed around the query.
    // The open error, else the query's result.
    tvErrorValue queryCard(const std::function<tvErrorValue(tvHandle)>& query);
    // Controllers of bus type 0 (FlexRay) or 1 (CAN); 0 for any other type.
    int getCcCount(int busType) const;
    // In 16-bit words: what FlexRay controller `ccIndex` allows for that frame id.
    quint16 getMaxPayloadLength(int ccIndex, unsigned frameId);
    // Whether the card reports a termination state for that controller.
    bool isTerminationAvailable(int ccIndex, int busType);
    void setStaticSlots(int ccIndex, int count);
    // Static slot counts by FlexRay controller index, as the controllers reported them.
    QMap<int, quint16> staticSlots() const;
    // The card's controllers, owned by this object.
    CommunicationControllerList* controllerList() const;
    // Checks the versions of firmware, driver and library and keeps the verdict for getInfo.
    tvErrorValue classifyError();
    // Waits for a status check still running and applies its answer now (tests).
    void waitForStatus();

    // The most packets the receive queue held at once, for measurements.
    qsizetype receiveQueuePeak() const;

    // Milliseconds of a monotonic clock, for the status picture's pace; tests set their own.
    void setStatusClock(std::function<qint64()> clock);

    using VantrixHardwareIF::monitoringStart;

public slots:
    void monitoringPreStart() override;
    void monitoringStart(bool reset) override;
    void monitoringStop() override;
    void monitoringPostStop() override;

signals:
    void newInfo(QString info);

private:
    // The reader ended on a failed receive: the card no longer answers until the next measurement.
    void receiveFailed(quint32 result);
    // updateInfo's and classifyError's verdicts on what the card library answered.
    bool applyInfo(tvErrorValue lookup, const TarvicInfo& fresh);
    tvErrorValue classify(tvErrorValue result);
    // Applies the answer of the status check that ended, unless the state it was asked about has
    // passed.
    void takeStatus();
    // A check running now answers for a past state; the next paint starts another.
    void markStatusStale();
    // After a load, the controllers the card has keep the enable state the file gave them.
    void rebuildControllers(bool keepEnableStates = false);
    // Stops the reader, after its last read of the card, and hands everything it read to the
    // traces at once.
    void stopReading();
    // A run of the packet buffer's records, to the receivers of either packet signal.
    void emitPackets(const PacketRun& run);
    // While measuring: what the card lost since the last line, a second after it at the earliest.
    void reportLossesSoon();
    void reportLosses();

    struct Private;
    std::unique_ptr<Private> d;
};
