#pragma once

#include "interfaces/DiarexIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "interfaces/iPlugin.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>

class ConfigurationTreeModel;

// Stand-ins for the plug-ins the configuration tree loads: they record what the tree does to them
// in one journal, in the order it happens.
namespace treestubs {

// What happened, one line per event ("pre-start Card 1", "release Card 1", "delete Trace 3", ...).
QStringList& journal();

// The setting on which a card's or a trace's load runs out of memory, as a large configuration's may.
inline const QString kOutOfMemory = QStringLiteral("out of memory");

// A found plug-in library: loads or not, gives its factory or not.
class StubPlugin : public iPlugin {
    Q_OBJECT
public:
    StubPlugin(QString name, unsigned int version, void* factory, QString description = QString());

    QString getInterfaceName() const override { return {}; }
    unsigned int getInterfaceVersion() const override { return 0; }
    QString getPluginName() const override { return name_; }
    unsigned int getPluginVersion() const override { return version_; }
    QString getFileName() const override { return {}; }
    QString getFileDirectory() const override { return {}; }
    QString getDescription() const override { return description_; }
    void* getPluginFactory() const override { return loaded_ ? factory_ : nullptr; }
    QString getCreation() const override { return {}; }
    unsigned int getRevision() const override { return 0; }
    bool load(void* user) override;
    void unload(void*) override { loaded_ = false; }
    bool getDebug() const override { return false; }
    QString getCompiler() const override { return {}; }

    bool loads = true;

private:
    QString name_;
    unsigned int version_;
    void* factory_;
    QString description_;
    bool loaded_ = false;
};

class StubHardwareFactory;

// One card's hardware object: a label as configuration widget, one "StubSection" element as its
// section. It emits each packet by newPacket, as a card plug-in built before runs did.
class StubHardware : public iVantrixHardware::VantrixHardwareIF {
    Q_OBJECT
public:
    StubHardware(StubHardwareFactory* factory, QString identifier);
    ~StubHardware() override;

    bool updateInfo() override { return true; }
    quint32 getReserved() override { return 0; }
    QString getType() override { return QStringLiteral("Stub"); }
    QString getName() override { return identifier_; }
    QString getInfo() override { return "info of " + identifier_; }
    QWidget* getConfigWidget(QWidget* parent) override;
    iVantrixHardware::VantrixHardwareFactoryIF* getFactory() override;
    int setHardware(QString identifier) override;
    QPixmap getStatusIcon() override { return icon; }
    void save(QDomNode& node) override;
    void load(const QDomNode& node) override;

    void monitoringPreStart() override { journal() << "pre-start " + identifier_; }
    void monitoringStart(bool) override { journal() << "start " + identifier_; }
    void monitoringStop() override
    {
        journal() << "stop " + identifier_;
        left = packetsAtStop;
        delivering = left > 0;
    }
    void monitoringPostStop() override { journal() << "post-stop " + identifier_; }
    Q_INVOKABLE bool deliveringPackets() const { return delivering; }
    // As the card plug-in's object answers them, asked by name.
    Q_INVOKABLE qint64 packetsToDeliver() const { return left; }
    Q_INVOKABLE qint64 deliverNow();

    // Emits one empty packet, as a card's receive path would emit a received one.
    void sendPacket() { sendPackets(1); }
    // Emits `count` empty packets: each by newPacket; where the class emits runs, as one run by
    // newPackets and each by newPacket only where something is connected to it.
    void sendPackets(int count);
    // Hands over `count` of the packets its reader took before the stop, as a slice of the event
    // loop would; packetsDelivered() after the last.
    void deliver(qint64 count);
    // Hands over what is left.
    void finishDelivering() { deliver(left); }

    // The packets a stop leaves to hand over after it, as a card's reader that queued some.
    qint64 packetsAtStop = 0;
    qint64 left = 0;
    bool delivering = false;

    QString setting;   // what the section carries
    int loads = 0;     // sections read
    QPixmap icon;

signals:
    // As a card's object tells that its information, and with it its status picture, changed.
    void newInfo(QString info);

protected:
    bool emitsRuns_ = false;

private:
    StubHardwareFactory* factory_;
    QString identifier_;
    QPointer<QWidget> widget_;
};

// A card's object that emits runs, and says so in its class.
class StubRunHardware : public StubHardware {
    Q_OBJECT
    Q_CLASSINFO("VantrixPacketRuns", "true")
public:
    StubRunHardware(StubHardwareFactory* factory, QString identifier);
};

// A hardware plug-in's factory over a list of cards: one object per card, the cards without one
// listed as available.
class StubHardwareFactory : public iVantrixHardware::VantrixHardwareFactoryIF {
    Q_OBJECT
public:
    StubHardwareFactory(QString name, QStringList cards, bool initSucceeds = true);
    ~StubHardwareFactory() override;

