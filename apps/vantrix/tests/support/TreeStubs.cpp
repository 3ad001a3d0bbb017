/*
 * Feeds a configuration tree with plug-ins made in memory and lets a test steer and observe them.
 * StubPlugins answers the tree's search, a loaded StubPlugin hands out its factory, and the
 * factory creates the card or trace objects, which log their calls and emit or count packets.
 * savedSection and loadSection pass the tree's settings through XML. The journal, the plug-in
 * lister and the log object are shared by the whole process, so the objects that install the last
 * two remove them again when destroyed.
 */
#include "apps/vantrix/tests/support/TreeStubs.h"

#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/Vantrix.h"
#include "appservices/Configuration.h"
#include "packet/TarvicPacket.h"
#include "plugins/vantrixhw/tests/support/XmlText.h"

#include <QDomDocument>
#include <QDomElement>
#include <QLabel>
#include <QMetaMethod>

#include <new>

#include <cstring>
#include <new>
#include <vector>

namespace treestubs {

QStringList& journal()
{
    // Created on first use and kept until the process ends. Nothing here empties it, so a test
    // that compares whole journals has to clear it through the returned reference.
    static QStringList lines;
    return lines;
}

StubPlugin::StubPlugin(QString name, unsigned int version, void* factory, QString description)
    : name_(std::move(name))
    , version_(version)
    , factory_(factory)
    , description_(std::move(description))
{
}

bool StubPlugin::load(void*)
{
    // getPluginFactory() looks at this result, so the factory stays null until a load has
    // succeeded.
    loaded_ = loads;
    return loads;
}

StubHardware::StubHardware(StubHardwareFactory* factory, QString identifier)
    : factory_(factory)
    , identifier_(std::move(identifier))
{
}

StubHardware::~StubHardware()
{
    journal() << "delete " + identifier_;
    // `widget_` is a QPointer: if the parent widget has already deleted the label, it is null here
    // and nothing is deleted twice.
    delete widget_;
}

QWidget* StubHardware::getConfigWidget(QWidget* parent)
{
    // The parent counts only when the label is made. Later calls return the same label whatever
    // parent they pass, and a new one is made only after the old one was destroyed.
    if (!widget_) {
        widget_ = new QLabel("widget of " + identifier_, parent);
        if (factory_->widgetHeight > 0)
            widget_->setMinimumHeight(factory_->widgetHeight);
    }
    return widget_;
}

iVantrixHardware::VantrixHardwareFactoryIF* StubHardware::getFactory()
{
    return factory_;
}

int StubHardware::setHardware(QString identifier)
{
    // An identifier that already has an object is refused, and that includes this card's own
    // present name.
    if (!factory_->cards.contains(identifier) || factory_->object(identifier))
        return -1;
    // Must come before `identifier_` changes, because the factory finds the old entry by
    // getName().
    factory_->rename(this, identifier);
    identifier_ = identifier;
    emit newName(identifier_);
    return 0;
}

void StubHardware::save(QDomNode& node)
{
    QDomElement element = node.ownerDocument().createElement("StubSection");
    element.setAttribute("setting", setting);
    node.appendChild(element);
}

void StubHardware::load(const QDomNode& node)
{
    ++loads;
    const QDomElement element = node.firstChildElement("StubSection");
    // Without a section the previous setting stays, and the check below then applies to that one.
    if (!element.isNull())
        setting = element.attribute("setting");
    if (setting == kOutOfMemory)
        throw std::bad_alloc();
}

void StubHardware::sendPackets(int count)
{
    // The packets live only for this call, so a receiver of newPacket must not keep the pointer,
    // nor take it through a queued connection.
    std::vector<TarvicPacket> packets(size_t(count), TarvicPacket(nullptr));
    if (emitsRuns_) {
        emit newPackets(PacketRun(packets));
        if (!isSignalConnected(QMetaMethod::fromSignal(&VantrixHardwareIF::newPacket)))
            return;
    }
    for (TarvicPacket& packet : packets)
        emit newPacket(&packet);
}

void StubHardware::deliver(qint64 count)
{
    // With 5 left, deliver(3) leaves 2 and stays silent; deliver(10) then sends those 2 and tells
    // the end once.
    for (; count > 0 && left > 0; --count, --left)
        sendPacket();
    if (left == 0 && delivering) {
        // Cleared before the signal, so a slot that asks deliveringPackets() gets false and a
        // further deliver() does not signal again.
        delivering = false;
        emit packetsDelivered();
    }
}

qint64 StubHardware::deliverNow()
{
    if (!delivering)
        return 0;
    journal() << "deliver now " + identifier_;
    // Kept aside because deliver() counts `left` down to zero.
    const qint64 count = left;
    deliver(count);
    return count;
}

StubRunHardware::StubRunHardware(StubHardwareFactory* factory, QString identifier)
    : StubHardware(factory, std::move(identifier))
{
    emitsRuns_ = true;
}

StubHardwareFactory::StubHardwareFactory(QString name, QStringList cardList, bool initSucceeds)
    : cards(std::move(cardList))
    , name_(std::move(name))
    , initSucceeds_(initSucceeds)
{
}

StubHardwareFactory::~StubHardwareFactory()
{
    // Deletes what is still in the map. A card's object must therefore go through
    // releaseHardware(), which takes it out first; a plain delete elsewhere would leave a dangling
    // entry.
    qDeleteAll(objects_);
}

bool StubHardwareFactory::init()
{
    emit logMessage("Stub " + name_, "init", 1);
    return initSucceeds_;
}

QList<HardwareListEntry> StubHardwareFactory::getHardwareList()
{
    ++listings;
    QList<HardwareListEntry> entries;
    for (const QString& card : std::as_const(cards)) {
        if (!objects_.contains(card))
            entries.append({card, "card " + card, this});
    }
    return entries;
}

iVantrixHardware::VantrixHardwareIF* StubHardwareFactory::getHardware(QString identifier)
{
    if (refuses)
        return nullptr;
    // The identifier is not checked against `cards`, so a card that is not listed gets an object
    // too.
    if (StubHardware* existing = objects_.value(identifier))
        return existing;
    auto* hardware = emitsRuns ? new StubRunHardware(this, identifier) : new StubHardware(this, identifier);
    objects_.insert(identifier, hardware);
    return hardware;
}

void StubHardwareFactory::releaseHardware(iVantrixHardware::VantrixHardwareIF* hardware)
{
    journal() << "release " + hardware->getName();
    objects_.remove(hardware->getName());
    delete hardware;
}

void StubHardwareFactory::rename(StubHardware* hardware, const QString& identifier)
{
    objects_.remove(hardware->getName());
    objects_.insert(identifier, hardware);
}

StubTrace::StubTrace(StubTraceFactory* factory, QObject* parent)
    : iLedgero::LedgeroIF(parent)
    , factory_(factory)
{
}

StubTrace::~StubTrace()
{
    journal() << "delete " + name_;
    delete widget_;
}

QWidget* StubTrace::getWidget(QWidget* parent)
{
    if (!widget_) {
        widget_ = new QLabel("trace widget", parent);
        if (factory_->widgetHeight > 0)
            widget_->setMinimumHeight(factory_->widgetHeight);
        if (factory_->widgetWidth > 0)
            widget_->setMinimumWidth(factory_->widgetWidth);
    }
    return widget_;
}

void StubTrace::setName(const QString& name)
{
    name_ = name;
    emit newName(name_);
}

iLedgero::LedgeroFactoryIF* StubTrace::getFactory()
{
    return factory_;
}

void StubTrace::save(QDomNode& parent)
{
    parent.toElement().setAttribute("setting", setting);
}

void StubTrace::load(const QDomNode& node)
{
    // A missing attribute empties the setting, whereas a card without its section keeps the old
    // one.
    setting = node.toElement().attribute("setting");
    if (setting == kOutOfMemory)
        throw std::bad_alloc();
}

void StubTrace::monitoringStart(bool)
{
    // Written before the throw, so a failed start still shows in the journal.
    journal() << "start " + name_;
    if (startFails)
        throw std::bad_alloc();
}

void StubTrace::addPacket(TarvicPacket* packet)
{
    quint32 type = 0;
    // Copied out, which needs no particular alignment of the packet's bytes. A first word of zero
    // counts the packet as empty.
    std::memcpy(&type, packet->constPointer(), sizeof type);
    if (type == 0)
        ++emptyPackets;
    ++packets;
}

void StubRunTrace::addPackets(const PacketRun& run)
{
    ++runs;
    runPackets += run.size();
}

StubTraceFactory::StubTraceFactory(QString name)
    : name_(std::move(name))
{
}

iLedgero::LedgeroIF* StubTraceFactory::create(QObject* parent)
{
    if (refuses)
        return nullptr;
    // The factory keeps no list of its traces; their lifetime is up to the parent or the caller.
    return takesRuns ? new StubRunTrace(this, parent) : new StubTrace(this, parent);
}

RecordingLog::RecordingLog()
{
    Vantrix::setLogObject(this);
}

RecordingLog::~RecordingLog()
{
    // Leaves no log object at all, not the one installed before, so two of these should not
    // overlap.
    Vantrix::setLogObject(nullptr);
}

int RecordingLog::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(lines.size());
}

