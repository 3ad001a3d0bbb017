#include "apps/vantrix/VantrixV2.h"

#include "addonry/Addonry.h"
#include "appservices/About.h"
#include "appservices/Configuration.h"
#include "appservices/ProgramStart.h"
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/SavedLayout.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixLogging.h"
#include "apps/vantrix/WindowRoom.h"
#include "interfaces/DiarexIF.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDomDocument>
#include <QDomElement>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

const QString kSection = QStringLiteral("VantrixMainWin");
const QString kSource = QStringLiteral("HardwareList");

// The layout's bytes from two hexadecimal digits each; empty for a text of any other form (an odd
// number of digits, another character), which is no layout that was saved.
QByteArray decodeLayout(const QString& text)
{
    const QString digits = text.trimmed();
    if (digits.size() % 2 != 0)
        return {};
    QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
    if (bytes.size() * 2 != digits.size() || bytes.toHex() != digits.toLower().toLatin1())
        return {};
    return bytes;
}

int intAttribute(const QDomElement& element, const QString& name, const QString& fallback)
{
    return element.attribute(name, fallback).toInt();
}

// How many cards and traces a section's tree names.
int itemsNamed(const QDomNode& section)
{
    int items = 0;
    const QDomElement configurations =
        section.firstChildElement(QStringLiteral("ConfigurationModel")).firstChildElement(QStringLiteral("HardwareConfigurations"));
    for (QDomElement card = configurations.firstChildElement(); !card.isNull(); card = card.nextSiblingElement()) {
        ++items;
        for (QDomElement trace = card.firstChildElement(QStringLiteral("Trace")); !trace.isNull();
             trace = trace.nextSiblingElement(QStringLiteral("Trace")))
            ++items;
    }
    return items;
}

// A small window that says a large configuration is loading, from before its first card is made
// until its last dock is placed: a start of ten thousand traces takes seconds before the window
// shows. Painted once, when it shows, in a pass of the event loop that leaves input waiting; the
// load then runs without the event loop, which would paint the main window half made (and without
// it a later paint of the note did not reach an X11 screen: it says no count).
class LoadingNote final : public QLabel {
public:
    explicit LoadingNote(int items)
        : QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setWindowTitle(QStringLiteral("Loading the configuration"));
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setMargin(16);
        setText(QStringLiteral("VantrixV2 is loading its configuration:\n%1 cards and traces")
                    .arg(QLocale(QLocale::English).toString(items)));
        adjustSize();
        if (const QScreen* at = QGuiApplication::primaryScreen())
            move(at->availableGeometry().center() - rect().center());
        show();
        // Until the window system has shown it and it is painted, a second at most; input waits.
        QEventLoop shown;
        shownLoop_ = &shown;
        QTimer::singleShot(1000, &shown, &QEventLoop::quit);
        if (!painted_)
            shown.exec(QEventLoop::ExcludeUserInputEvents);
        shownLoop_ = nullptr;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        painted_ = true;
        if (shownLoop_)
            shownLoop_->quit();
    }

private:
    bool painted_ = false;
    QEventLoop* shownLoop_ = nullptr;
};

} // namespace

