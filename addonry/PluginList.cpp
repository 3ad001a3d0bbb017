/*
 * Keeps the accepted plug-ins in one sorted list and serves that list as a two-level tree. Adding
 * sorts inside a model reset and links the entry to the object's destroyed signal, which later
 * takes it out through deletePlugin; update only sorts again and carries the views' persistent
 * indexes along. The tree position lives in an index's internal id: 0 marks a plug-in row, and n +
 * 1 marks a value row below plug-in n. The index, parent, data and sorting code all rely on that
 * encoding, so it can only be changed in all of them together.
 */
#include "addonry/PluginList.h"

#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr int kChildRows = 7;
// The upper limit of the cache, 65535 entries; addPlugin turns away the next one.
constexpr quint16 kMaxPlugins = std::numeric_limits<quint16>::max();

// Versions carry the major part in the top byte, then minor, then update. For a request of
// 0x01020000, an offered 0x01030000 passes as Major because both top bytes are 0x01, but fails as
// Minor because 0x0103 differs from 0x0102.
bool matches(unsigned int offered, unsigned int requested, Addonry::matchType type)
{
    if (offered == requested)
        return true;
    // An older version fails whatever the type, even when the compared parts are equal.
    if (offered < requested)
        return false;
    switch (type) {
    case Addonry::Major: return (offered & 0xFF000000u) == (requested & 0xFF000000u);
    case Addonry::Minor: return (offered & 0xFFFF0000u) == (requested & 0xFFFF0000u);
    case Addonry::Update: return (offered & 0xFFFFFF00u) == (requested & 0xFFFFFF00u);
    default: return false;
    }
}

QString childLabel(int row)
{
    // The order must stay in step with the cases of childValue, since both are picked by the same
    // row. The row is not checked here; data does that before it calls.
    static const char* const labels[kChildRows] = {"InterfaceName", "InterfaceVersion", "DLL-Name", "DLL-Directory",
                                                   "Description",   "CreationDate",     "Revision"};
    return QString::fromLatin1(labels[row]);
}

QVariant childValue(const Plugin* plugin, int row)
{
    switch (row) {
    case 0: return plugin->getInterfaceName();
    case 1: return VersionNumber::toString(plugin->getInterfaceVersion(), VersionNumber::Dotted);
    case 2: return plugin->getFileName();
    case 3: return plugin->getFileDirectory();
    case 4: return plugin->getDescription();
    case 5: return plugin->getCreation();
    case 6: return QString("%1").arg(plugin->getRevision(), 0, 10);
    default: return {};
    }
}

} // namespace

// Plain pointers, not owned, in the order of comparePlugins after each add or update. An entry
// leaves when its object is destroyed.
struct PluginList::Private {
    QList<Plugin*> plugins;
};

// Never destroyed: the cached plug-ins live to the end of the process, and they stay reachable
// through the cache until then.
PluginList* PluginList::instance()
{
    static PluginList* const list = new PluginList;
    return list;
}

PluginList::PluginList()
    : d(std::make_unique<Private>())
{
}

PluginList::~PluginList() = default;

// A strict ordering, as the sort requires: two plug-ins equal in all four values give false both
// ways. Names compare ascending and versions descending, so with equal interface names 0x02000000
// comes before 0x01000000.
bool PluginList::comparePlugins(const Plugin* a, const Plugin* b)
{
    const QString aInterface = a->getInterfaceName().toLower();
    const QString bInterface = b->getInterfaceName().toLower();
    if (aInterface != bInterface)
        return aInterface < bInterface;
    if (a->getInterfaceVersion() != b->getInterfaceVersion())
        return a->getInterfaceVersion() > b->getInterfaceVersion();
    const QString aName = a->getPluginName().toLower();
    const QString bName = b->getPluginName().toLower();
    if (aName != bName)
        return aName < bName;
    return a->getPluginVersion() > b->getPluginVersion();
}

QList<Plugin*> PluginList::findPlugins(const QString& interfaceName, unsigned int version,
                                       Addonry::matchType type) const
{
    QList<Plugin*> result;
    // The interface name must agree in case here, although the sort ignores case. Walking the list
    // in order puts the newest matching interface version first, which callers taking the first
    // hit can build on.
    for (Plugin* plugin : d->plugins) {
        if (plugin->getInterfaceName() == interfaceName && matches(plugin->getInterfaceVersion(), version, type))
            result.append(plugin);
    }
    return result;
}

