#pragma once

#include "interfaces/LedgeroIF.h"
#include "packet/PacketRun.h"
#include "plugins/ledgero/Logger.h"
#include "plugins/ledgero/ledgeroconfig.h"

#include <QDomDocument>
#include <QPointer>

class FrameModelList;
class FrameModelStacked;
class TraceWidget;

namespace iSievex {
class SievexIF;
}

// A data trace: while a measurement runs (or until it is paused) it passes every packet of its
// hardware through its filter, when it has one, into the stacked and the continuous table and
// its text log. Its widget shows one of the tables; every control of the widget comes back to the
// trace as a slot call, and the trace sets the widget's state.
class Ledgero : public iLedgero::LedgeroIF {
    Q_OBJECT
public:
    enum Model { StackedModel = 0, ContinuousModel = 1 };

    explicit Ledgero(QObject* parent = nullptr);
    ~Ledgero() override;
    using iLedgero::LedgeroIF::monitoringStart;

    // Made with `parent` on the first call; every call shows the selected table in it.
    QWidget* getWidget(QWidget* parent) override;
    QString getName() override;
    void setName(const QString& name) override;
    iLedgero::LedgeroFactoryIF* getFactory() override;
    // The view settings, the filter's rules and the log settings. Before the widget exists, the
    // view settings last loaded (a new trace's defaults), which a widget made later takes.
    void save(QDomNode& parent) override;
    void load(const QDomNode& node) override;

    bool isMonitoring() const { return monitoring_; }
    int selectedModel() const { return selected_; }
    FrameModelStacked* stackedModel() const { return stacked_; }
    FrameModelList* continuousModel() const { return list_; }
    iSievex::SievexIF* filter() const { return filter_; }
    Logger& logger() { return logger_; }
    // The view settings the last load read.
    const ledgeroconfig& loadedConfig() const { return loaded_; }

    // What a measurement may take of memory beyond what the trace holds now, in bytes
    // (iLedgero::kMeasurementMemory), which the analyser weighs before Start All: the continuous
    // table's row pointers up to its 10,000 rows; copies of 10,000 records where the filter may
    // take only a few records of a run (a filter that does not say it takes every record); the
    // stacked table's keys, as many as it holds or kExpectedKeys, with what it defers; the log
    // file's buffer and writer thread while logging is on.
    Q_INVOKABLE qint64 measurementMemory() const;
    // What the traces of one card hold together of the card's runs (iLedgero::kSharedMeasurementMemory).
    Q_INVOKABLE qint64 sharedMeasurementMemory() const;
    // The keys a stacked table is weighed with before it has seen as many.
    static constexpr qint64 kExpectedKeys = 256;

public slots:
    void addPacket(TarvicPacket* pPacket) override;
    // Each record of a card's run as addPacket takes it, with the trace's parts at hand for the
    // whole run: what the filter lets through is kept in the run, which every trace of the card
    // shares, rather than copied. A slot of this class, which a host finds by its signature
    // (iLedgero::kAddPacketsSlot).
    void addPackets(const PacketRun& run);
    void monitoringPreStart() override;
    void monitoringStart(bool reset) override;
    void monitoringStop() override;
    void monitoringPostStop() override;

    // True stops the trace, false resumes it without clearing; the pause button follows.
    void pause(bool state);
    void setHex(bool state);
    // 0 the stacked table, 1 the continuous one; another index is stored and shows the stacked
    // table at the next getWidget.
    void selectModel(int index);
    void showFilterDialog();
    void clear();
    void setUpdateRate(int rate);

private:
    // Stores and logs the records of addPackets' current span; the span then begins after them.
    void storePending();
    // A record could not be stored for lack of memory: the trace pauses, and says so once.
    void outOfMemory();

    QPointer<TraceWidget> widget_;
    QString name_;
    int selected_ = StackedModel;
    FrameModelStacked* stacked_;
    FrameModelList* list_;
    Logger logger_;
    iSievex::SievexIF* filter_;
    bool monitoring_ = false;
    // Within addPackets: the run, and the records of it accepted and not yet stored.
    const PacketRun* pendingRun_ = nullptr;
    int pendingFirst_ = 0;
    int pendingCount_ = 0;
    ledgeroconfig loaded_;
    bool loadedAny_ = false;
    // The "Filter" element read while the filter plug-in is missing, written back as it was.
    QDomDocument keptFilter_;
};