VantrixV2::VantrixV2(QWidget* parent)
    : QMainWindow(parent)
    , model_(this, this)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("VantrixV2Class"));
    resize(692, 538);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    centralWidget_ = new QWidget(this);
    centralWidget_->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(centralWidget_);
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("menubar"));
    setMenuBar(menuBar_);
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("statusbar"));
    setStatusBar(statusBar_);
    stopProgress_ = new QLabel(statusBar_);
    stopProgress_->setObjectName(QStringLiteral("stopProgress"));
    statusBar_->addWidget(stopProgress_);
    setWindowTitle(QCoreApplication::translate("VantrixV2Class", "MainWindow"));

    iDiarex::DiarexIF* log = Vantrix::logObject();
    if (log)
        connect(this, SIGNAL(logMessage(QString,QString,int)), log, SLOT(logMessage(QString,QString,int)));
    else
        connect(this, &VantrixV2::logMessage, this, &VantrixV2::showWithoutLogView);

    auto* treeDock = treeDock_ = new QDockWidget(tr("Environment configuration"), this);
    treeDock->setObjectName(QStringLiteral("HardwareListWidget"));
    treeDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    treeDock->setWidget(model_.getWidget(this));
    addDockWidget(Qt::LeftDockWidgetArea, treeDock);

    auto* logDock = logDock_ = new QDockWidget(tr("Log"), this);
    logDock->setObjectName(QStringLiteral("DiarexWidget"));
    logDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    if (log) {
        logDock->setWidget(log->getWidget(logDock));
    } else {
        // A scroll area that follows the newest line: a hundred lines of a label would make the
        // dock, and so the window, as tall as they are.
        noLogView_ = ProgramStart::showNoLogView(logDock);
        noLogViewPaint_.setSingleShot(true);
        connect(&noLogViewPaint_, &QTimer::timeout, this, &VantrixV2::paintWithoutLogView);
        // The tree's lines of its plug-ins and its section, which would go to the log view.
        connect(&model_, &ConfigurationTreeModel::logMessage, this, &VantrixV2::showWithoutLogView);
    }
    addDockWidget(Qt::BottomDockWidgetArea, logDock);
    // A plug-in folder or a plug-in that the rule for loaded code refused reaches the log view, or
    // the dock without one, with the reason: before the lines of the plug-ins then missing.
    ProgramStart::tellRefusals(this, [this](const QString& source, const QString& message, int type) {
        emit logMessage(source, message, type);
    });
    // What the configuration has to tell (a file that did not load) reaches the log view too.
    Configuration::Instance()->setMessageSink(
        [this](const QString& source, const QString& message, int type) { emit logMessage(source, message, type); });

    createActions();
    createToolBars();
    createMenus();

    emit logMessage(kSource, QStringLiteral("Application Start"), 1);

    connect(&model_, SIGNAL(sigMonitoringPreStart()), this, SLOT(monitoringPreStart()));
    connect(&model_, SIGNAL(sigMonitoringStart()), this, SLOT(monitoringStart()));
    connect(&model_, SIGNAL(sigMonitoringStop()), this, SLOT(monitoringStop()));
    connect(&model_, SIGNAL(sigMonitoringPostStop()), this, SLOT(monitoringPostStop()));
    connect(&model_, &ConfigurationTreeModel::stopProgress, this, &VantrixV2::showStopProgress);

    // The layout of a window that starts: what a layout that cannot be read gives way to.
    startLayout_ = saveState(1);

    Configuration::Instance()->registerSerializeIf(kSection, this);
    Configuration::Instance()->load(QStringLiteral("default"));
}

VantrixV2::~VantrixV2()
{
    // Before anything goes: the traces get what the cards took, stop and close their log files,
    // and the cards close, as at the end of Stop All.
    model_.endMeasurement();
    // The registration outlives the window otherwise, and a later save would reach a freed section.
    Configuration::Instance()->unregisterSerializeIf(kSection, this);
    Configuration::Instance()->setMessageSink({});
}

void VantrixV2::showWithoutLogView(const QString& source, const QString& message, int type)
{
    if (!noLogView_ || type < 2)
        return;
    noLogViewLines_.append(QStringLiteral("%1: %2").arg(source, message));
    if (noLogViewLines_.size() > kNoLogViewLines)
        noLogViewLines_.remove(0, noLogViewLines_.size() - kNoLogViewLines);
    if (noLogViewPaint_.isActive())
        return; // the paint that waits shows this line too
    if (!noLogViewPainted_.isValid() || noLogViewPainted_.elapsed() >= kNoLogViewInterval) {
        paintWithoutLogView();
        return;
    }
    noLogViewPaint_.start(int(kNoLogViewInterval - noLogViewPainted_.elapsed()));
}

void VantrixV2::paintWithoutLogView()
{
    noLogViewPainted_.start();
    noLogView_->setText(QStringLiteral("no Log plugin found\n") + noLogViewLines_.join(QLatin1Char('\n')));
}