QVariant RecordingLog::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return lines.value(index.row());
}

void RecordingLog::logMessage(QString source, QString message, int type)
{
    // Source and message go in by one call, so a "%3" inside the source is not taken for a
    // placeholder. Type 2, source "A" and message "b" give "2 A: b".
    lines << QStringLiteral("%1 %2: %3").arg(type).arg(source, message);
}

QString savedSection(ConfigurationTreeModel& model)
{
    QDomDocument document;
    QDomNode section = document.appendChild(document.createElement("ConfigurationModel"));
    model.save(section);
    return XmlText(section);
}

void loadSection(ConfigurationTreeModel& model, const QByteArray& text)
{
    // Parsed as the program parses its configuration file, section included.
    QDomDocument document;
    if (!Configuration::parse(text, document).why.isEmpty())
        return;
    // The root element itself is the section, so the text must not wrap it in an outer element.
    QDomNode section = document.documentElement();
    model.load(section);
}

StubPlugins::StubPlugins()
{
    // The lists are read at each search, so plug-ins added later are found too. The version
    // compared is that of the interface asked for, not the one given to addHardware() or
    // addTrace().
    ConfigurationTreeModel::setPluginLister([this](const QString& interfaceName, unsigned int version) {
        QList<iPlugin*> found;
        const bool hardware = interfaceName == "VantrixHardware" && version == 0x01010000;
        const bool traces = interfaceName == "LedgeroInterface" && version == 0x01020000;
        if (hardware || traces) {
            for (const auto& plugin : hardware ? hardware_ : traces_)
                found.append(plugin.get());
        }
        return found;
    });
}

StubPlugins::~StubPlugins()
{
    // The lister holds `this`, so it must not outlive the object.
    ConfigurationTreeModel::setPluginLister({});
}

StubPlugin* StubPlugins::addHardware(const QString& pluginName, iVantrixHardware::VantrixHardwareFactoryIF* factory, unsigned int version)
{
    // Held by unique_ptr, so the returned pointer stays valid when the vector grows.
    hardware_.push_back(std::make_unique<StubPlugin>(pluginName, version, factory));
    return hardware_.back().get();
}

StubPlugin* StubPlugins::addTrace(const QString& pluginName, iLedgero::LedgeroFactoryIF* factory, unsigned int version,
                                  const QString& description)
{
    traces_.push_back(std::make_unique<StubPlugin>(pluginName, version, factory, description));
    return traces_.back().get();
}

} // namespace treestubs
