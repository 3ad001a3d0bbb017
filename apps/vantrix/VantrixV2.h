#pragma once

#include "apps/vantrix/ConfigurationTreeModel.h"
#include "interfaces/iSerialize.h"

#include <QByteArray>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QAction;
class QDockWidget;
class QDomNode;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;

// The analyser's main window: the configuration tree's panel docked left, the log view docked
// below, the file and measurement actions in three menus and two tool bars, and the section
// "VantrixMainWin" of the program's configuration (log view settings, geometry, tool bar and dock
// layout, the configuration tree).
class VantrixV2 : public QMainWindow, public iSerialize {
    Q_OBJECT
public:
    // Asks for a configuration file to open; empty when the user cancels.
    using OpenChooser = std::function<QString()>;

    explicit VantrixV2(QWidget* parent = nullptr);
    // A measurement, or a stop that still hands over what the cards took, ends first: every record
    // reaches the traces and their log files (the quit, the window closed, an ending signal).
    ~VantrixV2() override;

    void save(QDomNode& node) override;
    void load(const QDomNode& node) override;

    ConfigurationTreeModel& model() { return model_; }
    // The window's menu of docks and tool bars (a right click on the tool bars or a dock's title):
    // the window's own docks, then the cards' and traces' in the order they were made, each on a
    // line of one column on the screen. Where not all of them have room, the cards' and the open
    // ones, as many as have room, and a line saying how many more there are and that "open" on an
    // item shows one. Then the tool bars.
    QMenu* createPopupMenu() override;
    // Replaces the file-open dialog of Load; an empty chooser restores it.
    void setOpenChooser(OpenChooser chooser);

signals:
    void logMessage(QString source, QString message, int type = 1);

private slots:
    void saveSlot(QString name);
    void saveSlot();
    void loadSlot(QString name);
    void loadSlot();
    void newConfig();

protected slots:
    void monitoringPreStart();
    void monitoringStart();
    void monitoringStop();
    void monitoringPostStop();

private slots:
    // The status bar while a stop hands over what the cards took; cleared at the post-stop.
    void showStopProgress(qint64 records, int traces);

private:
    void createActions();
    void createToolBars();
    void createMenus();
    void setIdle(bool idle);
    // Resizes and moves the window to the saved size (without its frame) and position (of its
    // frame), each bounded to what a widget takes before it is reckoned with, and both kept within
    // the available room of the screen the window would open on.
    void placeWithinScreen(QPoint position, QSize size);
    // Restores a saved dock layout; false, with the window's layout as it was, where Qt refuses
    // it or it is empty.
    bool restoreLayout(const QByteArray& layout);
    // Whether every dock the window counts as open is on the screen: docked with room in the
    // window or a tab beside one that has, or floating on a screen.
    bool openDocksOnScreen();
    // Every dock where a start without a layout puts it (the window's own as it starts).
    void placeDocksAnew();
    // Without a log view, the warnings and errors are listed below "no Log plugin found": the
    // newest kNoLogViewLines of them, painted at most every kNoLogViewInterval.
    void showWithoutLogView(const QString& source, const QString& message, int type);
    void paintWithoutLogView();

    QAction* startAllAct_ = nullptr;
    QAction* stopAllAct_ = nullptr;
    QWidget* centralWidget_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* stopProgress_ = nullptr; // in the status bar, where a status tip only covers it a while
    ConfigurationTreeModel model_;
    QAction* newAct_ = nullptr;
    QAction* saveAct_ = nullptr;
    QAction* loadAct_ = nullptr;
    QAction* quitAct_ = nullptr;
    QAction* aboutAct_ = nullptr;
    QAction* pluginManagerAct_ = nullptr;
    QDockWidget* treeDock_ = nullptr;
    QDockWidget* logDock_ = nullptr;
    QToolBar* fileToolBar_ = nullptr;
    QToolBar* analyzeToolBar_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* analyzeMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    OpenChooser openChooser_;
    QLabel* noLogView_ = nullptr; // belongs to the log dock
    // A word-wrapped label lays out its whole text at every change: its lines are bounded, and
    // lines that come faster than a person reads are painted together.
    static constexpr int kNoLogViewLines = 100;
    static constexpr int kNoLogViewInterval = 100; // ms
    // A section naming this many cards and traces or more shows a note while it loads (some
    // 0.3 s of a start).
    static constexpr int kLoadingNoteItems = 200;
    QStringList noLogViewLines_;
    QTimer noLogViewPaint_;
    QElapsedTimer noLogViewPainted_;
    // The log view's settings as read while there is no log view, written back as they were.
    QDomDocument keptLogSettings_;
    // The dock and tool bar layout of the window as it starts.
    QByteArray startLayout_;
    // Whether a restore of the layout being loaded failed.
    bool layoutUnread_ = false;
};