void VantrixV2::createActions()
{
    newAct_ = new QAction(QIcon(QStringLiteral(":/IconFile/new.png")), tr("&New..."), this);
    newAct_->setShortcut(QKeySequence(tr("Ctrl+N")));
    newAct_->setStatusTip(tr("New Config"));
    connect(newAct_, SIGNAL(triggered()), this, SLOT(newConfig()));

    aboutAct_ = new QAction(QIcon(QStringLiteral(":/about.png")), tr("&About"), this);
    aboutAct_->setStatusTip(tr("About"));
    connect(aboutAct_, SIGNAL(triggered()), About::getInstance(), SLOT(showDialog()));

    pluginManagerAct_ = new QAction(QIcon(), tr("Plugin Manager"), this);
    pluginManagerAct_->setStatusTip(tr("Open Plugin Manager"));
    connect(pluginManagerAct_, SIGNAL(triggered()), Addonry::getInstance(), SLOT(showDialog()));

    saveAct_ = new QAction(QIcon(QStringLiteral(":/IconFile/save.png")), tr("&Save..."), this);
    saveAct_->setShortcut(QKeySequence(tr("Ctrl+S")));
    saveAct_->setStatusTip(tr("Save Current Config"));
    connect(saveAct_, SIGNAL(triggered()), this, SLOT(saveSlot()));

    loadAct_ = new QAction(QIcon(QStringLiteral(":/IconFile/load.png")), tr("&Load..."), this);
    loadAct_->setShortcut(QKeySequence(tr("Ctrl+L")));
    loadAct_->setStatusTip(tr("Load Config"));
    connect(loadAct_, SIGNAL(triggered()), this, SLOT(loadSlot()));

    quitAct_ = new QAction(QIcon(QStringLiteral(":/IconFile/quit.png")), tr("&Quit"), this);
    quitAct_->setShortcut(QKeySequence(tr("Ctrl+Q")));
    quitAct_->setStatusTip(tr("Exit Vantrix"));
    connect(quitAct_, SIGNAL(triggered()), this, SLOT(close()));

    startAllAct_ = new QAction(QIcon(QStringLiteral(":/icon_monitoring/start.png")), tr("Start All Measurments"), this);
    startAllAct_->setStatusTip(tr("Start All Measurments"));
    connect(startAllAct_, SIGNAL(triggered()), &model_, SLOT(monitoringStart()));

    stopAllAct_ = new QAction(QIcon(QStringLiteral(":/icon_monitoring/stop.png")), tr("Stop All Measurments"), this);
    stopAllAct_->setStatusTip(tr("Stop All Measurments"));
    connect(stopAllAct_, SIGNAL(triggered()), &model_, SLOT(monitoringStop()));
    stopAllAct_->setEnabled(false);
}

void VantrixV2::createToolBars()
{
    fileToolBar_ = addToolBar(tr("File"));
    fileToolBar_->setObjectName(QStringLiteral("ToolBarFile"));
    fileToolBar_->addAction(newAct_);
    fileToolBar_->addAction(saveAct_);
    fileToolBar_->addAction(loadAct_);
    fileToolBar_->addSeparator();
    fileToolBar_->addAction(quitAct_);
    fileToolBar_->addSeparator();

    analyzeToolBar_ = addToolBar(tr("Analyze"));
    analyzeToolBar_->setObjectName(QStringLiteral("ToolBarAnalyze"));
    analyzeToolBar_->addAction(startAllAct_);
    analyzeToolBar_->addAction(stopAllAct_);
    analyzeToolBar_->addSeparator();
}

void VantrixV2::createMenus()
{
    fileMenu_ = menuBar_->addMenu(tr("&File"));
    fileMenu_->addAction(newAct_);
    fileMenu_->addAction(saveAct_);
    fileMenu_->addAction(loadAct_);
    fileMenu_->addSeparator();
    fileMenu_->addAction(quitAct_);

    analyzeMenu_ = menuBar_->addMenu(tr("&Analyze"));
    analyzeMenu_->addAction(startAllAct_);
    analyzeMenu_->addAction(stopAllAct_);
    analyzeMenu_->addSeparator();

    helpMenu_ = menuBar_->addMenu(tr("&?"));
    helpMenu_->addAction(pluginManagerAct_);
    helpMenu_->addAction(aboutAct_);
    helpMenu_->addSeparator();
}