// The pointer must not be null. After a false return nothing is stored or connected, so the caller
// still has to deal with the object.
bool PluginList::addPlugin(Plugin* plugin)
{
    if (d->plugins.size() >= kMaxPlugins)
        return false;
    for (const Plugin* cached : d->plugins) {
        // Only these four values decide what a duplicate is. The same plug-in found in a second
        // directory is therefore turned away, and the one cached first stays.
        if (cached->getPluginName() == plugin->getPluginName() &&
            cached->getPluginVersion() == plugin->getPluginVersion() &&
            cached->getInterfaceName() == plugin->getInterfaceName() &&
            cached->getInterfaceVersion() == plugin->getInterfaceVersion())
            return false;
    }
    // A new row: views are told by a reset, since a bare layout change does not announce rows.
    beginResetModel();
    d->plugins.append(plugin);
    // Names that differ only in case rank as equal but are not duplicates; the stable sort leaves
    // such entries in the order they were added.
    std::stable_sort(d->plugins.begin(), d->plugins.end(), comparePlugins);
    endResetModel();
    // Connected only once the plug-in is accepted, so that the list does not keep a dangling
    // pointer after the object goes.
    connect(plugin, &QObject::destroyed, this, &PluginList::deletePlugin);
    return true;
}

QList<Plugin*> PluginList::plugins() const
{
    // The list is a copy that later changes to the cache do not touch, but the pointers in it
    // still lead to the shared plug-ins.
    return d->plugins;
}

void PluginList::update()
{
    // Must come before the sort, because views and proxies save their positions on this signal.
    emit layoutAboutToBeChanged();
    sortKeepingIndexes();
    emit layoutChanged();
}

void PluginList::sortKeepingIndexes()
{
    // The old order is needed to find which plug-in an index meant, as the indexes hold only row
    // numbers.
    const QList<Plugin*> before = d->plugins;
    std::stable_sort(d->plugins.begin(), d->plugins.end(), comparePlugins);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const bool child = index.internalId() != 0;
        const int oldTop = child ? static_cast<int>(index.internalId()) - 1 : index.row();
        // Looks the plug-in up by pointer in the new order. If it moves from row 0 to row 2, its
        // own index gets row 2, while an index on one of its values keeps its row and has its id
        // changed from 1 to 3.
        const int newTop = static_cast<int>(d->plugins.indexOf(before.value(oldTop)));
        if (child)
            to.append(createIndex(index.row(), index.column(), static_cast<quintptr>(newTop + 1)));
        else
            to.append(createIndex(newTop, index.column(), quintptr(0)));
    }
    // Both lists have the same length and order, so each old index is exchanged for its
    // counterpart.
    changePersistentIndexList(from, to);
}

void PluginList::deletePlugin(QObject* plugin)
{
    // Only compared: the object is being destroyed.
    const auto isGone = [plugin](const Plugin* cached) { return static_cast<const QObject*>(cached) == plugin; };
    // An unknown pointer leaves the model alone, which spares the views a reset that would lose
    // their selection and expanded rows.
    if (std::none_of(d->plugins.cbegin(), d->plugins.cend(), isGone))
        return;
    beginResetModel();
    // Removing an entry leaves the others in order, so no new sort is needed.
    d->plugins.removeIf(isGone);
    endResetModel();
}

QModelIndex PluginList::index(int row, int column, const QModelIndex& parent) const
{
    // This checks against rowCount and columnCount, so value rows and second-column cells, which
    // have no children, cannot become parents.
    if (!hasIndex(row, column, parent))
        return {};
    // The added 1 keeps the children of row 0 apart from the plug-in rows, whose id is 0.
    return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row() + 1) : quintptr(0));
}

QModelIndex PluginList::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // The parent is given in column 0, the only column that has children.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int PluginList::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(d->plugins.size());
    // Only the first column holds the children: an item model gives each row one set of them.
    return parent.internalId() == 0 && parent.column() == 0 ? kChildRows : 0;
}

int PluginList::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant PluginList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    if (index.internalId() == 0) {
        // An index kept from before a removal may point past the end of the list; it gets an empty
        // value.
        if (index.row() >= d->plugins.size())
            return {};
        const Plugin* plugin = d->plugins.at(index.row());
        switch (index.column()) {
        case 0: return plugin->getPluginName();
        case 1: return VersionNumber::toString(plugin->getPluginVersion(), VersionNumber::Dotted);
        default: return {};
        }
    }
    const auto top = static_cast<qsizetype>(index.internalId() - 1);
    if (top >= d->plugins.size() || index.row() >= kChildRows)
        return {};
    switch (index.column()) {
    case 0: return childLabel(index.row());
    case 1: return childValue(d->plugins.at(top), index.row());
    default: return {};
    }
}

QVariant PluginList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return QStringLiteral("Plugin Name");
    case 1: return QStringLiteral("Plugin Information");
    default: return QString();
    }
}

Qt::ItemFlags PluginList::flags(const QModelIndex& index) const
{
    // The invalid index stands for the root, which is reported as enabled instead of with the base
    // class's flags.
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QAbstractItemModel::flags(index);
}
