#include "apps/vantrix/ConfigurationTreeModel.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"
#include "apps/vantrix/ConfigurationTreeItem.h"
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemHwInfo.h"
#include "apps/vantrix/ConfigurationTreeItemKept.h"
#include "apps/vantrix/ConfigurationTreeItemStatic.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/ConfigurationTreeItemTraceInfo.h"
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/HardwareListWidget.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixLogging.h"
#include "apps/vantrix/WindowRoom.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "interfaces/iPlugin.h"

#include <QAction>
#include <QDomDocument>
#include <QDomElement>
#include <QInputDialog>
#include <QLayout>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace {

const QString kSource = QStringLiteral("HardwareList");
const QString kHardwareInterface = QStringLiteral("VantrixHardware");
constexpr unsigned int kHardwareInterfaceVersion = 0x01010000;
const QString kTraceInterface = QStringLiteral("LedgeroInterface");
constexpr unsigned int kTraceInterfaceVersion = 0x01020000;

const QString kFormatConfigurationItem = QStringLiteral("ConfigurationItem");
const QString kFormatTrace = QStringLiteral("Trace");
const QString kFormatHwInfo = QStringLiteral("HwInfo");
const QString kFormatTraceInfo = QStringLiteral("TraceInfo");

const QString kHardwareConfigurations = QStringLiteral("HardwareConfigurations");
const QString kHardware = QStringLiteral("Hardware");
const QString kTrace = QStringLiteral("Trace");
const QString kFactory = QStringLiteral("factory");
const QString kName = QStringLiteral("name");

// The most cards a configuration holds: as many as the card API lists at once, 8 PCI slots and 6
// USB cards. A section naming more keeps the rest as saved, and no more are configured: each card
// takes its dock and configuration pages (1,000 of them held a start for a minute).
constexpr int kMaxCards = 14;

// Numbers the traces of the process, named or not.
int gTraceCounter = 0;

// How often a stop that hands over tells how far it is: a few times a second.
constexpr int kStopProgressMs = 250;

// Asks a card or trace object for what its plug-in offers beyond the interface, through its
// meta-object: `method`, a Q_INVOKABLE that takes nothing and answers a qint64
// (iVantrixHardware::kPacketsToDeliver, kDeliverNow; iLedgero::kMeasurementMemory,
// kSharedMeasurementMemory). 0 where the object has no such method.
qint64 askCard(QObject* card, const char* method)
{
    const QMetaObject* meta = card->metaObject();
    const int index = meta->indexOfMethod(method);
    if (index < 0)
        return 0;
    const QMetaMethod found = meta->method(index);
    if (found.returnMetaType() != QMetaType::fromType<qint64>() || found.parameterCount() != 0)
        return 0;
    qint64 answer = 0;
    found.invoke(card, Qt::DirectConnection, Q_RETURN_ARG(qint64, answer));
    return answer;
}

ConfigurationTreeModel::PluginLister& lister()
{
    static ConfigurationTreeModel::PluginLister current;
    return current;
}

QList<iPlugin*> listPlugins(const QString& interfaceName, unsigned int version)
{
    if (lister())
        return lister()(interfaceName, version);
    QList<iPlugin*> plugins;
    for (Plugin* plugin : Addonry::getInstance()->getPlugins(interfaceName, version, Addonry::Exact))
        plugins.append(plugin);
    return plugins;
}

QString pluginTitle(const iPlugin* plugin)
{
    return QStringLiteral("%1 (%2)").arg(plugin->getPluginName(),
                                          VersionNumber::toString(plugin->getPluginVersion(), VersionNumber::Dotted));
}

// Where a missing plug-in was to be found, for the line that names it: the folder the plug-ins
// belong in while the standard folders are searched (others among them, such as the build tree's
// "plugins" beside bin/, hold no plug-in), else the folders the user's configuration names.
QString searchedFolders()
{
    Addonry* addonry = Addonry::getInstance();
    if (addonry->hasStandardPathList())
        return QStringLiteral("the plugin folder %1").arg(addonry->pluginFolder());
    const QStringList folders = addonry->searchedFolders();
    if (folders.isEmpty())
        return QStringLiteral("no plugin folder");
    return QStringLiteral("the plugin folders %1").arg(folders.join(QStringLiteral(", ")));
}

// A drag payload up to its first zero byte, as 8-bit text.
QString payloadText(const QByteArray& payload)
{
    const qsizetype end = payload.indexOf('\0');
    return QString::fromLatin1(end < 0 ? payload : payload.left(end));
}

// What a hardware object and a trace can do beyond their interfaces' virtual functions is looked up
// here, in their meta-objects: a plug-in built before has none of it, and is called only through
// the slots it was built with.

// Whether the hardware object emits its packets a run at a time too (newPackets): its class says so.
bool EmitsPacketRuns(const iVantrixHardware::VantrixHardwareIF* hardware)
{
    const QMetaObject* meta = hardware->metaObject();
    const int index = meta->indexOfClassInfo(iVantrixHardware::kPacketRunsInfo);
    return index >= 0 && qstrcmp(meta->classInfo(index).value(), "true") == 0;
}

// Whether packets its reader took before the stop are still on their way to the traces.
bool DeliveringPackets(iVantrixHardware::VantrixHardwareIF* hardware)
{
    const QMetaObject* meta = hardware->metaObject();
    const QMetaMethod method = meta->method(meta->indexOfMethod(iVantrixHardware::kDeliveringPackets));
    if (!method.isValid() || method.returnMetaType() != QMetaType::fromType<bool>())
        return false;
    bool delivering = false;
    return method.invoke(hardware, Qt::DirectConnection, Q_RETURN_ARG(bool, delivering)) && delivering;
}

// Each record reaches the trace once: a run at a time where the hardware emits runs and the trace
// takes them (with many traces on a card, a call for each packet and trace was most of the
// window's work), else by newPacket to addPacket.
void ConnectPackets(iVantrixHardware::VantrixHardwareIF* hardware, iLedgero::LedgeroIF* trace)
{
    using Hw = iVantrixHardware::VantrixHardwareIF;
    const QMetaObject* meta = trace->metaObject();
    const QMetaMethod takesRuns = meta->method(meta->indexOfSlot(iLedgero::kAddPacketsSlot));
    if (takesRuns.isValid() && EmitsPacketRuns(hardware))
        QObject::connect(hardware, QMetaMethod::fromSignal(&Hw::newPackets), trace, takesRuns);
    else
        QObject::connect(hardware, &Hw::newPacket, trace, &iLedgero::LedgeroIF::addPacket);
}

QString questionRename(const QString& current)
{
    bool ok = false;
    const QString text = QInputDialog::getText(nullptr, ConfigurationTreeModel::tr("Rename"),
                                               ConfigurationTreeModel::tr("newName"), QLineEdit::Normal, current, &ok);
    return ok ? text : QString();
}

} // namespace

