#pragma once

#include "appservices/iSerialize.h"
#include "apps/vantrix/MemoryRoom.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class ConfigurationTreeItem;
class ConfigurationTreeItemHardware;
class ConfigurationTreeItemTrace;
class DockWidget;
class QAction;
class QDomElement;
class QMainWindow;
class QMenu;
class QMimeData;
class QWidget;
class iPlugin;

namespace iVantrixHardware {
class VantrixHardwareFactoryIF;
class VantrixHardwareIF;
} // namespace iVantrixHardware

namespace iLedgero {
class LedgeroFactoryIF;
class LedgeroIF;
} // namespace iLedgero

// The analyser's configuration tree: loads the hardware and trace plug-ins, lists the hardware
// they offer and the trace kinds they provide, creates hardware and trace objects on request with
// a dock each in the main window, wires them together and to the log, and starts and stops every
// measurement at once. It is also the item model behind the tree view of the panel
// HardwareListWidget, and owns the section "ConfigurationModel" of the main window.
//
// The tree cannot be edited in place; rows come and go through the model's own operations, each
// announced to the views.
class ConfigurationTreeModel : public QAbstractItemModel, public iSerialize {
    Q_OBJECT

public:
    // The plug-ins of an interface name and packed version, in the plug-in manager's order
    // (exact matches only). The program asks Addonry; tests hand their own.
    using PluginLister = std::function<QList<iPlugin*>(const QString& interfaceName, unsigned int version)>;
    // The rename dialog: the new name, or a null text when the user cancelled.
    using NameChooser = std::function<QString(const QString& current)>;

    // The plug-in lister every model constructed afterwards uses; an empty one restores Addonry.
    static void setPluginLister(PluginLister lister);

    ConfigurationTreeModel(QObject* parent, QMainWindow* mainWindow);
    // Deletes the whole tree: a measurement or stop under way ends first (endMeasurement), then
    // every hardware object goes back to its factory, every trace object and every dock is deleted.
    ~ConfigurationTreeModel() override;

    // The panel with the tree view, made on the first call with `parent`; the same on every call.
    QWidget* getWidget(QWidget* parent);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    // A new object that the caller owns.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The section "HardwareConfigurations" with the configured hardware and traces.
    void save(QDomNode& node) override;
    // Adds what the section holds to the tree; the tree is not cleared first.
    void load(const QDomNode& node) override;
    // The same, after the main window restored the dock layout saved with the section: the layout
    // places the docks it names and says which it opens; the others are new docks.
    void loadWithLayout(const QDomNode& node);

    // While the window lays out its docks (a section with its layout loads), a dock of the tree
    // asked to open waits, closed in its place. The last endDockLayout opens the docks asked, in
    // the tree's order, as far as the screen has room (openIfRoom), says in the log how many
    // start closed, and keeps the window within its screen. A section's load is such a span by
    // itself.
    //
    // `restoreLayout`, where the window has a saved layout, restores it: once before the docks
    // open, placing the docks made since, and once after, so that the docks that opened take the
    // sizes it gives them (Qt fits the sizes to the docks open as it restores); the docks that it
    // would open then and did not find room stay closed.
    void beginDockLayout();
    void endDockLayout(const std::function<void()>& restoreLayout = {});
    // Places every dock of the tree as a start without a layout does: each in its home area (cards
    // left, traces right), not floating, asked to open in the order made, and opened as far as the
    // screen has room. For a saved layout that could not be read whole.
    void placeDocksAnew();
    // The docks of the cards and traces in the order they were made.
    QList<DockWidget*> docks() const;

    // The index of an item below the root.
    QModelIndex indexOf(ConfigurationTreeItem* item) const;
    // The item of an index; the root for an invalid one.
    ConfigurationTreeItem* itemOf(const QModelIndex& index) const;

    // A hardware object of that factory for that card, attached with its dock and placed under
    // "Configurations"; null when the factory is not loaded, gives no object, or gives one that
    // the tree already holds, and when the tree holds 14 cards, as many as the card API lists at
    // once (a warning says so; a section naming more keeps the rest as saved). It and createTrace
    // rebuild "Available Hardware" afterwards, except while a section loads, which rebuilds it
    // once at its end.
    ConfigurationTreeItemHardware* createHardware(const QString& factoryName, const QString& identifier);
    // A trace of that factory named `name` ("Trace %1" when empty), placed under `parent` when it
    // is given and fed with the packets of a hardware parent; null when the factory gives none.
    ConfigurationTreeItemTrace* createTrace(const QString& factoryName, QString name, ConfigurationTreeItem* parent);
    ConfigurationTreeItemHardware* attachHardware(iVantrixHardware::VantrixHardwareIF* hardware);
    ConfigurationTreeItemTrace* attachTrace(iLedgero::LedgeroIF* trace);
    void loadPlugins();

