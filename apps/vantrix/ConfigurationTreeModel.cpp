#include "apps/vantrix/ConfigurationTreeModel.h"

#include "apps/vantrix/ConfigurationTreeItem.h"

#include <QDomElement>

ConfigurationTreeModel::ConfigurationTreeModel(QObject* parent, QMainWindow* mainWindow)
    : QAbstractItemModel(parent)
    , mainWindow_(mainWindow)
{
}

ConfigurationTreeModel::~ConfigurationTreeModel()
{
    delete rootItem_;
}

void ConfigurationTreeModel::setPluginLister(PluginLister) {}
QWidget* ConfigurationTreeModel::getWidget(QWidget*) { return nullptr; }
QModelIndex ConfigurationTreeModel::index(int, int, const QModelIndex&) const { return {}; }
QModelIndex ConfigurationTreeModel::parent(const QModelIndex&) const { return {}; }
int ConfigurationTreeModel::rowCount(const QModelIndex&) const { return 0; }
int ConfigurationTreeModel::columnCount(const QModelIndex&) const { return 1; }
QVariant ConfigurationTreeModel::data(const QModelIndex&, int) const { return {}; }
QVariant ConfigurationTreeModel::headerData(int, Qt::Orientation, int) const { return {}; }
Qt::ItemFlags ConfigurationTreeModel::flags(const QModelIndex&) const { return {}; }
QStringList ConfigurationTreeModel::mimeTypes() const { return {}; }
Qt::DropActions ConfigurationTreeModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }
QMimeData* ConfigurationTreeModel::mimeData(const QModelIndexList&) const { return nullptr; }
bool ConfigurationTreeModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) { return false; }
void ConfigurationTreeModel::save(QDomNode&) {}
void ConfigurationTreeModel::load(QDomNode&) {}
QModelIndex ConfigurationTreeModel::indexOf(ConfigurationTreeItem*) const { return {}; }
ConfigurationTreeItem* ConfigurationTreeModel::itemOf(const QModelIndex&) const { return rootItem_; }
ConfigurationTreeItemHardware* ConfigurationTreeModel::createHardware(const QString&, const QString&) { return nullptr; }
ConfigurationTreeItemTrace* ConfigurationTreeModel::createTrace(const QString&, QString, ConfigurationTreeItem*) { return nullptr; }
ConfigurationTreeItemHardware* ConfigurationTreeModel::attachHardware(iVantrixHardware::VantrixHardwareIF*) { return nullptr; }
ConfigurationTreeItemTrace* ConfigurationTreeModel::attachTrace(iLedgero::LedgeroIF*) { return nullptr; }
void ConfigurationTreeModel::loadPlugins() {}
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
ConfigurationTreeItemHardware* ConfigurationTreeModel::findHardwareItem(iVantrixHardware::VantrixHardwareIF*) const { return nullptr; }
void ConfigurationTreeModel::setNameChooser(NameChooser chooser) { nameChooser_ = std::move(chooser); }
void ConfigurationTreeModel::update() {}
void ConfigurationTreeModel::doubleClicked(QModelIndex) {}
void ConfigurationTreeModel::clicked(QModelIndex) {}
void ConfigurationTreeModel::deleteTreeItem(ConfigurationTreeItem*) {}
void ConfigurationTreeModel::appendTreeItem(ConfigurationTreeItem*, ConfigurationTreeItem*) {}
void ConfigurationTreeModel::monitoringStart() {}
void ConfigurationTreeModel::monitoringStop() {}
void ConfigurationTreeModel::clear() {}
void ConfigurationTreeModel::showContextMenu(QPoint) {}
void ConfigurationTreeModel::deleteSelected() {}
void ConfigurationTreeModel::renameSelected() {}
void ConfigurationTreeModel::openSelected() {}
void ConfigurationTreeModel::saveItems(QDomNode&, ConfigurationTreeItem*) {}
void ConfigurationTreeModel::loadItems(QDomElement, ConfigurationTreeItem*) {}
void ConfigurationTreeModel::createFromEntry(ConfigurationTreeItem*) {}
void ConfigurationTreeModel::forgetSelection(const ConfigurationTreeItem*) {}