void ConfigurationTreeModel::setPluginLister(PluginLister pluginLister)
{
    lister() = std::move(pluginLister);
}

ConfigurationTreeModel::ConfigurationTreeModel(QObject* parent, QMainWindow* mainWindow)
    : QAbstractItemModel(parent)
    , mainWindow_(mainWindow)
    , nameChooser_(questionRename)
{
    if (iDiarex::DiarexIF* log = Vantrix::logObject())
        connect(this, &ConfigurationTreeModel::logMessage, log, &iDiarex::DiarexIF::logMessage);
    connect(&stopProgressTimer_, &QTimer::timeout, this, &ConfigurationTreeModel::tellStopProgress);

    contextMenu_ = new QMenu(mainWindow_);
    renameAction_ = contextMenu_->addAction(tr("rename"), this, &ConfigurationTreeModel::renameSelected);
    deleteAction_ = contextMenu_->addAction(tr("delete"), this, &ConfigurationTreeModel::deleteSelected);
    openAction_ = contextMenu_->addAction(tr("open"), this, &ConfigurationTreeModel::openSelected);

    rootItem_ = new ConfigurationTreeItemStatic(this, QStringLiteral("Configuration Tree"),
                                                QStringLiteral("no Info available"), ConfigurationTreeItem::GroupItem);
    availableHardwareGroup_ = new ConfigurationTreeItemStatic(
        this, QStringLiteral("Available Hardware"),
        QStringLiteral("List of unused Hardware in the sytem\n"
                       "To use one drag/drop one to the \"Configurations\" or doubleclick it"),
        ConfigurationTreeItem::GroupItem);
    filterGroup_ = new ConfigurationTreeItemStatic(
        this, QStringLiteral("Filter"),
        QStringLiteral("List of all Filter plugins. Drag/drop one to a hardware to add it"),
        ConfigurationTreeItem::GroupItem);
    tracesGroup_ = new ConfigurationTreeItemStatic(
        this, QStringLiteral("Traces"),
        QStringLiteral("List of all Trace plugins. Drag/drop one to a hardware to add it"),
        ConfigurationTreeItem::GroupItem);
    ConfigurationTreeItem* separator = new ConfigurationTreeItemStatic(this, QString(29, QLatin1Char('_')), QString(),
                                                      ConfigurationTreeItem::SeparatorItem);
    configurationsGroup_ = new ConfigurationTreeItemStatic(
        this, QStringLiteral("Configurations"),
        QStringLiteral("List of all configured hardwares and their filter/trace"),
        ConfigurationTreeItem::ConfigurationsItem);
    for (ConfigurationTreeItem* group :
         {availableHardwareGroup_, filterGroup_, tracesGroup_, separator, configurationsGroup_})
        rootItem_->appendChild(group);

    loadPlugins();
    update();
}

void ConfigurationTreeModel::hardwareInfoChanged()
{
    auto* hardware = qobject_cast<iVantrixHardware::VantrixHardwareIF*>(sender());
    if (ConfigurationTreeItemHardware* item = hardware ? findHardwareItem(hardware) : nullptr) {
        const QModelIndex index = indexOf(item);
        emit dataChanged(index, index, {Qt::DecorationRole});
    }
}

ConfigurationTreeModel::~ConfigurationTreeModel()
{
    // What the cards took reaches the traces and their log files before they go.
    endMeasurement();
    selectedItem_ = nullptr;
    delete rootItem_;
    // The menu belongs to the main window, which may outlive this tree by far (or be gone).
    delete contextMenu_;
}

QWidget* ConfigurationTreeModel::getWidget(QWidget* parent)
{
    if (!listWidget_) {
        auto* panel = new HardwareListWidget(this, parent);
        connect(panel, &HardwareListWidget::contextMenuRequested, this, &ConfigurationTreeModel::showContextMenu);
        listWidget_ = panel;
    }
    return listWidget_;
}

void ConfigurationTreeModel::loadPlugins()
{
    emit logMessage(kSource, QStringLiteral("Loading Hardware Plugins"), 1);
    hardwareFactories_.clear();
    for (iPlugin* plugin : listPlugins(kHardwareInterface, kHardwareInterfaceVersion)) {
        if (!plugin->load(this))
            continue;
        auto* factory = static_cast<iVantrixHardware::VantrixHardwareFactoryIF*>(plugin->getPluginFactory());
        if (!factory)
            continue;
        emit logMessage(kSource, QStringLiteral("Loading Hardware Plugin '%1'").arg(pluginTitle(plugin)), 1);
        // Before init(), so that what init() reports reaches the log.
        connect(factory, &iVantrixHardware::VantrixHardwareFactoryIF::logMessage, this,
                &ConfigurationTreeModel::logMessage, Qt::UniqueConnection);
        const QString name = factory->getName();
        if (hardwareFactories_.contains(name))
            continue;
        if (factory->init())
            hardwareFactories_.insert(name, factory);
        else
            emit logMessage(kSource, QStringLiteral("'%1' -> init failed Plugin not used").arg(plugin->getPluginName()),
                            3);
    }
    if (hardwareFactories_.isEmpty())
        emit logMessage(kSource, QStringLiteral("No hardware plugins found!"), 3);

    if (tracesGroup_->childCount() > 0) {
        beginRemoveRows(indexOf(tracesGroup_), 0, tracesGroup_->childCount() - 1);
        tracesGroup_->deleteChildren();
        endRemoveRows();
    }
    for (iPlugin* plugin : listPlugins(kTraceInterface, kTraceInterfaceVersion)) {
        if (!plugin->load(this))
            continue;
        auto* factory = static_cast<iLedgero::LedgeroFactoryIF*>(plugin->getPluginFactory());
        if (!factory)
            continue;
        const QString name = factory->name();
        if (traceFactories_.contains(name))
            continue;
        emit logMessage(kSource, QStringLiteral("Loading Trace Plugin '%1'").arg(pluginTitle(plugin)), 1);
        traceFactories_.insert(name, factory);
        appendTreeItem(tracesGroup_,
                       new ConfigurationTreeItemTraceInfo(factory, pluginTitle(plugin), plugin->getDescription(), this));
    }
    if (traceFactories_.isEmpty())
        emit logMessage(kSource, QStringLiteral("No Trace plugins found!"), 3);
}

QModelIndex ConfigurationTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    ConfigurationTreeItem* child = itemOf(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex ConfigurationTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    ConfigurationTreeItem* parentItem = itemOf(index)->parent();
    if (!parentItem || parentItem == rootItem_)
        return {};
    return createIndex(parentItem->row(), 0, parentItem);
}

int ConfigurationTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return itemOf(parent)->childCount();
}

int ConfigurationTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant ConfigurationTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    return itemOf(index)->data(index.column(), role);
}

QVariant ConfigurationTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return rootItem_->data(section, role);
    return {};
}

QModelIndex ConfigurationTreeModel::indexOf(ConfigurationTreeItem* item) const
{
    if (!item || item == rootItem_ || !item->parent())
        return {};
    return createIndex(item->row(), 0, item);
}

ConfigurationTreeItem* ConfigurationTreeModel::itemOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return rootItem_;
    return static_cast<ConfigurationTreeItem*>(index.internalPointer());
}

Qt::ItemFlags ConfigurationTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const ConfigurationTreeItem* item = itemOf(index);
    constexpr Qt::ItemFlags kDraggable = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    switch (item->getKind()) {
    case ConfigurationTreeItem::SeparatorItem:
        return Qt::NoItemFlags;
    case ConfigurationTreeItem::GroupItem:
        return Qt::ItemIsEnabled;
    case ConfigurationTreeItem::ConfigurationsItem:
        // An available card dropped here is configured, as a double click would.
        if (draggedKind_ == ConfigurationTreeItem::HwInfoItem)
            return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
        return Qt::ItemIsEnabled;
    case ConfigurationTreeItem::HardwareItem:
        if ((draggedKind_ == ConfigurationTreeItem::HwInfoItem && item->getFactoryName() == draggedFactoryName_)
            || draggedKind_ == ConfigurationTreeItem::TraceInfoItem)
            return kDraggable | Qt::ItemIsDropEnabled;
        return kDraggable;
    case ConfigurationTreeItem::HwInfoItem:
    case ConfigurationTreeItem::UnassignedItem:
    case ConfigurationTreeItem::TraceItem:
    case ConfigurationTreeItem::TraceInfoItem:
        return kDraggable;
    default:
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
}

QStringList ConfigurationTreeModel::mimeTypes() const
{
    return {kFormatConfigurationItem, kFormatTrace, kFormatHwInfo, kFormatTraceInfo};
}

Qt::DropActions ConfigurationTreeModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QMimeData* ConfigurationTreeModel::mimeData(const QModelIndexList& indexes) const
{
    auto* mime = new QMimeData;
    if (indexes.isEmpty())
        return mime;
    const ConfigurationTreeItem* item = itemOf(indexes.first());
    draggedKind_ = item->getKind();
    draggedFactoryName_ = item->getFactoryName();
    if (draggedKind_ == ConfigurationTreeItem::HwInfoItem)
        mime->setData(kFormatHwInfo, item->getMimeData());
    else if (draggedKind_ == ConfigurationTreeItem::TraceInfoItem)
        mime->setData(kFormatTraceInfo, item->getMimeData());
    else
        mime->setData(kFormatConfigurationItem, QByteArray());
    return mime;
}

bool ConfigurationTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int column,
                                          const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (column > 0 || !parent.isValid() || !data)
        return false;
    ConfigurationTreeItem* target = itemOf(parent);
    const bool onHardware = target->getKind() == ConfigurationTreeItem::HardwareItem;
    if (data->hasFormat(kFormatTraceInfo)) {
        const QByteArray payload = data->data(kFormatTraceInfo);
        if (!onHardware || payload.isEmpty())
            return false;
        createTrace(payloadText(payload), QString(), target);
        return true;
    }
    if (data->hasFormat(kFormatHwInfo)) {
        const QString identifier = payloadText(data->data(kFormatHwInfo));
        if (target == configurationsGroup_ && draggedKind_ == ConfigurationTreeItem::HwInfoItem) {
            createWithFirstTrace(draggedFactoryName_, identifier);
            return true;
        }
        if (!onHardware)
            return false;
        auto* hardware = static_cast<ConfigurationTreeItemHardware*>(target)->getObject();
        if (!hardware)
            return false;
        hardware->setHardware(identifier);
        update();
        return true;
    }
    return true;
}

void ConfigurationTreeModel::save(QDomNode& node)
{
    saveItems(node, configurationsGroup_);
}

void ConfigurationTreeModel::saveItems(QDomNode& node, ConfigurationTreeItem* item)
{
    QDomDocument document = node.ownerDocument();
    switch (item->getKind()) {
    case ConfigurationTreeItem::ConfigurationsItem: {
        QDomNode element = node.appendChild(document.createElement(kHardwareConfigurations));
        for (int i = 0; i < item->childCount(); ++i)
            saveItems(element, item->child(i));
        break;
    }
    case ConfigurationTreeItem::HardwareItem: {
        iVantrixHardware::VantrixHardwareIF* hardware = static_cast<ConfigurationTreeItemHardware*>(item)->getObject();
        QDomElement element = document.createElement(kHardware);
        element.setAttribute(kFactory, hardware->getFactory()->getName());
        element.setAttribute(kName, hardware->getName());
        hardware->save(element);
        QDomNode placed = node.appendChild(element);
        for (int i = 0; i < item->childCount(); ++i)
            saveItems(placed, item->child(i));
        break;
    }
    case ConfigurationTreeItem::KeptItem:
        static_cast<ConfigurationTreeItemKept*>(item)->save(node);
        break;
    case ConfigurationTreeItem::TraceItem: {
        iLedgero::LedgeroIF* trace = static_cast<ConfigurationTreeItemTrace*>(item)->getObject();
        QDomElement element = document.createElement(kTrace);
        element.setAttribute(kFactory, trace->getFactory() ? trace->getFactory()->name() : QString());
        element.setAttribute(kName, trace->getName());
        trace->save(element);
        QDomNode placed = node.appendChild(element);
        for (int i = 0; i < item->childCount(); ++i)
            saveItems(placed, item->child(i));
        break;
    }
    default:
        break;
    }
}

void ConfigurationTreeModel::load(const QDomNode& node)
{
    const QDomElement configurations = node.firstChildElement(kHardwareConfigurations);
    if (configurations.isNull())
        return;
    // The cards and traces made meanwhile leave "Available Hardware" as it is: it is rebuilt once,
    // after the last of them.
    const bool wasLoading = std::exchange(loading_, true);
    beginDockLayout();
    for (QDomNode child = configurations.firstChild(); !child.isNull(); child = child.nextSibling())
        loadItems(child.toElement(), configurationsGroup_);
    loading_ = wasLoading;
    endDockLayout();
    update();
}

void ConfigurationTreeModel::loadWithLayout(const QDomNode& node)
{
    const bool hadLayout = std::exchange(layoutLoaded_, true);
    load(node);
    layoutLoaded_ = hadLayout;
}

