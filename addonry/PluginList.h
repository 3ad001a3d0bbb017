#pragma once

#include "addonry/Addonry.h"
#include "addonry/AddonryGlobal.h"

#include <QAbstractItemModel>
#include <QList>

#include <memory>

class Plugin;

// The process-wide cache of accepted plug-ins, kept in cache order: interface name (ignoring
// case), newest interface version, plug-in name (ignoring case), newest plug-in version. It does
// not own the plug-ins, which live to the end of the process. As an item model it shows each plug-in with its name and version and,
// below it, seven rows of its contract values.
class ADDONRY_EXPORT PluginList : public QAbstractItemModel {
    Q_OBJECT

public:
    static PluginList* instance();
    ~PluginList() override;

    // The cached plug-ins of that interface name whose interface version matches `version` as
    // `type` says, in cache order; any type but Major, Minor and Update matches equal versions.
    QList<Plugin*> findPlugins(const QString& interfaceName, unsigned int version, Addonry::matchType type) const;
    // False, and the plug-in is not kept, when one with the same plug-in name, plug-in version,
    // interface name and interface version is cached already, or the cache is full.
    bool addPlugin(Plugin* plugin);
    QList<Plugin*> plugins() const;

    static bool comparePlugins(const Plugin* a, const Plugin* b);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    // Sorts into cache order; the rows keep their number, so views see a layout change.
    void update();
    void deletePlugin(QObject* plugin);

private:
    PluginList();
    void sortKeepingIndexes();

    struct Private;
    std::unique_ptr<Private> d;
};