QMenu* VantrixV2::createPopupMenu()
{
    auto* menu = new QMenu(this);
    const QList<DockWidget*> docks = model_.docks();
    // Lines of one column: a menu taller than the screen goes on in more columns, which with
    // hundreds of traces cover the screen.
    const QScreen* screen = this->screen();
    const int room = screen ? screen->availableGeometry().height() : QWIDGETSIZE_MAX;
    QAction* first = treeDock_->toggleViewAction();
    menu->addAction(first);
    menu->addAction(logDock_->toggleViewAction());
    menu->adjustSize();
    const int line = std::max(menu->actionGeometry(first).height(), menu->fontMetrics().height());
    constexpr int kTailLines = 4; // the line of the others, a separator's worth, the two tool bars
    const int lines = std::max(0, room / line - 2 - kTailLines);

    QList<DockWidget*> listed = docks;
    if (listed.size() > lines) {
        // The cards' (a configuration holds 14 at most) and the open docks, in the same order.
        listed.removeIf([](const DockWidget* dock) {
            return dock->homeArea() != Qt::LeftDockWidgetArea && dock->isHidden();
        });
    }
    for (DockWidget* dock : std::as_const(listed))
        menu->addAction(dock->toggleViewAction());
    QAction* more = nullptr;
    if (listed.size() < docks.size()) {
        more = menu->addAction(QString());
        more->setEnabled(false);
    }
    menu->addSeparator();
    menu->addAction(fileToolBar_->toggleViewAction());
    menu->addAction(analyzeToolBar_->toggleViewAction());
    // As many as one column holds: the menu's last line in the first line's column.
    const auto oneColumn = [&] {
        menu->adjustSize();
        const QList<QAction*> actions = menu->actions();
        return menu->actionGeometry(actions.last()).left() == menu->actionGeometry(first).left()
            && menu->sizeHint().height() <= room;
    };
    qsizetype shown = listed.size();
    while (shown > 0 && !oneColumn()) {
        menu->removeAction(listed[--shown]->toggleViewAction());
        if (!more) {
            more = new QAction(menu);
            more->setEnabled(false);
            menu->insertAction(menu->actions().at(menu->actions().size() - 3), more);
        }
    }
    if (more) {
        const qsizetype others = docks.size() - shown;
        more->setText(others == 1 ? tr("1 more window: 'open' on its item shows it")
                                  : tr("%1 more windows: 'open' on an item shows one").arg(others));
    }
    return menu;
}

void VantrixV2::setOpenChooser(OpenChooser chooser)
{
    openChooser_ = std::move(chooser);
}

void VantrixV2::save(QDomNode& node)
{
    QDomDocument document = node.ownerDocument();

    QDomElement diarex = document.createElement(QStringLiteral("DiarexConfig"));
    if (iDiarex::DiarexIF* log = Vantrix::logObject()) {
        QDomNode diarexNode = diarex;
        log->save(diarexNode);
    } else {
        // The log view plug-in may be back at the next start: its settings wait for it.
        for (QDomNode kept = keptLogSettings_.documentElement().firstChild(); !kept.isNull(); kept = kept.nextSibling())
            diarex.appendChild(document.importNode(kept, true));
    }
    node.appendChild(diarex);

    QDomElement window = document.createElement(QStringLiteral("MainWindow"));
    window.setAttribute(QStringLiteral("state"), static_cast<int>(windowState()));
    window.setAttribute(QStringLiteral("width"), geometry().width());
    window.setAttribute(QStringLiteral("height"), geometry().height());
    window.setAttribute(QStringLiteral("x"), x());
    window.setAttribute(QStringLiteral("y"), y());
    node.appendChild(window);

    QDomElement docks = document.createElement(QStringLiteral("DockPosition"));
    docks.setAttribute(QStringLiteral("Version"), 1);
    // The layout as the user left it. A card or trace kept because its plug-in is missing has no
    // dock; the layout loaded with it holds its place, which the state saved here keeps.
    docks.appendChild(document.createTextNode(QString::fromLatin1(saveState(1).toHex())));
    node.appendChild(docks);

    QDomElement tree = document.createElement(QStringLiteral("ConfigurationModel"));
    QDomNode treeNode = tree;
    model_.save(treeNode);
    node.appendChild(tree);
}