void ConfigurationTreeModel::loadItems(QDomElement element, ConfigurationTreeItem* parent)
{
    const QString tag = element.tagName();
    ConfigurationTreeItem* made = nullptr;
    // An element naming a plug-in that is not there is the user's configuration all the same;
    // one naming none is no configuration of anything.
    const QString factory = element.attribute(kFactory);
    // The item `create` makes, loaded from the element; where memory runs out on the way, what was
    // made goes and the element is kept as saved, under `keptUnder`.
    auto madeAndLoaded = [&](auto create, ConfigurationTreeItem* keptUnder) -> decltype(create()) {
        decltype(create()) item = nullptr;
        try {
            item = create();
            if (item)
                item->getObject()->load(element);
        } catch (const std::bad_alloc&) {
            if (item)
                deleteTreeItem(item);
            keepForLackOfMemory(element, keptUnder);
            return nullptr;
        }
        return item;
    };
    if (tag == kHardware) {
        if (!factory.isEmpty() && !hardwareFactories_.contains(factory)) {
            keep(element, configurationsGroup_, QStringLiteral("hardware"));
            return;
        }
        if (!factory.isEmpty() && cardCount() >= kMaxCards) {
            keepAs(element, configurationsGroup_,
                   QStringLiteral("'%1' is kept as saved: a configuration holds %2 cards at most, as many as the card "
                                  "API lists at once")
                       .arg(element.attribute(kName))
                       .arg(kMaxCards));
            return;
        }
        made = madeAndLoaded([&] { return createHardware(factory, element.attribute(kName)); }, configurationsGroup_);
        if (!made)
            return;
    } else if (tag == kTrace) {
        if (!factory.isEmpty() && !traceFactories_.contains(factory)) {
            keep(element, parent, QStringLiteral("trace"));
            return;
        }
        made = madeAndLoaded([&] { return createTrace(factory, element.attribute(kName), parent); }, parent);
        if (!made)
            return;
    } else {
        return;
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        loadItems(child.toElement(), made);
}

void ConfigurationTreeModel::keep(const QDomElement& element, ConfigurationTreeItem* parent, const QString& kind)
{
    keepAs(element, parent,
           QStringLiteral("No %1 plugin '%2' found in %3: '%4' is kept as saved until the plugin is back")
               .arg(kind, element.attribute(kFactory), searchedFolders(), element.attribute(kName)));
}

void ConfigurationTreeModel::keepForLackOfMemory(const QDomElement& element, ConfigurationTreeItem* parent)
{
    // Kept as read, with what it holds, and saved back unchanged: a start with more memory makes it.
    try {
        keepAs(element, parent,
               QStringLiteral("'%1' is kept as saved: not enough memory to make it").arg(element.attribute(kName)));
    } catch (const std::bad_alloc&) {
    }
}

void ConfigurationTreeModel::keepAs(const QDomElement& element, ConfigurationTreeItem* parent, const QString& text)
{
    qCWarning(lcVantrix).noquote() << text;
    emit logMessage(kSource, text, 2);
    appendTreeItem(parent, new ConfigurationTreeItemKept(this, element, text));
}

int ConfigurationTreeModel::cardCount() const
{
    int cards = 0;
    for (int i = 0; i < configurationsGroup_->childCount(); ++i)
        cards += configurationsGroup_->child(i)->getKind() == ConfigurationTreeItem::HardwareItem ? 1 : 0;
    return cards;
}

ConfigurationTreeItemHardware* ConfigurationTreeModel::findHardwareItem(
    iVantrixHardware::VantrixHardwareIF* hardware) const
{
    for (int i = 0; i < configurationsGroup_->childCount(); ++i) {
        ConfigurationTreeItem* item = configurationsGroup_->child(i);
        if (item->getKind() == ConfigurationTreeItem::HardwareItem
            && static_cast<ConfigurationTreeItemHardware*>(item)->getObject() == hardware)
            return static_cast<ConfigurationTreeItemHardware*>(item);
    }
    return nullptr;
}

ConfigurationTreeItemHardware* ConfigurationTreeModel::createHardware(const QString& factoryName,
                                                                      const QString& identifier)
{
    iVantrixHardware::VantrixHardwareFactoryIF* factory = hardwareFactories_.value(factoryName);
    if (!factory)
        return nullptr;
    if (cardCount() >= kMaxCards) {
        emit logMessage(kSource,
                        QStringLiteral("'%1' is not configured: the configuration holds %2 cards, as many as the card "
                                       "API lists at once")
                            .arg(identifier)
                            .arg(kMaxCards),
                        2);
        return nullptr;
    }
    iVantrixHardware::VantrixHardwareIF* hardware = factory->getHardware(identifier);
    if (!hardware)
        return nullptr;
    // A factory answers the object it already has for a card; a second item would release it twice.
    if (findHardwareItem(hardware)) {
        emit logMessage(kSource, QStringLiteral("'%1' is already configured").arg(hardware->getName()), 2);
        return nullptr;
    }
    ConfigurationTreeItemHardware* item = attachHardware(hardware);
    appendTreeItem(configurationsGroup_, item);
    emit expand(indexOf(configurationsGroup_));
    if (!loading_)
        update();
    return item;
}

ConfigurationTreeItemTrace* ConfigurationTreeModel::createTrace(const QString& factoryName, QString name,
                                                                ConfigurationTreeItem* parent)
{
    iLedgero::LedgeroFactoryIF* factory = traceFactories_.value(factoryName);
    if (!factory)
        return nullptr;
    iLedgero::LedgeroIF* trace = factory->create(this);
    if (!trace)
        return nullptr;
    ++gTraceCounter;
    if (name.isEmpty())
        name = QStringLiteral("Trace %1").arg(gTraceCounter);
    // Named first: its dock takes the name, by which a loaded layout places it.
    trace->setName(name);
    ConfigurationTreeItemTrace* item = attachTrace(trace);
    if (!parent)
        return item;
    appendTreeItem(parent, item);
    emit expand(indexOf(parent));
    if (parent->getKind() == ConfigurationTreeItem::HardwareItem)
        ConnectPackets(static_cast<ConfigurationTreeItemHardware*>(parent)->getObject(), trace);
    if (!loading_)
        update();
    return item;
}

template <typename Object>
void ConfigurationTreeModel::connectStages(Object* object)
{
    connect(this, &ConfigurationTreeModel::sigMonitoringPreStart, object, &Object::monitoringPreStart);
    connect(this, &ConfigurationTreeModel::sigMonitoringStart, object, qOverload<>(&Object::monitoringStart));
    // A trace stops once what the cards' readers took before the stop has reached it.
    if constexpr (std::is_base_of_v<iLedgero::LedgeroIF, Object>)
        connect(this, &ConfigurationTreeModel::sigTracesStop, object, &Object::monitoringStop);
    else
        connect(this, &ConfigurationTreeModel::sigMonitoringStop, object, &Object::monitoringStop);
    connect(this, &ConfigurationTreeModel::sigMonitoringPostStop, object, &Object::monitoringPostStop);
}

DockWidget* ConfigurationTreeModel::addDock(const QString& title, QWidget* widget, Qt::DockWidgetArea area,
                                            DockWidget::ContentMaker make, const QString& kind)
{
    // Titled outside the window: a dock of a main window told of a new title looks for itself
    // among all the window's docks, which made a start of ten thousand traces quadratic.
    auto* dock = new DockWidget(title, &dockNursery_);
    dock->rename(title); // a restored layout places a dock by its object name
    dock->setParent(mainWindow_);
    dock->setHomeArea(area);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    // Closed until the window's room opens it: a dock made in a window not shown yet would
    // otherwise open with the window, past any rule.
    dock->hide();
    dock->setOpener([this](DockWidget* asked) { openAsked(asked); });
    if (make) {
        std::shared_ptr<QSize>& kindSize = contentSizes_[kind];
        if (!kindSize)
            kindSize = std::make_shared<QSize>();
        dock->setContentMaker(std::move(make), kindSize);
    } else {
        dock->setContent(widget);
    }
    // The layout loaded with this section places a dock it names, and asks it to open when it was
    // open. (Qt keeps the place of every dock that left the window too, which is not the user's
    // layout of this configuration: only a loaded layout places docks.)
    if (layoutLoaded_ && mainWindow_->restoreDockWidget(dock))
        return dock;
    // The form with the orientation places the dock as the short form does, without first
    // looking for a new dock among all the docks there are. Areas on the left and right stack
    // their docks vertically, at the top and bottom horizontally.
    const bool stacked = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
    mainWindow_->addDockWidget(area, dock, stacked ? Qt::Vertical : Qt::Horizontal);
    if (dockLayouts_ > 0) {
        openAsked(dock);
        return dock;
    }
    Room room;
    openIfRoom(dock, room);
    tellDocksStartedClosed();
    windowroom::keepWithin(mainWindow_);
    return dock;
}

void ConfigurationTreeModel::beginDockLayout()
{
    ++dockLayouts_;
}

void ConfigurationTreeModel::endDockLayout(const std::function<void()>& restoreLayout)
{
    if (dockLayouts_ == 0 || --dockLayouts_ > 0)
        return;
    if (restoreLayout) {
        ++dockLayouts_;
        restoreLayout();
        --dockLayouts_;
    }
    // In the order they were first asked, which is the tree's order (the order a load makes
    // them in): the first traces of a configuration are the open ones.
    const QList<QPointer<DockWidget>> asked = std::exchange(askedOpen_, {});
    askedOpenSet_.clear();
    Room room;
    for (DockWidget* dock : asked) {
        if (!dock || !dock->waitsToOpen())
            continue;
        dock->setWaitsToOpen(false);
        if (dock->isHidden())
            openIfRoom(dock, room);
    }
    if (restoreLayout) {
        for (DockWidget* dock : mainWindow_->findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!dock->isHidden())
                openBeforeSettling_.insert(dock);
        }
        const QScopedValueRollback settling(settling_, true);
        restoreLayout();
        openBeforeSettling_.clear();
    }
    tellDocksStartedClosed();
    windowroom::keepWithin(mainWindow_);
}