    bool init() override;
    QList<HardwareListEntry> getHardwareList() override;
    iVantrixHardware::VantrixHardwareIF* getHardware(QString identifier) override;
    void releaseHardware(iVantrixHardware::VantrixHardwareIF* hardware) override;
    QString getDescription() override { return QStringLiteral("stub hardware"); }
    QString getName() override { return name_; }

    StubHardware* object(const QString& identifier) const { return objects_.value(identifier); }
    int objectCount() const { return static_cast<int>(objects_.size()); }
    void rename(StubHardware* hardware, const QString& identifier);

    QStringList cards;
    // Gives a null object for every identifier.
    bool refuses = false;
    // How often the cards were listed.
    int listings = 0;
    // The least height of each card's widget; 0 leaves the label's own.
    int widgetHeight = 0;
    // Makes StubRunHardware objects.
    bool emitsRuns = false;

private:
    QString name_;
    bool initSucceeds_;
    QMap<QString, StubHardware*> objects_;
};

class StubTraceFactory;

// A data trace: a label as widget, a "setting" attribute as its settings; counts the packets.
class StubTrace : public iLedgero::LedgeroIF {
    Q_OBJECT
public:
    StubTrace(StubTraceFactory* factory, QObject* parent);
    ~StubTrace() override;

    QWidget* getWidget(QWidget* parent) override;
    QString getName() override { return name_; }
    void setName(const QString& name) override;
    iLedgero::LedgeroFactoryIF* getFactory() override;
    void save(QDomNode& parent) override;
    void load(const QDomNode& node) override;

    void addPacket(TarvicPacket* packet) override;
    void monitoringPreStart() override { journal() << "pre-start " + name_; }
    // Runs out of memory where `startFails` says so, as an allocation of a trace's start may.
    void monitoringStart(bool) override;
    void monitoringStop() override { journal() << "stop " + name_; }
    void monitoringPostStop() override { journal() << "post-stop " + name_; }
    // As the trace plug-in's object answers them, asked by name (iLedgero::kMeasurementMemory,
    // kSharedMeasurementMemory).
    Q_INVOKABLE qint64 measurementMemory() const { return need; }
    Q_INVOKABLE qint64 sharedMeasurementMemory() const { return sharedNeed; }

    QString setting;
    int packets = 0;   // taken by addPacket
    int emptyPackets = 0;
    qint64 need = 0;
    qint64 sharedNeed = 0;
    bool startFails = false;

private:
    StubTraceFactory* factory_;
    QString name_;
    QPointer<QWidget> widget_;
};

// A trace that takes runs of records by a slot of its own class, counted apart from addPacket's.
class StubRunTrace : public StubTrace {
    Q_OBJECT
public:
    using StubTrace::StubTrace;

    int runs = 0;
    int runPackets = 0;

public slots:
    void addPackets(const PacketRun& run);
};

class StubTraceFactory : public iLedgero::LedgeroFactoryIF {
public:
    explicit StubTraceFactory(QString name);

    iLedgero::LedgeroIF* create(QObject* parent) override;
    quint32 version() override { return 0x01020000; }
    QString name() override { return name_; }

    bool refuses = false;
    // The least height and width of each trace's widget; 0 leaves the label's own.
    int widgetHeight = 0;
    int widgetWidth = 0;
    // Makes StubRunTrace objects.
    bool takesRuns = false;

private:
    QString name_;
};

// The log object of start-up: keeps every line as "type source: message".
class RecordingLog : public iDiarex::DiarexIF {
    Q_OBJECT
public:
    // Installed as the program's log object for as long as it lives.
    RecordingLog();
    ~RecordingLog() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QWidget* getWidget(QWidget*) override { return nullptr; }
    void save(QDomNode&) override {}
    void load(const QDomNode&) override {}

    QStringList lines;

public slots:
    void logMessage(QString source, QString message, int type = 1) override;
};

// The tree's section as the main window stores it ("ConfigurationModel"), attributes in name order.
QString savedSection(ConfigurationTreeModel& model);
// Loads `text`, read as XML as the configuration file is (Configuration::parse), into the tree
// as its section; nothing when it does not parse.
void loadSection(ConfigurationTreeModel& model, const QByteArray& text);

// The plug-ins a tree finds, installed as its lister for as long as the object lives.
class StubPlugins {
public:
    StubPlugins();
    ~StubPlugins();

    StubPlugin* addHardware(const QString& pluginName, iVantrixHardware::VantrixHardwareFactoryIF* factory, unsigned int version = 0x01020304);
    StubPlugin* addTrace(const QString& pluginName, iLedgero::LedgeroFactoryIF* factory, unsigned int version = 0x01020000,
                         const QString& description = QString());

private:
    std::vector<std::unique_ptr<StubPlugin>> hardware_;
    std::vector<std::unique_ptr<StubPlugin>> traces_;
};

} // namespace treestubs