void VantrixV2::load(const QDomNode& node)
{
    // A large configuration says that it loads while it does.
    std::unique_ptr<LoadingNote> note;
    if (const int items = itemsNamed(node); items >= kLoadingNoteItems)
        note = std::make_unique<LoadingNote>(items);
    // The docks that the section's layout and tree open wait until both are in, then open as far
    // as the screen has room, and the window is kept within its screen.
    model_.beginDockLayout();
    QByteArray layout;
    bool layoutGiven = false;
    layoutUnread_ = false;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        QDomElement element = child.toElement();
        const QString tag = element.tagName();
        if (tag == QLatin1String("DiarexConfig")) {
            if (iDiarex::DiarexIF* log = Vantrix::logObject()) {
                log->load(child);
            } else {
                keptLogSettings_.clear();
                keptLogSettings_.appendChild(keptLogSettings_.importNode(child, true));
            }
        } else if (tag == QLatin1String("MainWindow")) {
            placeWithinScreen(QPoint(intAttribute(element, QStringLiteral("x"), QStringLiteral("0")),
                                     intAttribute(element, QStringLiteral("y"), QStringLiteral("0"))),
                              QSize(intAttribute(element, QStringLiteral("width"), QStringLiteral("400")),
                                    intAttribute(element, QStringLiteral("height"), QStringLiteral("300"))));
            switch (intAttribute(element, QStringLiteral("state"), QStringLiteral("0"))) {
            case 0: show(); break;
            case 1: showMinimized(); break;
            case 2: showMaximized(); break;
            default: setWindowState(Qt::WindowNoState); break;
            }
        } else if (tag == QLatin1String("DockPosition")) {
            // Docks it names that are not there yet take their place as the tree makes them. One
            // that cannot be read places none: the tree's docks go where a start without a layout
            // puts them.
            layoutGiven = !element.text().trimmed().isEmpty();
            layout = decodeLayout(element.text());
            if (layoutGiven && !restoreLayout(layout))
                layout.clear();
        } else if (tag == QLatin1String("ConfigurationModel")) {
            if (layout.isEmpty())
                model_.load(child);
            else
                model_.loadWithLayout(child);
        }
    }
    // The docks the tree has just made were not there for the first restore.
    if (layout.isEmpty())
        model_.endDockLayout();
    else
        model_.endDockLayout([&] { restoreLayout(layout); });
    // A layout read only in part, or one that leaves a dock it opens off the screen (a place it
    // gives no room, a floating dock beyond every screen), is not the user's: every dock is placed
    // as at a start without one, and the log says so. One not read at all placed none: the tree
    // has placed its docks so already.
    if (!layoutGiven)
        return;
    bool placedAnew = layoutUnread_;
    if (!layout.isEmpty() && (layoutUnread_ || !openDocksOnScreen())) {
        placeDocksAnew();
        placedAnew = true;
    }
    if (placedAnew) {
        const QString text = tr("The saved layout of the windows could not be read: they were placed anew");
        qCWarning(lcVantrix).noquote() << text;
        emit logMessage(kSource, text, 2);
    }
}

bool VantrixV2::restoreLayout(const QByteArray& layout)
{
    // Qt reads a layout only as far as it can without harm: some damaged ones end the program.
    if (!savedlayout::readable(layout, 1)) {
        layoutUnread_ = true;
        return false;
    }
    // Qt keeps the layout it restored from after a state it refuses, and lays the window out no
    // more until a restore succeeds (the docks shown afterwards lie off the window): the layout
    // before is restored at once.
    const QByteArray before = saveState(1);
    if (restoreState(layout, 1))
        return true;
    layoutUnread_ = true;
    restoreState(before, 1);
    return false;
}