void ConfigurationTreeModel::placeDocksAnew()
{
    beginDockLayout();
    for (DockWidget* dock : docks()) {
        // Out of the window's layout first: a dock added again would be listed twice.
        mainWindow_->removeDockWidget(dock);
        dock->setFloating(false);
        const Qt::DockWidgetArea area = dock->homeArea();
        const bool stacked = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
        mainWindow_->addDockWidget(area, dock, stacked ? Qt::Vertical : Qt::Horizontal);
        openAsked(dock);
    }
    endDockLayout();
}

QList<DockWidget*> ConfigurationTreeModel::docks() const
{
    QList<DockWidget*> made = mainWindow_->findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::sort(made.begin(), made.end(), [](const DockWidget* a, const DockWidget* b) { return a->order() < b->order(); });
    return made;
}

namespace {

// The main window's layout rests meanwhile: in a shown window, a dock shown would lay the window
// out at once, and the window would keep the size it took with the dock open. Its minimum size is
// read all the same, every dock that is open counting whether the window is shown or not.
class LayoutRest {
public:
    explicit LayoutRest(QMainWindow* window)
        : layout_(window->layout())
        , wasEnabled_(layout_->isEnabled())
    {
        layout_->setEnabled(false);
    }
    ~LayoutRest() { layout_->setEnabled(wasEnabled_); }
    LayoutRest(const LayoutRest&) = delete;
    LayoutRest& operator=(const LayoutRest&) = delete;

private:
    QLayout* layout_;
    bool wasEnabled_;
};

} // namespace

bool ConfigurationTreeModel::openIfRoom(DockWidget* dock, Room& room)
{
    // Docks past the screen make a window larger than any screen shows, whose docks lie over each
    // other, and every layout of it costs more the more docks there are. A dock that would make
    // the window outgrow its screen starts closed, in its place, as if its close button had been
    // pressed, the first of its area too (on 800 x 600 a card's dock beside the log view is wider
    // than the screen); "open" on its item shows it.
    const Qt::DockWidgetArea area = mainWindow_->dockWidgetArea(dock);
    const QSize screenRoom = windowroom::roomFor(mainWindow_);
    if (!screenRoom.isValid() || area == Qt::NoDockWidgetArea) {
        dock->open();
        return true;
    }
    // Within one round the window only gains docks: a dock of an area at least as large as one
    // that found no room there finds none.
    const QSize needs = dock->neededSize();
    const auto known = room.noneFor.constFind(area);
    if (known == room.noneFor.cend() || needs.width() < known->width() || needs.height() < known->height()) {
        const LayoutRest rest(mainWindow_);
        const QSize before = mainWindow_->minimumSizeHint();
        dock->open();
        if (windowroom::fits(before, mainWindow_->minimumSizeHint(), screenRoom))
            return true;
        dock->hide();
        room.noneFor.insert(area, dock->neededSize()); // its widget made now, where it was not
    }
    ++docksStartedClosed_;
    return false;
}

void ConfigurationTreeModel::openAsked(DockWidget* dock)
{
    if (settling_) {
        if (openBeforeSettling_.contains(dock))
            dock->open();
        return;
    }
    if (dockLayouts_ > 0) {
        if (!dock->waitsToOpen() && !askedOpenSet_.contains(dock)) {
            askedOpen_.append(dock);
            askedOpenSet_.insert(dock);
        }
        dock->setWaitsToOpen(true);
        return;
    }
    showBeside(dock);
    windowroom::keepWithin(mainWindow_);
}