    // The item the context menu and "open" act on: the last one clicked, or the one the context
    // menu was last asked for; null once it is deleted, or when the menu was asked on empty space.
    ConfigurationTreeItem* getSelectedItem() const;
    QMenu* getContextMenu() const;
    QAction* getDeleteAction() const;
    QAction* getRenameAction() const;
    QAction* getOpenAction() const;
    ConfigurationTreeItem* getRootItem() const;
    ConfigurationTreeItem* getAvailableHardwareGroup() const;
    ConfigurationTreeItem* getFilterGroup() const;
    ConfigurationTreeItem* getTracesGroup() const;
    ConfigurationTreeItem* getConfigurationsGroup() const;
    QMainWindow* getMainWindow() const;
    QStringList getHardwareFactoryNames() const;
    QStringList getTraceFactoryNames() const;
    // The item that wraps this hardware object, or null.
    ConfigurationTreeItemHardware* findHardwareItem(iVantrixHardware::VantrixHardwareIF* hardware) const;

    // From Stop All until the post-stop.
    bool isStopping() const;
    // Ends a measurement, or a stop whose cards still hand over what their readers took, here and
    // now, before the tree goes or is cleared (the quit, New, Load): cards that still measure stop,
    // every card hands its rest to the traces at once instead of in slices, then the traces stop
    // and every object gets its post-stop, as at the end of Stop All. Nothing while idle.
    void endMeasurement();

    // Replaces the rename dialog (tests).
    void setNameChooser(NameChooser chooser);

    // What a measurement may take of memory: the bytes the traces of the configured cards may
    // take beyond what they hold (each trace asked through its meta-object,
    // iLedgero::kMeasurementMemory, and once for each card what its traces share of its runs,
    // kSharedMeasurementMemory), and the traces counted.
    struct MeasurementNeed {
        qint64 bytes = 0;
        int traces = 0;
    };
    MeasurementNeed measurementNeed() const;
    // The memory the process may still take, which Start All weighs the need against: by default
    // MemoryRoom::now(); tests hand their own.
    using MemoryProbe = std::function<MemoryRoom()>;
    void setMemoryProbe(MemoryProbe probe);

signals:
    void newInfoText(QString info);
    void expand(QModelIndex index);
    void sigMonitoringPreStart();
    void sigMonitoringStart();
    void sigMonitoringStop();
    void sigMonitoringPostStop();
    // The traces' stop: once what the cards' readers took before the stop has reached them.
    void sigTracesStop(QPrivateSignal);
    // While a stop hands over what the cards' readers took: the records left and the traces of the
    // cards that hand them over. Once the cards have stopped, then a few times a second until the
    // post-stop.
    void stopProgress(qint64 records, int traces);
    // Type 1 information, 2 warning, 3 error.
    void logMessage(QString source, QString message, int type = 1);

public slots:
    // Rebuilds "Available Hardware" from what the hardware factories list now.
    void update();
    void doubleClicked(QModelIndex index);
    void clicked(QModelIndex index);
    void deleteTreeItem(ConfigurationTreeItem* item);
    void appendTreeItem(ConfigurationTreeItem* parent, ConfigurationTreeItem* item);
    // Pre-start to every object, then start to every object; nothing while a stop is under way.
    // Refused, with an error in the log that says how many traces need how much memory, when the
    // traces' need is more than the memory the process can take (setMemoryProbe): nothing starts.
    // An object whose start runs out of memory (std::bad_alloc) ends the measurement at once, as
    // the quit does (endMeasurement), with an error in the log; the program goes on.
    void monitoringStart();
    // Stop to every hardware object; once what their readers took has reached the traces (in
    // slices of the event loop), stop to every trace, then post-stop to every object. Nothing
    // while a stop is under way.
    void monitoringStop();
    // Deletes every configured hardware and trace, after a measurement or stop under way ended
    // (endMeasurement).
    void clear();

private slots:
    // Ends the stop under way once no hardware object is delivering any more.
    void finishStopOnceDelivered();
    // stopProgress for the cards that still hand over.
    void tellStopProgress();
    // The panel's request for the menu of the item at `index` (the item pointed at, or the
    // current one for the keyboard): the item becomes the selected one, and the menu opens at
    // `globalPos` for a configured item and the cards and traces on offer. On empty space (an
    // invalid index) nothing is selected and no menu opens.
    void showContextMenu(QModelIndex index, QPoint globalPos);
    // Tells the views that the status picture of the hardware that sent the signal may have changed.
    void hardwareInfoChanged();
    void deleteSelected();
    void renameSelected();
    void openSelected();

private:
    void saveItems(QDomNode& node, ConfigurationTreeItem* item);
    void loadItems(QDomElement element, ConfigurationTreeItem* parent);
    // An element whose plug-in is missing: kept under `parent` as read, and named in the log.
    void keep(const QDomElement& element, ConfigurationTreeItem* parent, const QString& kind);
    // An element kept under `parent` as read, for the reason `text`, which the log gets too.
    void keepAs(const QDomElement& element, ConfigurationTreeItem* parent, const QString& text);
    // An element whose card or trace could not be made for lack of memory, kept as for keepAs.
    void keepForLackOfMemory(const QDomElement& element, ConfigurationTreeItem* parent);
    // The cards configured.
    int cardCount() const;
    // The hardware and its first trace, as a double click on an available card makes them.
    void createFromEntry(ConfigurationTreeItem* entry);
    void createWithFirstTrace(const QString& factoryName, const QString& identifier);
    // The four measurement phases to a hardware or trace object.
    template <typename Object>
    void connectStages(Object* object);
    // A dock with `widget` in that area of the main window, every area allowed, named `title`.
    // Where a loaded layout names it, the layout places it and says whether it asks to open; a
    // dock it does not name asks to open at the end of the area. It opens as far as the window
    // has room for it (openIfRoom).
    // `make`, where given, makes the widget when the dock first opens (`widget` is then null);
    // `kind` names the docks whose widgets are alike, whose minimum size stands for the others'.
    DockWidget* addDock(const QString& title, QWidget* widget, Qt::DockWidgetArea area,
                        std::function<QWidget*()> make = {}, const QString& kind = {});
    // What one round of opening docks has learnt: per area the size of the last dock that found
    // no room.
    struct Room {
        QHash<Qt::DockWidgetArea, QSize> noneFor;
    };
    // Opens the closed `dock` unless the window with it open would outgrow its screen, the first
    // of the tree's docks in an area too. False when it stays closed.
    bool openIfRoom(DockWidget* dock, Room& room);
    // A closed dock asked to open, by its item's "open", the window's menu or a restored layout:
    // it waits while the window lays out its docks; else it shows (showBeside).
    void openAsked(DockWidget* dock);
    // Shows `dock` without the window outgrowing its screen: in its place where the window has
    // room for it, else as a tab beside an open dock of its area (with more of that area's open
    // docks among the tabs where the tab bar is still too much), else, with no open dock in its
    // area or where even a tab is too much, floating over the area within the screen.
    void showBeside(DockWidget* dock);
    // The open `dock` of that area as a tab beside an open dock of its area, and more of them
    // among its tabs, until the window `fits`; false where its area has no other open dock.
    bool tabBeside(DockWidget* dock, Qt::DockWidgetArea area, const std::function<bool()>& fits);
    // The open `dock` floating over its area of the window, within the screen.
    void floatOver(DockWidget* dock, Qt::DockWidgetArea area);
    // Names in the log how many docks started closed since it last did.
    void tellDocksStartedClosed();
    // Forgets the selection when it is `item` or lies below it (only below it with
    // `childrenOnly`), before those items are deleted.
    void forgetSelection(const ConfigurationTreeItem* item, bool childrenOnly = false);
    // The hardware objects of the configured cards, in the tree's order.
    QList<iVantrixHardware::VantrixHardwareIF*> hardwareObjects() const;
    // The stop's end: the traces stop, then every object gets its post-stop.
    void endStop();