bool VantrixV2::openDocksOnScreen()
{
    if (QLayout* windowLayout = layout())
        windowLayout->activate();
    const QRect inside = rect();
    // Laid out with room in the window: a dock without any is moved off it.
    const auto placed = [&](const QDockWidget* dock) {
        return !dock->isHidden() && !dock->isFloating() && dock->geometry().isValid()
            && inside.intersects(dock->geometry());
    };
    for (QDockWidget* dock : findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (dock->isHidden())
            continue;
        if (dock->isFloating()) {
            if (!QGuiApplication::screenAt(dock->frameGeometry().center()))
                return false;
            continue;
        }
        if (dockWidgetArea(dock) == Qt::NoDockWidgetArea)
            return false;
        if (placed(dock))
            continue;
        // A tab behind another shows its tab.
        const QList<QDockWidget*> tabs = tabifiedDockWidgets(dock);
        if (std::none_of(tabs.begin(), tabs.end(), placed))
            return false;
    }
    return true;
}

void VantrixV2::placeDocksAnew()
{
    // The window's own docks and tool bars as the window starts, then the tree's.
    restoreState(startLayout_, 1);
    model_.placeDocksAnew();
}

void VantrixV2::placeWithinScreen(QPoint position, QSize size)
{
    // Bounded first: a saved number may be anything an int holds, and the place is reckoned with.
    position = windowroom::bounded(position);
    size = windowroom::bounded(size);
    // The screen the window would open on: the one under its saved middle, else its own.
    const QScreen* screen = QGuiApplication::screenAt(QRect(position, size).center());
    if (!screen)
        screen = this->screen();
    if (!screen) {
        resize(size);
        move(position);
        return;
    }
    // The frame counts as far as it is known before the window shows (on X11, a window manager
    // tells its frame only then).
    winId();
    const QMargins frame = windowroom::frameOf(this);
    const QRect outer = windowroom::placedWithin(QRect(position, size.grownBy(frame)), screen->availableGeometry());
    resize(outer.size().shrunkBy(frame));
    move(outer.topLeft());
}

void VantrixV2::saveSlot(QString name)
{
    Configuration::Instance()->save(name);
}

void VantrixV2::saveSlot()
{
    saveSlot(QString());
}

void VantrixV2::loadSlot(QString name)
{
    if (name.isEmpty()) {
        name = openChooser_ ? openChooser_()
                            : QFileDialog::getOpenFileName(nullptr, tr("Open configuration"), QString(), QString());
        if (name.isEmpty())
            return;
    }
    newConfig();
    Configuration::Instance()->load(name);
}

void VantrixV2::loadSlot()
{
    loadSlot(QString());
}

void VantrixV2::newConfig()
{
    model_.clear();
}

void VantrixV2::setIdle(bool idle)
{
    newAct_->setEnabled(idle);
    saveAct_->setEnabled(idle);
    loadAct_->setEnabled(idle);
    startAllAct_->setEnabled(idle);
    stopAllAct_->setEnabled(!idle);
}

void VantrixV2::monitoringPreStart()
{
    setIdle(false);
}

void VantrixV2::monitoringStart()
{
}

void VantrixV2::monitoringStop()
{
    // Until the post-stop, which may wait for what the cards took to reach the traces.
    stopAllAct_->setEnabled(false);
    const QString waits = tr("Waits until the stop has handed over what the cards took");
    startAllAct_->setToolTip(waits);
    startAllAct_->setStatusTip(waits);
}

void VantrixV2::monitoringPostStop()
{
    setIdle(true);
    startAllAct_->setToolTip(QString()); // its text again
    startAllAct_->setStatusTip(tr("Start All Measurments"));
    stopProgress_->clear();
}

void VantrixV2::showStopProgress(qint64 records, int traces)
{
    const QLocale english(QLocale::English);
    stopProgress_->setText((traces == 1 ? tr("Stopping: %1 records left for %2 trace")
                                        : tr("Stopping: %1 records left for %2 traces"))
                               .arg(english.toString(records), english.toString(traces)));
}