void ConfigurationTreeModel::showBeside(DockWidget* dock)
{
    const Qt::DockWidgetArea area = mainWindow_->dockWidgetArea(dock);
    const QSize screenRoom = windowroom::roomFor(mainWindow_);
    if (!screenRoom.isValid() || area == Qt::NoDockWidgetArea) {
        dock->open();
        return;
    }
    // The layout as it was, for a dock that even as a tab takes more than the screen has (a card's
    // dock beside the log view on 800 x 600): the docks taken in among its tabs go back to their
    // places, and it floats.
    QByteArray untabbed;
    bool alone = false;
    {
        const LayoutRest rest(mainWindow_);
        const QSize before = mainWindow_->minimumSizeHint();
        const auto fits = [&] { return windowroom::fits(before, mainWindow_->minimumSizeHint(), screenRoom); };
        untabbed = mainWindow_->saveState();
        dock->open();
        alone = !fits() && !(tabBeside(dock, area, fits) && fits());
    }
    if (alone) {
        // No dock of its area to be a tab beside, or even a tab too much. The restore opens the
        // docks that were open, and no other.
        for (DockWidget* other : docks()) {
            if (other != dock && !other->isHidden())
                openBeforeSettling_.insert(other);
        }
        {
            const QScopedValueRollback settling(settling_, true);
            mainWindow_->restoreState(untabbed);
        }
        openBeforeSettling_.clear();
        floatOver(dock, area);
        return;
    }
    // Its tab in front, where it is one (a raise moves a widget among its siblings: only then).
    if (!mainWindow_->tabifiedDockWidgets(dock).isEmpty())
        dock->raise();
}

void ConfigurationTreeModel::floatOver(DockWidget* dock, Qt::DockWidgetArea area)
{
    // Over the side of the window its area lies on, as large as it asks, within the screen; the
    // saved layout keeps it floating there.
    const QRect window = mainWindow_->frameGeometry();
    QRect over(QPoint(), dock->sizeHint().expandedTo(dock->minimumSizeHint()));
    switch (area) {
    case Qt::RightDockWidgetArea: over.moveTopRight(window.topRight()); break;
    case Qt::BottomDockWidgetArea: over.moveBottomLeft(window.bottomLeft()); break;
    default: over.moveTopLeft(window.topLeft()); break;
    }
    if (const QScreen* screen = mainWindow_->screen())
        over = windowroom::placedWithin(over, screen->availableGeometry());
    dock->openFloating(over);
    dock->raise();
}

bool ConfigurationTreeModel::tabBeside(DockWidget* dock, Qt::DockWidgetArea area, const std::function<bool()>& fits)
{
    // A tab beside a dock that is open takes no more room than that dock where the tab bar is
    // there already, and a tab bar's height where it is not. The user keeps every dock open, and
    // the window its size; the saved layout keeps the tab.
    QList<QDockWidget*> beside;
    for (QDockWidget* other : mainWindow_->findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other != dock && !other->isHidden() && !other->isFloating() && mainWindow_->dockWidgetArea(other) == area)
            beside.append(other);
    }
    if (beside.isEmpty())
        return false;
    dock->hide();
    // Among tabs already, else beside the last open one; each dock taken in among the tabs after
    // it frees the room it had of its own.
    std::stable_partition(beside.begin(), beside.end(),
                          [&](QDockWidget* other) { return mainWindow_->tabifiedDockWidgets(other).isEmpty(); });
    QDockWidget* first = beside.takeLast();
    mainWindow_->tabifyDockWidget(first, dock);
    dock->open();
    while (!fits() && !beside.isEmpty())
        mainWindow_->tabifyDockWidget(first, beside.takeLast());
    return true;
}

void ConfigurationTreeModel::tellDocksStartedClosed()
{
    if (docksStartedClosed_ == 0)
        return;
    // Short enough for the log view's message column in a window of some 870 pixels: the way back
    // to a closed window is the part that must show.
    emit logMessage(kSource,
                    docksStartedClosed_ == 1
                        ? QStringLiteral("A new window starts closed for lack of room: 'open' on its item shows it")
                        : QStringLiteral("%1 windows start closed for lack of room: 'open' on an item shows one")
                              .arg(docksStartedClosed_),
                    1);
    docksStartedClosed_ = 0;
}

ConfigurationTreeItemHardware* ConfigurationTreeModel::attachHardware(iVantrixHardware::VantrixHardwareIF* hardware)
{
    if (!hardware)
        return nullptr;
    using Hw = iVantrixHardware::VantrixHardwareIF;
    connect(hardware, &Hw::logMessage, this, &ConfigurationTreeModel::logMessage);
    // A hardware object that tells of new information (its status check answered, its receive
    // failed) may show another status picture: the row is painted anew, and only then.
    if (hardware->metaObject()->indexOfSignal("newInfo(QString)") >= 0)
        connect(hardware, SIGNAL(newInfo(QString)), this, SLOT(hardwareInfoChanged()));
    connectStages(hardware);
    // Queued: the stop goes on from the event loop, never from inside the hardware's own drain.
    connect(hardware, &Hw::packetsDelivered, this, &ConfigurationTreeModel::finishStopOnceDelivered,
            Qt::QueuedConnection);
    DockWidget* dock = addDock(hardware->getName(), hardware->getConfigWidget(mainWindow_), Qt::LeftDockWidgetArea);

    auto* item = new ConfigurationTreeItemHardware(this, hardware);
    emit newInfoText(hardware->getInfo());
    connect(hardware, &Hw::newName, dock, &DockWidget::rename);
    dock->rename(hardware->getName());
    return item;
}

ConfigurationTreeItemTrace* ConfigurationTreeModel::attachTrace(iLedgero::LedgeroIF* trace)
{
    if (!trace)
        return nullptr;
    using Tr = iLedgero::LedgeroIF;
    // A trace reports what the user must act on (its log file no longer written) as hardware does.
    connect(trace, &Tr::logMessage, this, &ConfigurationTreeModel::logMessage);
    connectStages(trace);
    // The trace's widget is made when its dock first opens: the docks that start closed, most of
    // them with many traces, cost none.
    const QPointer<Tr> object(trace);
    DockWidget* dock = addDock(
        trace->getName(), nullptr, Qt::RightDockWidgetArea,
        [this, object] { return object ? object->getWidget(mainWindow_) : nullptr; },
        QString::fromLatin1(trace->metaObject()->className()));

    auto* item = new ConfigurationTreeItemTrace(this, trace, trace->getName(), dock);
    connect(trace, &Tr::newName, dock, &DockWidget::rename);
    return item;
}