    QMap<QString, iVantrixHardware::VantrixHardwareFactoryIF*> hardwareFactories_;
    QMap<QString, iLedgero::LedgeroFactoryIF*> traceFactories_;
    QPointer<QWidget> listWidget_;
    QMainWindow* mainWindow_;
    ConfigurationTreeItem* rootItem_ = nullptr;
    ConfigurationTreeItem* availableHardwareGroup_ = nullptr;
    ConfigurationTreeItem* filterGroup_ = nullptr;
    ConfigurationTreeItem* tracesGroup_ = nullptr;
    ConfigurationTreeItem* configurationsGroup_ = nullptr;
    ConfigurationTreeItem* selectedItem_ = nullptr;
    QPointer<QMenu> contextMenu_;
    QAction* deleteAction_ = nullptr;
    QAction* renameAction_ = nullptr;
    QAction* openAction_ = nullptr;
    // While a section loads: its cards and traces do not each rebuild "Available Hardware".
    bool loading_ = false;
    int docksStartedClosed_ = 0;
    // While a section loads after its window restored the layout saved with it.
    bool layoutLoaded_ = false;
    // beginDockLayout calls not yet ended, and the docks asked to open meanwhile.
    int dockLayouts_ = 0;
    QList<QPointer<DockWidget>> askedOpen_;
    QSet<const DockWidget*> askedOpenSet_; // the same, to look them up
    // Where a new dock is named before it joins the main window (never shown).
    QWidget dockNursery_;
    // Per kind of dock whose widget waits to be made: the minimum size of the last one made.
    QHash<QString, std::shared_ptr<QSize>> contentSizes_;
    MemoryProbe memoryProbe_;
    // While the restored layout gives the docks that opened their sizes, or "open" puts the layout
    // back before a dock floats: the docks open before, which it may close and open again. Any
    // other dock asked to open found no room just before.
    bool settling_ = false;
    QSet<DockWidget*> openBeforeSettling_;
    // From Start All to the post-stop; from Stop All to its post-stop; the hardware objects still
    // handing packets to the traces, and how often the window hears how far they are.
    bool measuring_ = false;
    bool stopping_ = false;
    QList<QPointer<iVantrixHardware::VantrixHardwareIF>> delivering_;
    QTimer stopProgressTimer_;
    mutable int draggedKind_ = 0;
    mutable QString draggedFactoryName_;
    NameChooser nameChooser_;
};