void ConfigurationTreeModel::update()
{
    const QModelIndex group = indexOf(availableHardwareGroup_);
    if (availableHardwareGroup_->childCount() > 0) {
        forgetSelection(availableHardwareGroup_, /*childrenOnly=*/true);
        beginRemoveRows(group, 0, availableHardwareGroup_->childCount() - 1);
        availableHardwareGroup_->deleteChildren();
        endRemoveRows();
    }
    QList<HardwareListEntry> entries;
    for (iVantrixHardware::VantrixHardwareFactoryIF* factory : std::as_const(hardwareFactories_))
        entries += factory->getHardwareList();
    if (!entries.isEmpty()) {
        beginInsertRows(group, 0, static_cast<int>(entries.size()) - 1);
        for (const HardwareListEntry& entry : std::as_const(entries))
            availableHardwareGroup_->appendChild(new ConfigurationTreeItemHwInfo(this, entry));
        endInsertRows();
    }
    // Names and status pictures of configured hardware may have changed too.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
    emit expand(group);
}

void ConfigurationTreeModel::appendTreeItem(ConfigurationTreeItem* parent, ConfigurationTreeItem* item)
{
    const int row = parent->childCount();
    beginInsertRows(indexOf(parent), row, row);
    parent->appendChild(item);
    endInsertRows();
    emit expand(indexOf(parent));
}

void ConfigurationTreeModel::deleteTreeItem(ConfigurationTreeItem* item)
{
    if (!item || item == rootItem_ || !item->parent())
        return;
    forgetSelection(item);
    const int row = item->row();
    beginRemoveRows(indexOf(item->parent()), row, row);
    delete item;
    endRemoveRows();
    if (stopping_) // a card that was delivering has gone
        QMetaObject::invokeMethod(this, &ConfigurationTreeModel::finishStopOnceDelivered, Qt::QueuedConnection);
}

void ConfigurationTreeModel::clear()
{
    // What the cards took reaches the traces and their log files before they go.
    endMeasurement();
    if (configurationsGroup_->childCount() > 0) {
        forgetSelection(configurationsGroup_, /*childrenOnly=*/true);
        beginRemoveRows(indexOf(configurationsGroup_), 0, configurationsGroup_->childCount() - 1);
        configurationsGroup_->deleteChildren();
        endRemoveRows();
        if (stopping_)
            QMetaObject::invokeMethod(this, &ConfigurationTreeModel::finishStopOnceDelivered, Qt::QueuedConnection);
    }
    update();
}

void ConfigurationTreeModel::forgetSelection(const ConfigurationTreeItem* item, bool childrenOnly)
{
    if (!selectedItem_ || !item->contains(selectedItem_))
        return;
    if (childrenOnly && selectedItem_ == item)
        return;
    selectedItem_ = nullptr;
    // The information shown was the item's: it goes with it.
    emit newInfoText(QString());
}

ConfigurationTreeModel::MeasurementNeed ConfigurationTreeModel::measurementNeed() const
{
    MeasurementNeed need;
    for (int i = 0; i < configurationsGroup_->childCount(); ++i) {
        const ConfigurationTreeItem* card = configurationsGroup_->child(i);
        if (card->getKind() != ConfigurationTreeItem::HardwareItem)
            continue;
        qint64 shared = 0;
        for (int j = 0; j < card->childCount(); ++j) {
            const ConfigurationTreeItem* item = card->child(j);
            if (item->getKind() != ConfigurationTreeItem::TraceItem)
                continue;
            iLedgero::LedgeroIF* trace = static_cast<const ConfigurationTreeItemTrace*>(item)->getObject();
            need.bytes += askCard(trace, iLedgero::kMeasurementMemory);
            shared = std::max(shared, askCard(trace, iLedgero::kSharedMeasurementMemory));
            ++need.traces;
        }
        need.bytes += shared;
    }
    return need;
}

void ConfigurationTreeModel::setMemoryProbe(MemoryProbe probe)
{
    memoryProbe_ = std::move(probe);
}

void ConfigurationTreeModel::monitoringStart()
{
    if (stopping_)
        return; // the stop under way ends first
    // Traces that would run out of memory while measuring: refused before anything starts.
    const MeasurementNeed need = measurementNeed();
    const MemoryRoom room = memoryProbe_ ? memoryProbe_() : MemoryRoom::now();
    if (room.bytes >= 0 && need.bytes > room.bytes) {
        const QLocale english(QLocale::English);
        emit logMessage(kSource,
                        QStringLiteral("Start All refused: %1 %2 need %3 of memory to measure, more than can be "
                                       "had: %4")
                            .arg(english.toString(need.traces), need.traces == 1 ? QStringLiteral("trace")
                                                                                  : QStringLiteral("traces"),
                                 memoryText(need.bytes), room.bound),
                        3);
        return;
    }
    measuring_ = true;
    try {
        emit sigMonitoringPreStart();
        emit sigMonitoringStart();
    } catch (const std::bad_alloc&) {
        // Whatever started stops again, its records reaching the traces, as at the quit.
        emit logMessage(kSource,
                        QStringLiteral("Start All failed: not enough memory to start the measurement; "
                                       "everything started is stopped again"),
                        3);
        endMeasurement();
    }
}

void ConfigurationTreeModel::monitoringStop()
{
    if (stopping_)
        return; // already stopping
    stopping_ = true;
    emit sigMonitoringStop();
    // The cards are stopped and their readers joined. What the readers took goes on to the traces
    // in slices of the event loop, so that the window answers however many traces take it; the
    // traces stop, and every object gets its post-stop, once the last packet is out.
    delivering_.clear();
    for (iVantrixHardware::VantrixHardwareIF* hardware : hardwareObjects()) {
        if (DeliveringPackets(hardware))
            delivering_.append(hardware);
    }
    if (!delivering_.isEmpty()) {
        // The window tells how far the hand-over is, which takes long with many traces.
        tellStopProgress();
        stopProgressTimer_.start(kStopProgressMs);
    }
    finishStopOnceDelivered();
}

bool ConfigurationTreeModel::isStopping() const
{
    return stopping_;
}

QList<iVantrixHardware::VantrixHardwareIF*> ConfigurationTreeModel::hardwareObjects() const
{
    QList<iVantrixHardware::VantrixHardwareIF*> objects;
    for (int i = 0; i < configurationsGroup_->childCount(); ++i) {
        ConfigurationTreeItem* item = configurationsGroup_->child(i);
        if (item->getKind() != ConfigurationTreeItem::HardwareItem)
            continue;
        if (iVantrixHardware::VantrixHardwareIF* hardware = static_cast<ConfigurationTreeItemHardware*>(item)->getObject())
            objects.append(hardware);
    }
    return objects;
}

void ConfigurationTreeModel::tellStopProgress()
{
    qint64 records = 0;
    int traces = 0;
    for (const QPointer<iVantrixHardware::VantrixHardwareIF>& hardware : std::as_const(delivering_)) {
        if (hardware.isNull() || !DeliveringPackets(hardware.data()))
            continue;
        records += askCard(hardware, iVantrixHardware::kPacketsToDeliver);
        if (const ConfigurationTreeItemHardware* item = findHardwareItem(hardware)) {
            for (int i = 0; i < item->childCount(); ++i)
                traces += item->child(i)->getKind() == ConfigurationTreeItem::TraceItem ? 1 : 0;
        }
    }
    emit stopProgress(records, traces);
}

void ConfigurationTreeModel::endMeasurement()
{
    if (!measuring_ && !stopping_)
        return;
    if (!stopping_) {
        monitoringStop();
        if (!stopping_)
            return; // nothing was left to hand over: the stop has ended
    }
    // The rest at once: the window need not answer while it quits or clears its tree. A card
    // object that cannot hand over now keeps its rest, which goes with it.
    for (const QPointer<iVantrixHardware::VantrixHardwareIF>& hardware : std::as_const(delivering_)) {
        if (!hardware.isNull() && DeliveringPackets(hardware.data()))
            askCard(hardware, iVantrixHardware::kDeliverNow);
    }
    endStop();
}

void ConfigurationTreeModel::finishStopOnceDelivered()
{
    if (!stopping_)
        return;
    // A hardware object deleted meanwhile has nothing left to deliver.
    delivering_.removeIf([](const QPointer<iVantrixHardware::VantrixHardwareIF>& hardware) {
        return hardware.isNull() || !DeliveringPackets(hardware.data());
    });
    if (!delivering_.isEmpty())
        return;
    endStop();
}

void ConfigurationTreeModel::endStop()
{
    stopping_ = false;
    measuring_ = false;
    delivering_.clear();
    stopProgressTimer_.stop();
    emit sigTracesStop(QPrivateSignal());
    emit sigMonitoringPostStop();
}

void ConfigurationTreeModel::clicked(QModelIndex index)
{
    selectedItem_ = itemOf(index);
    bool canDelete = false;
    bool canRename = false;
    bool canOpen = false;
    switch (selectedItem_->getKind()) {
    case ConfigurationTreeItem::HardwareItem:
        canDelete = canOpen = true;
        break;
    case ConfigurationTreeItem::HwInfoItem:
        canOpen = true;
        break;
    case ConfigurationTreeItem::TraceItem:
        canDelete = canRename = canOpen = true;
        break;
    case ConfigurationTreeItem::KeptItem:
        canDelete = true;
        break;
    default:
        break;
    }
    deleteAction_->setEnabled(canDelete);
    renameAction_->setEnabled(canRename);
    openAction_->setEnabled(canOpen);
    if (selectedItem_->getKind() == ConfigurationTreeItem::SeparatorItem)
        return;
    emit newInfoText(selectedItem_->getInfo());
}

void ConfigurationTreeModel::showContextMenu(QModelIndex index, QPoint globalPos)
{
    // The menu acts on the item it was asked for, never on one clicked before: a right click
    // selects the item it points at.
    if (!index.isValid()) {
        selectedItem_ = nullptr;
        for (QAction* action : {deleteAction_, renameAction_, openAction_})
            action->setEnabled(false);
        return;
    }
    clicked(index);
    // Only configured objects and the cards and traces on offer have a menu; the groups and the
    // separator have none.
    if (selectedItem_->getKind() > ConfigurationTreeItem::ConfigurationsItem)
        contextMenu_->popup(globalPos);
}

void ConfigurationTreeModel::deleteSelected()
{
    if (!selectedItem_)
        return;
    deleteTreeItem(selectedItem_);
    selectedItem_ = nullptr;
    update();
}

void ConfigurationTreeModel::renameSelected()
{
    if (!selectedItem_ || selectedItem_->getName().isEmpty())
        return;
    const QString text = nameChooser_(selectedItem_->getName());
    if (text.isEmpty())
        return;
    selectedItem_->setName(text);
    update();
}

void ConfigurationTreeModel::openSelected()
{
    if (!selectedItem_)
        return;
    if (selectedItem_->getKind() == ConfigurationTreeItem::HwInfoItem)
        createFromEntry(selectedItem_);
    else
        selectedItem_->showWidget();
}

void ConfigurationTreeModel::doubleClicked(QModelIndex index)
{
    ConfigurationTreeItem* item = itemOf(index);
    switch (item->getKind()) {
    case ConfigurationTreeItem::HardwareItem:
    case ConfigurationTreeItem::TraceItem:
        // The item double-clicked, whatever was selected before.
        clicked(index);
        openSelected();
        break;
    case ConfigurationTreeItem::HwInfoItem:
        createFromEntry(item);
        break;
    default:
        break;
    }
}

void ConfigurationTreeModel::createFromEntry(ConfigurationTreeItem* entry)
{
    // The entry is deleted by the update that creating the hardware runs.
    const QString factoryName = entry->getFactoryName();
    const QString identifier = entry->getName();
    createWithFirstTrace(factoryName, identifier);
}

void ConfigurationTreeModel::createWithFirstTrace(const QString& factoryName, const QString& identifier)
{
    ConfigurationTreeItemHardware* hardware = createHardware(factoryName, identifier);
    if (hardware && !traceFactories_.isEmpty())
        createTrace(traceFactories_.firstKey(), QString(), hardware);
}

ConfigurationTreeItem* ConfigurationTreeModel::getSelectedItem() const { return selectedItem_; }
QMenu* ConfigurationTreeModel::getContextMenu() const { return contextMenu_; }
QAction* ConfigurationTreeModel::getDeleteAction() const { return deleteAction_; }
QAction* ConfigurationTreeModel::getRenameAction() const { return renameAction_; }
QAction* ConfigurationTreeModel::getOpenAction() const { return openAction_; }
ConfigurationTreeItem* ConfigurationTreeModel::getRootItem() const { return rootItem_; }
ConfigurationTreeItem* ConfigurationTreeModel::getAvailableHardwareGroup() const { return availableHardwareGroup_; }
ConfigurationTreeItem* ConfigurationTreeModel::getFilterGroup() const { return filterGroup_; }
ConfigurationTreeItem* ConfigurationTreeModel::getTracesGroup() const { return tracesGroup_; }
ConfigurationTreeItem* ConfigurationTreeModel::getConfigurationsGroup() const { return configurationsGroup_; }
QMainWindow* ConfigurationTreeModel::getMainWindow() const { return mainWindow_; }
QStringList ConfigurationTreeModel::getHardwareFactoryNames() const { return hardwareFactories_.keys(); }
QStringList ConfigurationTreeModel::getTraceFactoryNames() const { return traceFactories_.keys(); }

void ConfigurationTreeModel::setNameChooser(NameChooser chooser)
{
    nameChooser_ = chooser ? std::move(chooser) : NameChooser(questionRename);
}
