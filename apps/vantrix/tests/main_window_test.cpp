// The main window on its own: the configuration tree without plug-ins, a recording log object in
// place of the log view plug-in, the configuration file in the test's own folder.
#include "addonry/tests/QtTestApplication.h"
#include "appservices/Configuration.h"
#include "apps/vantrix/ConfigurationTreeItem.h"
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "apps/vantrix/tests/support/TreeStubs.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/iPlugin.h"
#include "testsupport/TestTime.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QDomDocument>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMap>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

// How long a test waits for what the window does in its event loop.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

const auto* const application = ::testing::AddGlobalTestEnvironment(
    new QtTestApplication([] { Configuration::Instance()->setConfigName("VantrixV2"); }));

struct Line {
    QString source;
    QString message;
    int type;
    bool operator==(const Line&) const = default;
};

// A log object that records what reaches it and keeps one setting.
class RecordingLog : public iDiarex::DiarexIF {
public:
    int rowCount(const QModelIndex& = QModelIndex()) const override { return int(lines.size()); }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QWidget* getWidget(QWidget* parent) override
    {
        if (!widget)
            widget = new QLabel(QStringLiteral("log"), parent);
        return widget;
    }
    void save(QDomNode& node) override
    {
        QDomElement column = node.ownerDocument().createElement("Column");
        column.setAttribute("width", width);
        node.appendChild(column);
    }
    void load(const QDomNode& node) override { width = node.firstChildElement("Column").attribute("width").toInt(); }
    void logMessage(QString source, QString message, int type) override { lines.append({source, message, type}); }

    QList<Line> lines;
    QPointer<QWidget> widget; // goes with the dock of the window that asked first
    int width = 120;
};

QDomElement Section(QDomDocument& document, VantrixV2& window)
{
    QDomElement section = document.createElement("VantrixMainWin");
    document.appendChild(section);
    QDomNode node = section;
    window.save(node);
    return section;
}

void Load(VantrixV2& window, const QString& xml)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(xml));
    QDomNode node = document.documentElement();
    window.load(node);
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No plug-in reaches the tree unless a test hands it stubs: the window is what is tested.
        ConfigurationTreeModel::setPluginLister([](const QString&, unsigned int) { return QList<iPlugin*>(); });
        // The configuration's folder, which a save makes: here also for a test that runs alone.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Configuration::Instance()->getFilePath()).absolutePath()));
        QFile::remove(Configuration::Instance()->getFilePath());
        Vantrix::setLogObject(&log);
    }
    void TearDown() override
    {
        window.reset();
        Vantrix::setLogObject(nullptr);
        QFile::remove(Configuration::Instance()->getFilePath());
    }
    VantrixV2& Make()
    {
        window = std::make_unique<VantrixV2>();
        return *window;
    }
    QAction* Action(const QString& text) const
    {
        for (QAction* action : window->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
            if (action->text() == text)
                return action;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
    QDockWidget* Dock(const char* name) const { return namedChild<QDockWidget>(*window, name); }

    RecordingLog log;
    std::unique_ptr<VantrixV2> window;
};

TEST_F(MainWindow, FormDefaultsDocksAndLogStart)
{
    VantrixV2& w = Make();
    EXPECT_EQ(w.objectName(), "VantrixV2Class");
    EXPECT_EQ(w.size(), QSize(692, 538));
    EXPECT_EQ(w.windowTitle(), "MainWindow");
    EXPECT_EQ(w.dockOptions(), QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    EXPECT_EQ(w.centralWidget()->objectName(), "centralwidget");
    EXPECT_EQ(w.menuBar()->objectName(), "menubar");
    EXPECT_EQ(w.statusBar()->objectName(), "statusbar");

    QDockWidget* tree = Dock("HardwareListWidget");
    QDockWidget* logDock = Dock("DiarexWidget");
    ASSERT_TRUE(tree && logDock);
    EXPECT_EQ(tree->windowTitle(), "Environment configuration");
    EXPECT_EQ(w.dockWidgetArea(tree), Qt::LeftDockWidgetArea);
    EXPECT_EQ(tree->allowedAreas(), Qt::AllDockWidgetAreas);
    EXPECT_EQ(tree->widget(), w.model().getWidget(nullptr));
    EXPECT_EQ(logDock->windowTitle(), "Log");
    EXPECT_EQ(w.dockWidgetArea(logDock), Qt::BottomDockWidgetArea);
    EXPECT_EQ(logDock->allowedAreas(), Qt::AllDockWidgetAreas);
    EXPECT_EQ(logDock->widget(), log.widget);
    EXPECT_EQ(log.widget->parent(), logDock);

    // Once per start, and nothing of the tree's own lines reaches the window's log route twice.
    EXPECT_EQ(log.lines.count({"HardwareList", "Application Start", 1}), 1);
}

TEST_F(MainWindow, WithoutLogObjectTheLogDockSaysSoAndItsSettingsStayEmpty)
{
    Vantrix::setLogObject(nullptr);
    VantrixV2& w = Make();
    auto* label = Dock("DiarexWidget")->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "no Log plugin found");
    EXPECT_TRUE(Dock("DiarexWidget")->isAncestorOf(label));

    QDomDocument document;
    const QDomElement section = Section(document, w);
    EXPECT_TRUE(section.firstChildElement("DiarexConfig").firstChild().isNull());
    Load(w, "<VantrixMainWin><DiarexConfig><Column width=\"9\"/></DiarexConfig></VantrixMainWin>");
    EXPECT_TRUE(log.lines.isEmpty());
}

// Without a log view the warnings and errors go to the log dock's label, which lays out its whole
// text at every change: it keeps the newest 100 lines, and lines in quick succession are painted
// together, 100 ms after the last paint at the earliest. The lines scroll in the dock.
TEST_F(MainWindow, WithoutLogObjectTheLogDockKeepsTheNewestLinesPaintedTogether)
{
    Vantrix::setLogObject(nullptr);
    VantrixV2& w = Make();
    auto* label = Dock("DiarexWidget")->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    const auto lines = [](int from, int to) {
        QStringList texts{"no Log plugin found"};
        for (int i = from; i <= to; ++i)
            texts.append(QString("Source: warning %1").arg(i));
        return texts.join('\n');
    };

    emit w.logMessage("Source", "warning 1", 2);
    EXPECT_EQ(label->text(), lines(1, 1)) << "painted at once";
    QElapsedTimer burst;
    burst.start();
    for (int i = 2; i <= 250; ++i)
        emit w.logMessage("Source", QString("warning %1").arg(i), i % 2 == 0 ? 2 : 3);
    emit w.logMessage("Source", "an information is not listed", 1);
    if (burst.elapsed() < 100) {
        EXPECT_EQ(label->text(), lines(1, 1)) << "the lines of the burst wait for one paint";
    }
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return label->text() == lines(151, 250); }, tvtest::guardMs(std::chrono::seconds(30))))
        << "the newest 100: " << label->text().count('\n') << " lines, the last "
        << label->text().section('\n', -1).toStdString();
    EXPECT_LT(Dock("DiarexWidget")->minimumSizeHint().height(), 10 * label->fontMetrics().height())
        << "the lines scroll: the dock does not grow the window";
}

struct ActionCase {
    const char* text;
    const char* shortcut;
    const char* statusTip;
    bool enabled;
};

TEST_F(MainWindow, ActionsMenusAndToolBars)
{
    Make();
    const ActionCase cases[] = {
        {"&New...", "Ctrl+N", "New Config", true},
        {"&About", "", "About", true},
        {"Plugin Manager", "", "Open Plugin Manager", true},
        {"&Save...", "Ctrl+S", "Save Current Config", true},
        {"&Load...", "Ctrl+L", "Load Config", true},
        {"&Quit", "Ctrl+Q", "Exit Vantrix", true},
        {"Start All Measurments", "", "Start All Measurments", true},
        {"Stop All Measurments", "", "Stop All Measurments", false},
    };
    QStringList created;
    for (QAction* action : window->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        created.append(action->text());
    QStringList expected;
    for (const ActionCase& c : cases) {
        expected.append(c.text);
        SCOPED_TRACE(c.text);
        QAction* action = Action(c.text);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), QKeySequence(c.shortcut));
        EXPECT_EQ(action->statusTip(), c.statusTip);
        EXPECT_EQ(action->isEnabled(), c.enabled);
    }
    // In the order they are made; the window's other actions (docks' toggles) are not its children.
    created.removeIf([&](const QString& text) { return !expected.contains(text); });
    EXPECT_EQ(created, expected);
    EXPECT_TRUE(Action("Plugin Manager")->icon().isNull());
    EXPECT_FALSE(Action("&New...")->icon().isNull());
    EXPECT_FALSE(Action("Start All Measurments")->icon().isNull());

    const auto texts = [](const QList<QAction*>& actions) {
        QStringList list;
        for (QAction* action : actions)
            list.append(action->isSeparator() ? "|" : action->text());
        return list;
    };
    QStringList menus;
    for (QAction* menu : window->menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, QStringList({"&File", "&Analyze", "&?"}));
    const QList<QAction*> bar = window->menuBar()->actions();
    EXPECT_EQ(texts(bar[0]->menu()->actions()), QStringList({"&New...", "&Save...", "&Load...", "|", "&Quit"}));
    EXPECT_EQ(texts(bar[1]->menu()->actions()),
              QStringList({"Start All Measurments", "Stop All Measurments", "|"}));
    EXPECT_EQ(texts(bar[2]->menu()->actions()), QStringList({"Plugin Manager", "&About", "|"}));

    auto* file = namedChild<QToolBar>(*window, "ToolBarFile");
    auto* analyze = namedChild<QToolBar>(*window, "ToolBarAnalyze");
    ASSERT_TRUE(file && analyze);
    EXPECT_EQ(file->windowTitle(), "File");
    EXPECT_EQ(analyze->windowTitle(), "Analyze");
    EXPECT_EQ(window->toolBarArea(file), Qt::TopToolBarArea);
    EXPECT_EQ(window->toolBarArea(analyze), Qt::TopToolBarArea);
    EXPECT_EQ(texts(file->actions()), QStringList({"&New...", "&Save...", "&Load...", "|", "&Quit", "|"}));
    EXPECT_EQ(texts(analyze->actions()), QStringList({"Start All Measurments", "Stop All Measurments", "|"}));
}

TEST_F(MainWindow, ActionStatesFollowTheFourStages)
{
    VantrixV2& w = Make();
    const char* const names[] = {"&New...", "&Save...", "&Load...", "Start All Measurments", "Stop All Measurments",
                                 "&Quit", "&About", "Plugin Manager"};
    const auto states = [&] {
        QString s;
        for (const char* name : names)
            s += Action(name)->isEnabled() ? '1' : '0';
        return s;
    };
    // Connected after the window's own, so each sees the window's answer to that stage.
    QStringList seen;
    ConfigurationTreeModel& model = w.model();
    for (auto stage : {&ConfigurationTreeModel::sigMonitoringPreStart, &ConfigurationTreeModel::sigMonitoringStart,
                       &ConfigurationTreeModel::sigMonitoringStop, &ConfigurationTreeModel::sigMonitoringPostStop})
        QObject::connect(&model, stage, &w, [&] { seen.append(states()); });
    EXPECT_EQ(states(), "11110111");
    Action("Start All Measurments")->trigger();
    EXPECT_EQ(seen, QStringList({"00001111", "00001111"}));
    Action("Stop All Measurments")->trigger();
    // Stop All is off once clicked: the stop may hand over long before its post-stop.
    EXPECT_EQ(seen, QStringList({"00001111", "00001111", "00000111", "11110111"}));
}

TEST_F(MainWindow, SectionRoundTripWritesEveryLayoutByteAsTwoLowerCaseDigits)
{
    VantrixV2& w = Make();
    w.addDockWidget(Qt::RightDockWidgetArea, Dock("DiarexWidget"));
    // A name of five characters is stored with the length byte 0x0a.
    auto* extra = new QDockWidget("Trace", &w);
    extra->setObjectName("Trace");
    w.addDockWidget(Qt::RightDockWidgetArea, extra);
    w.resize(640, 480);
    log.width = 321;
    QDomDocument document;
    const QDomElement section = Section(document, w);

    QStringList tags;
    for (QDomElement e = section.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        tags.append(e.tagName());
    EXPECT_EQ(tags, QStringList({"DiarexConfig", "MainWindow", "DockPosition", "ConfigurationModel"}));
    EXPECT_EQ(section.firstChildElement("DiarexConfig").firstChildElement("Column").attribute("width"), "321");
    const QDomElement geometry = section.firstChildElement("MainWindow");
    EXPECT_EQ(geometry.attribute("state"), "0");
    EXPECT_EQ(geometry.attribute("width"), "640");
    EXPECT_EQ(geometry.attribute("height"), "480");
    const QDomElement docks = section.firstChildElement("DockPosition");
    EXPECT_EQ(docks.attribute("Version"), "1");
    const QByteArray state = w.saveState(1);
    const QString text = docks.text();
    ASSERT_EQ(text.size(), 2 * state.size());
    ASSERT_TRUE(state.contains('\x0a'));
    for (qsizetype i = 0; i < state.size(); ++i)
        EXPECT_EQ(text.mid(2 * i, 2), QString::asprintf("%02x", quint8(state[i]))) << i;
    EXPECT_FALSE(section.firstChildElement("ConfigurationModel").firstChildElement("HardwareConfigurations").isNull());

    // Read back by a window of another start.
    window.reset();
    log.width = 0;
    VantrixV2& again = Make();
    QDomNode node = section;
    again.load(node);
    EXPECT_EQ(log.width, 321);
    EXPECT_EQ(again.size(), QSize(640, 480));
    EXPECT_EQ(again.dockWidgetArea(Dock("DiarexWidget")), Qt::RightDockWidgetArea);
    EXPECT_EQ(again.dockWidgetArea(Dock("HardwareListWidget")), Qt::LeftDockWidgetArea);
}

struct GeometryCase {
    const char* element;
    QSize size;
    QPoint position;
    Qt::WindowStates state;
    bool shown;
};

TEST_F(MainWindow, MainWindowElementRestoresSizePositionAndState)
{
    const GeometryCase cases[] = {
        {"<MainWindow/>", {400, 300}, {0, 0}, Qt::WindowNoState, true},
        {R"(<MainWindow state="0" width="500" height="410" x="30" y="40"/>)", {500, 410}, {30, 40}, Qt::WindowNoState, true},
        {R"(<MainWindow state="1" width="500" height="410"/>)", {500, 410}, {0, 0}, Qt::WindowMinimized, true},
        {R"(<MainWindow state="2"/>)", {400, 300}, {0, 0}, Qt::WindowMaximized, true},
        {R"(<MainWindow state="3" width="450" height="350"/>)", {450, 350}, {0, 0}, Qt::WindowNoState, false},
        {R"(<MainWindow state="4" width="450" height="350"/>)", {450, 350}, {0, 0}, Qt::WindowNoState, false},
        {R"(<MainWindow state="8" width="450" height="350"/>)", {450, 350}, {0, 0}, Qt::WindowNoState, false},
        {R"(<MainWindow state="x" width="wide" height="350" x="y" y="7"/>)", {0, 350}, {0, 7}, Qt::WindowNoState, true},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.element);
        VantrixV2& w = Make();
        ASSERT_FALSE(w.isVisible());
        Load(w, QString("<VantrixMainWin>%1</VantrixMainWin>").arg(c.element));
        EXPECT_EQ(w.windowState(), c.state);
        EXPECT_EQ(w.isVisible(), c.shown);
        if (c.state != Qt::WindowMaximized) {
            // A top-level window keeps at least its layout's minimum.
            EXPECT_EQ(w.size(), c.size.expandedTo(w.minimumSize()));
            EXPECT_EQ(w.pos(), c.position);
        }
        window.reset();
    }
}

// A window saved on a larger screen, or partly off it, opens within this one (frame included), at
// its saved size where that fits.
TEST_F(MainWindow, AWindowSavedBeyondTheScreenOpensWithinIt)
{
    struct Case {
        const char* element;
        bool wholeWidth, wholeHeight; // the frame as wide, as high as the screen's room
    };
    const Case cases[] = {
        {R"(<MainWindow state="0" width="1270" height="990" x="0" y="0"/>)", true, true},
        {R"(<MainWindow state="0" width="500" height="410" x="1500" y="-60"/>)", false, false},
        {R"(<MainWindow state="0" width="900" height="410" x="-40" y="700"/>)", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        VantrixV2& w = Make();
        Load(w, QString("<VantrixMainWin>%1</VantrixMainWin>").arg(c.element));
        const QRect room = w.screen()->availableGeometry();
        const QRect frame = w.frameGeometry();
        EXPECT_TRUE(room.contains(frame));
        EXPECT_EQ(frame.width() == room.width(), c.wholeWidth);
        EXPECT_EQ(frame.height() == room.height(), c.wholeHeight);
        if (!c.wholeWidth && !c.wholeHeight) {
            EXPECT_EQ(w.size(), QSize(500, 410));
        }
        window.reset();
    }
}

// The numbers of a saved "MainWindow" element are the user's to edit: each attribute at each
// extreme an int holds, and past it (a text that is no int reads as 0), is bounded before the window
// is placed with it, and the window opens within the screen.
TEST_F(MainWindow, SavedGeometryOfAnyNumberOpensTheWindowWithinTheScreen)
{
    const QStringList extremes = {"-2147483648", "-2147483647", "-1", "0", "2147483647", "2147483648",
                                  "-99999999999999999999"};
    QList<QMap<QString, QString>> cases;
    for (const char* attribute : {"x", "y", "width", "height"}) {
        for (const QString& value : extremes) {
            QMap<QString, QString> element{{"state", "0"}, {"x", "100"}, {"y", "0"}, {"width", "300"}, {"height", "300"}};
            element[attribute] = value;
            cases.append(element);
        }
    }
    for (const QString& value : extremes) // every one at once
        cases.append({{"state", "0"}, {"x", value}, {"y", value}, {"width", value}, {"height", value}});
    for (const char* state : {"1", "2", "4"})
        cases.append({{"state", state}, {"x", "2147483647"}, {"y", "-2147483648"}, {"width", "2147483647"}, {"height", "2147483647"}});
    for (const auto& element : cases) {
        QString text = "<MainWindow";
        for (auto attribute = element.cbegin(); attribute != element.cend(); ++attribute)
            text += QString(" %1=\"%2\"").arg(attribute.key(), attribute.value());
        text += "/>";
        SCOPED_TRACE(text.toStdString());
        VantrixV2& w = Make();
        Load(w, QString("<VantrixMainWin>%1</VantrixMainWin>").arg(text));
        w.show();
        const QRect room = w.screen()->availableGeometry();
        EXPECT_TRUE(room.contains(w.frameGeometry()))
            << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.width() << " x " << w.height();
        window.reset();
    }
}

// The window with the stub plug-ins: the cards "Card 1" and "Card 2", the trace factory "Stub Trace".
class MainWindowWithStubs : public MainWindow {
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        treestubs::journal().clear();
        ListStubs();
    }
    // The plug-ins a new window finds: the stubs, and `more` traces.
    void ListStubs(std::initializer_list<std::pair<const char*, treestubs::StubTraceFactory*>> more = {})
    {
        plugins.reset(); // the lister goes with it
        plugins = std::make_unique<treestubs::StubPlugins>();
        plugins->addHardware("Cards", &cards);
        plugins->addTrace("Trace", &traces);
        for (const auto& [name, factory] : more)
            plugins->addTrace(name, factory);
    }

    treestubs::StubHardwareFactory cards{"Stub Cards", {"Card 1", "Card 2"}};
    treestubs::StubTraceFactory traces{"Stub Trace"};
    std::unique_ptr<treestubs::StubPlugins> plugins; // after the factories it lists
};

// A tree with one configured card of the stub plug-ins.
class MainWindowWithCard : public MainWindowWithStubs {
protected:
    void SetUp() override
    {
        MainWindowWithStubs::SetUp();
        Make();
        ASSERT_NE(window->model().createHardware("Stub Cards", "Card 1"), nullptr);
    }
    int Configured() const { return window->model().getConfigurationsGroup()->childCount(); }
};

TEST_F(MainWindowWithCard, CancelledLoadKeepsTheTreeAndAChosenFileClearsItFirst)
{
    VantrixV2& w = *window;
    w.setOpenChooser([] { return QString(); });
    Action("&Load...")->trigger();
    EXPECT_EQ(Configured(), 1);
    EXPECT_FALSE(treestubs::journal().contains("release Card 1"));
    EXPECT_EQ(w.size(), QSize(692, 538));

    const QString file = Configuration::Instance()->getFilePath() + ".other";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("<VantrixV2_config_file><VantrixMainWin><MainWindow width=\"555\" height=\"444\"/><ConfigurationModel>"
              "<HardwareConfigurations><Hardware factory=\"Stub Cards\" name=\"Card 2\"/></HardwareConfigurations>"
              "</ConfigurationModel></VantrixMainWin></VantrixV2_config_file>");
    out.close();
    w.setOpenChooser([&] { return file; });
    Action("&Load...")->trigger();
    // Card 1 went with the tree before the file was read; the file's card took its place.
    EXPECT_TRUE(treestubs::journal().contains("release Card 1"));
    ASSERT_EQ(Configured(), 1);
    EXPECT_EQ(w.model().getConfigurationsGroup()->child(0)->data(0, Qt::DisplayRole).toString(), "Card 2");
    EXPECT_EQ(w.size(), QSize(555, 444));
    QFile::remove(file);
}

TEST_F(MainWindowWithCard, QuitWhileMeasuringSavesTheTreeAndReleasesTheCardOnceAfterwards)
{
    VantrixV2& w = *window;
    w.show();
    Action("Start All Measurments")->trigger();
    EXPECT_TRUE(Action("&Quit")->isEnabled());
    Action("&Quit")->trigger();
    EXPECT_FALSE(w.isVisible());
    // The end of the program: saved as the window stood, then the window goes.
    ASSERT_FALSE(Configuration::Instance()->save("default").isEmpty());
    const QStringList beforeEnd = treestubs::journal();
    window.reset();
    const QStringList atEnd = treestubs::journal().mid(beforeEnd.size());
    EXPECT_EQ(atEnd.count("release Card 1"), 1);
    EXPECT_EQ(atEnd.count("delete Card 1"), 1);
    EXPECT_FALSE(atEnd.contains("pre-start Card 1") || atEnd.contains("start Card 1"));

    QFile saved(Configuration::Instance()->getFilePath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(saved.readAll()));
    const QDomElement hardware = document.elementsByTagName("Hardware").item(0).toElement();
    EXPECT_EQ(hardware.attribute("factory"), "Stub Cards");
    EXPECT_EQ(hardware.attribute("name"), "Card 1");
}

// A card whose reader took packets before the stop hands them over after it, in slices: the
// window says so meanwhile (the records left and to how many traces, in the status bar), Stop All
// is off once clicked, Start All waits and says why; all of it returns when the stop ends.
TEST_F(MainWindowWithCard, AStopThatHandsOverSaysSoUntilItEnds)
{
    VantrixV2& w = *window;
    ConfigurationTreeModel& model = w.model();
    ConfigurationTreeItem* cardItem = model.getConfigurationsGroup()->child(0);
    for (const char* name : {"A", "B", "C"})
        ASSERT_NE(model.createTrace("Stub Trace", name, cardItem), nullptr);
    auto* card = cards.object("Card 1");
    ASSERT_NE(card, nullptr);
    card->packetsAtStop = 2500;
    auto* status = w.statusBar()->findChild<QLabel*>("stopProgress");
    ASSERT_NE(status, nullptr);
    QAction* start = Action("Start All Measurments");
    const auto states = [&] {
        QString s;
        for (const char* name : {"&New...", "&Load...", "Start All Measurments", "Stop All Measurments"})
            s += Action(name)->isEnabled() ? '1' : '0';
        return s;
    };
    const QString waits = "Waits until the stop has handed over what the cards took";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        start->trigger();
        EXPECT_EQ(states(), "0001");
        EXPECT_EQ(start->statusTip(), "Start All Measurments");
        Action("Stop All Measurments")->trigger();
        EXPECT_EQ(states(), "0000");
        EXPECT_EQ(start->toolTip(), waits);
        EXPECT_EQ(start->statusTip(), waits);
        EXPECT_EQ(status->text(), "Stopping: 2,500 records left for 3 traces");

        card->deliver(1000); // a slice of the hand-over
        ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "Stopping: 1,500 records left for 3 traces"; },
                                    kWaitMs))
            << status->text().toStdString();
        EXPECT_EQ(states(), "0000");
        EXPECT_EQ(treestubs::journal().count("post-stop Card 1"), round);

        card->finishDelivering();
        QCoreApplication::processEvents();
        EXPECT_EQ(states(), "1110");
        EXPECT_EQ(status->text(), "");
        EXPECT_EQ(start->toolTip(), "Start All Measurments");
        EXPECT_EQ(start->statusTip(), "Start All Measurments");
        EXPECT_EQ(treestubs::journal().count("post-stop Card 1"), round + 1);
    }
}

// Whatever ends the tree while a stop still hands over (Ctrl+Q, the window closed, File > New or
// Load, which the window offers only after the stop), or while measuring, every record the card
// took reaches every trace first; the traces stop, every object gets its post-stop and the card
// closes, as at the end of Stop All; then the card and its traces go.
enum class Ending { Quit, Close, New, Load };

struct EndCase {
    const char* name;
    bool stopFirst;
    Ending ending;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class TreeEndsWhileTheCardHandsOver : public MainWindowWithCard, public ::testing::WithParamInterface<EndCase> {
};

TEST_P(TreeEndsWhileTheCardHandsOver, EveryRecordReachesTheTracesBeforeTheyGo)
{
    VantrixV2& w = *window;
    ConfigurationTreeModel& model = w.model();
    w.show();
    ConfigurationTreeItem* cardItem = model.getConfigurationsGroup()->child(0);
    std::vector<treestubs::StubTrace*> traces;
    for (const char* name : {"A", "B"})
        traces.push_back(static_cast<treestubs::StubTrace*>(model.createTrace("Stub Trace", name, cardItem)->getObject()));
    auto* card = cards.object("Card 1");
    ASSERT_NE(card, nullptr);
    constexpr int kTaken = 700;
    card->packetsAtStop = kTaken;
    // What each trace holds as the traces stop.
    QList<int> atTracesStop;
    QObject::connect(&model, &ConfigurationTreeModel::sigTracesStop, &model, [&] {
        for (treestubs::StubTrace* trace : traces)
            atTracesStop.append(trace->packets);
    });
    Action("Start All Measurments")->trigger();
    const int before = traces[0]->packets;
    if (GetParam().stopFirst) {
        Action("Stop All Measurments")->trigger();
        QCoreApplication::processEvents();
        ASSERT_TRUE(model.isStopping());
    }
    const QString file = Configuration::Instance()->getFilePath() + ".other";
    const qsizetype from = treestubs::journal().size();
    switch (GetParam().ending) {
    case Ending::Quit:
        Action("&Quit")->trigger();
        // The end of the program: saved as the window stood, then the window goes.
        EXPECT_FALSE(Configuration::Instance()->save("default").isEmpty());
        window.reset();
        break;
    case Ending::Close:
        w.close();
        window.reset();
        break;
    case Ending::New:
        QMetaObject::invokeMethod(&w, "newConfig");
        break;
    case Ending::Load: {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("<VantrixV2_config_file><VantrixMainWin><ConfigurationModel><HardwareConfigurations>"
                  "<Hardware factory=\"Stub Cards\" name=\"Card 2\"/></HardwareConfigurations></ConfigurationModel>"
                  "</VantrixMainWin></VantrixV2_config_file>");
        out.close();
        w.setOpenChooser([&] { return file; });
        QMetaObject::invokeMethod(&w, "loadSlot");
        QFile::remove(file);
        break;
    }
    }
    const QStringList after = treestubs::journal().mid(from);

    EXPECT_EQ(atTracesStop, QList<int>({before + kTaken, before + kTaken}));
    const QStringList expected{"deliver now Card 1", "stop A", "stop B", "post-stop Card 1", "post-stop A",
                               "post-stop B", "release Card 1", "delete Card 1", "delete A", "delete B"};
    QStringList seen = after;
    seen.removeAll("stop Card 1"); // the stop of a quit while measuring
    EXPECT_EQ(seen.mid(0, expected.size()), expected) << after.join(", ").toStdString();
    if (window) {
        EXPECT_FALSE(model.isStopping());
        EXPECT_TRUE(Action("Start All Measurments")->isEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindowWithCard, TreeEndsWhileTheCardHandsOver,
                         ::testing::Values(EndCase{"CtrlQDuringTheStop", true, Ending::Quit},
                                           EndCase{"WindowClosedDuringTheStop", true, Ending::Close},
                                           EndCase{"FileNewDuringTheStop", true, Ending::New},
                                           EndCase{"FileLoadDuringTheStop", true, Ending::Load},
                                           EndCase{"CtrlQWhileMeasuring", false, Ending::Quit}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The tree's context menu acts on the item it was asked for, as the user points at it in the shown
// window: a right click on an item (after a left click on another), the menu key on the current
// item (moved there by the keyboard after the click), a right click on empty space or a group.
struct TreeMenuCase {
    const char* what;
    enum { RightClick, MenuKey } how;
    const char* at;   // the item pointed at or made current; empty: the space below the last row
    bool menu;        // whether the menu opens
    const char* left; // the traces left after "delete" where the menu opened, else as they were
};

void PrintTo(const TreeMenuCase& c, std::ostream* os)
{
    *os << c.what;
}

class TreeMenu : public MainWindowWithStubs, public ::testing::WithParamInterface<TreeMenuCase> {};

TEST_P(TreeMenu, ActsOnTheItemPointedAt)
{
    const TreeMenuCase& c = GetParam();
    VantrixV2& w = Make();
    ConfigurationTreeModel& model = w.model();
    ConfigurationTreeItem* card = model.createHardware("Stub Cards", "Card 1");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(model.createTrace("Stub Trace", "T1", card), nullptr);
    ASSERT_NE(model.createTrace("Stub Trace", "T2", card), nullptr);
    w.resize(700, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kWaitMs));
    auto* view = w.findChild<QTreeView*>();
    ASSERT_NE(view, nullptr);
    const auto indexOf = [&](const QString& name) {
        for (int t = 0; t < card->childCount(); ++t)
            if (card->child(t)->getName() == name)
                return model.indexOf(card->child(t));
        return name == "Card 1" ? model.indexOf(card) : model.indexOf(model.getConfigurationsGroup());
    };
    const auto traces = [&] {
        QStringList names; // of the traces left
        for (int t = 0; t < card->childCount(); ++t)
            names << card->child(t)->getName();
        return names.join(' ');
    };
    QWidget* viewport = view->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, view->visualRect(indexOf("T1")).center());
    ASSERT_EQ(model.getSelectedItem(), card->child(0));

    const QString at = c.at;
    QPoint point;
    if (at.isEmpty()) {
        const QRect last = view->visualRect(indexOf("T2"));
        point = QPoint(last.left() + 5, last.bottom() + 20);
        ASSERT_LT(point.y(), viewport->height());
        ASSERT_FALSE(view->indexAt(point).isValid()) << "empty space";
    } else {
        point = view->visualRect(indexOf(at)).center();
    }
    if (c.how == TreeMenuCase::RightClick) {
        // The press, then the request the window system makes of it.
        QTest::mousePress(viewport, Qt::RightButton, {}, point);
        QContextMenuEvent click(QContextMenuEvent::Mouse, point, viewport->mapToGlobal(point));
        QCoreApplication::sendEvent(viewport, &click);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, point);
    } else {
        // The keyboard moves the current item, then the menu key asks as Qt asks for it: at the
        // point the view's input method names.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Down);
        ASSERT_EQ(view->currentIndex(), indexOf(at));
        const QPoint cursor = view->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent key(QContextMenuEvent::Keyboard, cursor, view->mapToGlobal(cursor));
        QCoreApplication::sendEvent(view, &key);
    }
    QMenu* menu = model.getContextMenu();
    EXPECT_EQ(menu->isVisible(), c.menu);
    if (menu->isVisible()) {
        EXPECT_EQ(view->currentIndex(), indexOf(at)) << "the item the menu is for is the current one";
        ASSERT_TRUE(model.getDeleteAction()->isEnabled());
        model.getDeleteAction()->trigger();
        menu->hide();
    } else {
        // Nothing for an item is offered: the actions, were they reached, do nothing.
        EXPECT_FALSE(model.getDeleteAction()->isEnabled());
        model.getDeleteAction()->trigger();
    }
    EXPECT_EQ(traces(), QString(c.left));
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, TreeMenu,
    ::testing::Values(TreeMenuCase{"right click on another trace", TreeMenuCase::RightClick, "T2", true, "T1"},
                      TreeMenuCase{"right click on the trace clicked", TreeMenuCase::RightClick, "T1", true, "T2"},
                      TreeMenuCase{"menu key on the next trace", TreeMenuCase::MenuKey, "T2", true, "T1"},
                      TreeMenuCase{"right click on empty space", TreeMenuCase::RightClick, "", false, "T1 T2"},
                      TreeMenuCase{"right click on a group", TreeMenuCase::RightClick, "Configurations", false,
                                   "T1 T2"}));

// The window fits its screen on every path that opens a card's or trace's dock, with the window
// shown as a user meets it: docks past the screen start closed in their place, the first ones of an
// area open, the log says how many; "open" on an item always shows its dock; after its docks are in
// the window lies within the screen's available geometry. Traces a quarter of the screen high, so
// that some fit.
class MainWindowDocks : public MainWindowWithStubs {
protected:
    void SetUp() override
    {
        MainWindowWithStubs::SetUp();
        screen = QGuiApplication::primaryScreen()->availableGeometry();
        traces.widgetHeight = screen.height() / 4;
    }
    // A configuration file of the card "Card 1" with `count` traces T1, T2, ... and `more` inside
    // its section (a window's geometry, a layout).
    static QString File(int count, const QString& more = QString()) { return Cards(1, count, more); }
    // The same with the cards "Card 1" .. "Card `cards`", each with `count` traces, numbered on
    // from card to card.
    static QString Cards(int cards, int count, const QString& more = QString())
    {
        QString hardware;
        for (int card = 1; card <= cards; ++card) {
            hardware += QString(R"(<Hardware factory="Stub Cards" name="Card %1">)").arg(card);
            for (int i = 1; i <= count; ++i)
                hardware += QString(R"(<Trace factory="Stub Trace" name="T%1"/>)").arg((card - 1) * count + i);
            hardware += "</Hardware>";
        }
        return QString("<VantrixV2_config_file><VantrixMainWin>%1<ConfigurationModel><HardwareConfigurations>%2"
                       "</HardwareConfigurations></ConfigurationModel></VantrixMainWin></VantrixV2_config_file>")
            .arg(more, hardware);
    }
    static void Write(const QString& path, const QString& text)
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.toUtf8());
    }
    static void WriteDefault(const QString& text) { Write(Configuration::Instance()->getFilePath(), text); }
    DockWidget* Trace(int i) const { return window->findChild<DockWidget*>(QString("T%1").arg(i)); }
    DockWidget* Card(int i) const { return window->findChild<DockWidget*>(QString("Card %1").arg(i)); }
    // Which of the traces T1 .. T`count` are open, as a string of 1 and 0.
    QString Open(int count, int from = 1) const
    {
        QString open;
        for (int i = from; i < from + count; ++i)
            open += Trace(i) && !Trace(i)->isHidden() ? '1' : '0';
        return open;
    }
    // `open` as it reads when the first docks are the open ones.
    static QString FirstOpen(const QString& open)
    {
        return QString(open.count('1'), '1') + QString(open.count('0'), '0');
    }
    QStringList ClosedLines() const
    {
        QStringList lines;
        for (const Line& line : log.lines)
            if (line.message.contains("start closed") || line.message.contains("starts closed"))
                lines << line.message;
        return lines;
    }
    static QString ClosedLine(int count)
    {
        return count == 1 ? QString("A new window starts closed for lack of room: 'open' on its item shows it")
                          : QString("%1 windows start closed for lack of room: 'open' on an item shows one").arg(count);
    }
    // The window as a user sees it after the event loop's next passes: shown, its minimum size
    // and its frame within the screen's available geometry.
    void ExpectWithinTheScreen()
    {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_LE(window->minimumSizeHint().height(), screen.height());
        EXPECT_LE(window->minimumSizeHint().width(), screen.width());
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << " x " << window->frameGeometry().height();
    }
    // The window within the screen, the first of the traces T1 .. T`count` open (two at least), the
    // others closed (one at least), and the log saying how many: what a start or a load of more
    // traces than fit leaves.
    void ExpectTheFirstTracesOpen(int count)
    {
        ExpectWithinTheScreen();
        const QString open = Open(count);
        EXPECT_EQ(open, FirstOpen(open)) << "the first traces are the open ones";
        EXPECT_GE(open.count('1'), 2) << open.toStdString();
        EXPECT_GE(open.count('0'), 1) << open.toStdString();
        EXPECT_EQ(ClosedLines(), QStringList{ClosedLine(int(open.count('0')))});
    }
    // The program's end and its next start: the configuration saved, the window made anew from it.
    void StartAgain()
    {
        ASSERT_FALSE(Configuration::Instance()->save("default").isEmpty());
        window.reset();
        log.lines.clear();
        Make();
        ExpectWithinTheScreen();
    }
    // The item of a configured trace or card, by its name.
    ConfigurationTreeItem* Item(const QString& name) const
    {
        ConfigurationTreeItem* configurations = window->model().getConfigurationsGroup();
        for (int c = 0; c < configurations->childCount(); ++c) {
            ConfigurationTreeItem* card = configurations->child(c);
            if (card->data(0, Qt::DisplayRole).toString() == name)
                return card;
            for (int t = 0; t < card->childCount(); ++t)
                if (card->child(t)->getName() == name)
                    return card->child(t);
        }
        ADD_FAILURE() << "no item " << name.toStdString();
        return nullptr;
    }
    // "open" from the item's context menu.
    void OpenItem(const QString& name)
    {
        ConfigurationTreeModel& model = window->model();
        model.clicked(model.indexOf(Item(name)));
        ASSERT_TRUE(model.getOpenAction()->isEnabled());
        model.getOpenAction()->trigger();
    }
    // Whether the dock shows its widget to the user: open, and the tab in front where it is one
    // (the tabs behind are open too, covered by the one in front).
    static bool Shows(QDockWidget* dock) { return dock && !dock->isHidden() && !dock->visibleRegion().isEmpty(); }

    QRect screen;
};

TEST_F(MainWindowDocks, AStartFromAFileThatShowsTheWindowFirstKeepsItWithinTheScreen)
{
    // A MainWindow element shows the window before the tree makes its docks.
    WriteDefault(File(12, R"(<MainWindow state="0" width="600" height="500"/>)"));
    Make();
    ExpectTheFirstTracesOpen(12);
}

TEST_F(MainWindowDocks, FileLoadIntoTheShownWindowKeepsItWithinTheScreen)
{
    VantrixV2& w = Make();
    w.show();
    QCoreApplication::processEvents();
    const QString file = Configuration::Instance()->getFilePath() + ".other";
    Write(file, File(12));
    w.setOpenChooser([&] { return file; });
    log.lines.clear();
    Action("&Load...")->trigger();
    ExpectTheFirstTracesOpen(12);
    QFile::remove(file);
}

// A card added from "Available Hardware" brings its first trace: the card's dock opens in its
// area, which has room, the trace's starts closed where the traces there fill the screen, and says
// so.
TEST_F(MainWindowDocks, ACardAndItsFirstTraceAddedByTheUserKeepTheWindowWithinTheScreen)
{
    WriteDefault(File(12, R"(<MainWindow state="0" width="600" height="500"/>)"));
    VantrixV2& w = Make();
    ExpectWithinTheScreen();
    const int openBefore = int(Open(12).count('1'));
    log.lines.clear();
    ConfigurationTreeModel& model = w.model();
    ConfigurationTreeItem* available = model.getAvailableHardwareGroup();
    ASSERT_EQ(available->childCount(), 1);
    model.doubleClicked(model.indexOf(available->child(0)));
    ExpectWithinTheScreen();
    EXPECT_EQ(Open(12).count('1'), openBefore);
    auto* card = w.findChild<DockWidget*>("Card 2");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(Shows(card)) << "the card's dock opens";
    EXPECT_EQ(w.dockWidgetArea(card), Qt::LeftDockWidgetArea);
    ConfigurationTreeItem* added = model.getConfigurationsGroup()->child(1);
    ASSERT_EQ(added->childCount(), 1);
    auto* trace = w.findChild<DockWidget*>(added->child(0)->getName());
    ASSERT_NE(trace, nullptr);
    EXPECT_TRUE(trace->isHidden());
    EXPECT_EQ(ClosedLines(), QStringList{ClosedLine(1)});
}

// The window placed where the docks of a card added grow it past the screen's right and bottom
// edges: once they are in, it lies within the screen again, at its size.
TEST_F(MainWindowDocks, ACardAddedToAWindowAtTheScreensCornerKeepsItWithinTheScreen)
{
    traces.widgetHeight = screen.height() / 2;
    VantrixV2& w = Make();
    w.show();
    w.resize(400, 300);
    QCoreApplication::processEvents();
    w.move(screen.right() + 1 - w.frameGeometry().width(), screen.bottom() + 1 - w.frameGeometry().height());
    const int heightBefore = w.height();
    ConfigurationTreeModel& model = w.model();
    ConfigurationTreeItem* available = model.getAvailableHardwareGroup();
    ASSERT_EQ(available->childCount(), 2);
    model.doubleClicked(model.indexOf(available->child(0)));
    ExpectWithinTheScreen();
    EXPECT_TRUE(Shows(Card(1)));
    auto* trace = w.findChild<DockWidget*>(model.getConfigurationsGroup()->child(0)->child(0)->getName());
    ASSERT_NE(trace, nullptr);
    EXPECT_TRUE(Shows(trace)) << "the first trace of its area";
    EXPECT_GT(w.height(), heightBefore) << "the docks grew the window";
}

// The layout a start saves decides, at the next start, for every dock it names: a trace the user
// opened from the tree opens, one the user closed stays closed, the others as they were.
TEST_F(MainWindowDocks, ASavedLayoutDecidesForTheDocksItNames)
{
    WriteDefault(File(12, R"(<MainWindow state="0" width="600" height="500"/>)"));
    Make();
    ExpectWithinTheScreen();
    const QString open = Open(12);
    ASSERT_TRUE(open.startsWith("11") && open.endsWith("0")) << open.toStdString();
    Trace(1)->close();
    ConfigurationTreeItem* last = window->model().getConfigurationsGroup()->child(0)->child(11);
    window->model().clicked(window->model().indexOf(last));
    window->model().doubleClicked(window->model().indexOf(last));
    ExpectWithinTheScreen();
    QString left = Open(12);
    ASSERT_EQ(left, "0" + open.mid(1, 10) + "1");
    StartAgain();
    EXPECT_EQ(Open(12), left);
    EXPECT_EQ(ClosedLines(), QStringList()) << "the layout placed every dock";
}

// A layout with every dock open, as one saved on a screen many times as high, or by a build that
// opened every dock, places every dock; the first traces open as far as this screen has room, the
// others start closed in their places, and the log says so, on a start and on File > Load. The
// trace "open" shows next is the first of those.
TEST_F(MainWindowDocks, ALayoutWithEveryDockOpenOpensThemAsFarAsTheScreenHasRoom)
{
    WriteDefault(File(12, R"(<MainWindow state="0" width="600" height="500"/>)"));
    Make();
    for (int i = 1; i <= 12; ++i)
        Trace(i)->open(); // past the rule, as an earlier build did
    ASSERT_EQ(Open(12), QString(12, '1'));
    window->layout()->activate();
    ASSERT_GT(window->height(), screen.height());
    ASSERT_FALSE(Configuration::Instance()->save("default").isEmpty());
    const QString file = Configuration::Instance()->getFilePath() + ".every";
    ASSERT_TRUE(QFile::copy(Configuration::Instance()->getFilePath(), file));
    window.reset();

    for (const bool load : {false, true}) {
        SCOPED_TRACE(load ? "File > Load" : "start");
        log.lines.clear();
        if (load) {
            WriteDefault(File(0));
            Make().show();
            window->setOpenChooser([&] { return file; });
            Action("&Load...")->trigger();
        } else {
            Make();
        }
        ExpectTheFirstTracesOpen(12);
        for (int i = 1; i <= 12; ++i)
            EXPECT_EQ(window->dockWidgetArea(Trace(i)), Qt::RightDockWidgetArea) << i;
        window.reset();
    }
    QFile::remove(file);
}

// "open" on a closed trace shows it, as a tab beside an open trace where its own place has no
// room, with the window within the screen (and so does the window's menu of docks); the next
// start shows them so again.
TEST_F(MainWindowDocks, OpenOnAClosedTraceShowsItWithinTheScreenAndSoTheNextStart)
{
    WriteDefault(File(8, R"(<MainWindow state="0" width="600" height="500"/>)"));
    Make();
    ExpectWithinTheScreen();
    const QString open = Open(8);
    ASSERT_EQ(open, FirstOpen(open));
    const int closed = int(open.indexOf('0'));
    ASSERT_GE(closed, 2);
    const int first = closed + 1; // the first closed trace's number
    const QSize before = window->size();
    OpenItem(QString("T%1").arg(first));
    ExpectWithinTheScreen();
    EXPECT_TRUE(Shows(Trace(first)));
    EXPECT_EQ(window->dockWidgetArea(Trace(first)), Qt::RightDockWidgetArea);
    EXPECT_FALSE(window->tabifiedDockWidgets(Trace(first)).isEmpty()) << "a tab: its place had no room";
    EXPECT_EQ(window->size(), before);
    EXPECT_EQ(Open(8).count('1'), open.count('1') + 1) << "every trace that was open is open";

    // Open twice: the tab in front again, nothing else changes.
    Trace(closed)->raise();
    QCoreApplication::processEvents();
    ASSERT_FALSE(Shows(Trace(first)));
    OpenItem(QString("T%1").arg(first));
    ExpectWithinTheScreen();
    EXPECT_TRUE(Shows(Trace(first)));

    // The window's menu of docks opens one by the same rule.
    ASSERT_TRUE(Trace(first + 1)->isHidden());
    Trace(first + 1)->toggleViewAction()->trigger();
    ExpectWithinTheScreen();
    EXPECT_TRUE(Shows(Trace(first + 1)));
    EXPECT_EQ(window->size(), before);
    const QString left = Open(8);
    StartAgain();
    EXPECT_EQ(Open(8), left);
    EXPECT_FALSE(window->tabifiedDockWidgets(Trace(first)).isEmpty());
    EXPECT_EQ(ClosedLines(), QStringList());
}

// Docks past the screen in both areas, cards on the left and traces on the right, the cards at
// least as large as the traces: each area opens its first docks as far as it has room, whatever
// the other area found.
TEST_F(MainWindowDocks, DocksPastTheScreenInTwoAreasOpenAsFarAsEachAreaHasRoom)
{
    cards.widgetHeight = traces.widgetHeight;
    constexpr int kCards = 6;
    constexpr int kEach = 4;
    WriteDefault(Cards(kCards, kEach, R"(<MainWindow state="0" width="600" height="500"/>)"));
    Make();
    ExpectWithinTheScreen();
    QString cardsOpen;
    for (int c = 1; c <= kCards; ++c) {
        ASSERT_NE(Card(c), nullptr);
        EXPECT_EQ(window->dockWidgetArea(Card(c)), Qt::LeftDockWidgetArea);
        ASSERT_GE(Card(c)->minimumSizeHint().width(), Trace(1)->minimumSizeHint().width());
        cardsOpen += Card(c)->isHidden() ? '0' : '1';
    }
    const QString tracesOpen = Open(kCards * kEach);
    EXPECT_EQ(cardsOpen, FirstOpen(cardsOpen));
    EXPECT_EQ(tracesOpen, FirstOpen(tracesOpen));
    // The traces of the first card fill the right area before the second card is weighed, which
    // has room on the left.
    EXPECT_LT(tracesOpen.count('1'), kEach) << tracesOpen.toStdString();
    EXPECT_GE(cardsOpen.count('1'), 2) << cardsOpen.toStdString();
    EXPECT_GE(cardsOpen.count('0'), 1) << cardsOpen.toStdString();
    EXPECT_EQ(ClosedLines(), QStringList{ClosedLine(int(cardsOpen.count('0') + tracesOpen.count('0')))});
}

// Docks side by side below, as a user may lay them out, all open in the layout saved (on a wider
// screen, or by a build that opened every dock): their widths add up. The first open as far as the
// screen is wide, the others start closed in their places and the log says so; "open" on a closed
// one shows it as a tab beside an open one, the window as wide as before.
TEST_F(MainWindowDocks, DocksSideBySideBelowOpenAsFarAsTheScreenIsWide)
{
    constexpr int kTraces = 8;
    traces.widgetHeight = 0;
    traces.widgetWidth = screen.width() / 4;
    WriteDefault(File(kTraces, R"(<MainWindow state="0" width="600" height="500"/>)"));
    Make();
    for (int i = 1; i <= kTraces; ++i) {
        window->removeDockWidget(Trace(i));
        window->addDockWidget(Qt::BottomDockWidgetArea, Trace(i), Qt::Horizontal);
        Trace(i)->open(); // past the rule
    }
    window->layout()->activate();
    ASSERT_GT(window->minimumSizeHint().width(), screen.width());
    ASSERT_LE(window->minimumSizeHint().height(), screen.height());
    ASSERT_FALSE(Configuration::Instance()->save("default").isEmpty());
    window.reset();
    log.lines.clear();
    Make();
    ExpectTheFirstTracesOpen(kTraces);
    for (int i = 1; i <= kTraces; ++i)
        EXPECT_EQ(window->dockWidgetArea(Trace(i)), Qt::BottomDockWidgetArea) << i;

    const int closed = int(Open(kTraces).indexOf('0')) + 1;
    const QSize before = window->size();
    OpenItem(QString("T%1").arg(closed));
    ExpectWithinTheScreen();
    EXPECT_TRUE(Shows(Trace(closed)));
    EXPECT_FALSE(window->tabifiedDockWidgets(Trace(closed)).isEmpty());
    EXPECT_EQ(window->size(), before);
}

// The window's menu of docks (a right click on the tool bars or a dock's title) in one column on
// the screen, in the order the docks were made whatever "open" made tabs of: with a few traces
// every dock, with hundreds the card's and the open ones and a line pointing to "open" for the
// others; then the tool bars.
TEST_F(MainWindowDocks, TheMenuOfDocksListsWhatTheScreenShowsInOneStableOrder)
{
    for (const int count : {8, 300}) {
        SCOPED_TRACE(count);
        WriteDefault(File(count, R"(<MainWindow state="0" width="600" height="500"/>)"));
        Make();
        ExpectWithinTheScreen();
        // The entries, and whether they lie in one column within the screen's height.
        const auto entries = [&](bool* oneColumn) {
            std::unique_ptr<QMenu> menu(window->createPopupMenu());
            menu->adjustSize();
            QStringList texts;
            *oneColumn = menu->sizeHint().height() <= screen.height();
            const QList<QAction*> actions = menu->actions();
            for (QAction* action : actions) {
                texts << (action->isSeparator() ? QString("-") : action->text());
                *oneColumn = *oneColumn && menu->actionGeometry(action).left() == menu->actionGeometry(actions[0]).left();
            }
            return texts;
        };
        const auto expected = [&] {
            QStringList texts{"Environment configuration", "Log", "Card 1"};
            const QString open = Open(count);
            for (int i = 1; i <= count; ++i)
                if (count == 8 || open[i - 1] == '1')
                    texts << QString("T%1").arg(i);
            if (count > 8)
                texts << QString("%1 more windows: 'open' on an item shows one").arg(open.count('0'));
            return texts << "-" << "File" << "Analyze";
        };
        bool oneColumn = false;
        EXPECT_EQ(entries(&oneColumn), expected());
        EXPECT_TRUE(oneColumn);

        // "open" on closed traces, the last made first: tabs, raised in front.
        const QString open = Open(count);
        const int firstClosed = int(open.indexOf('0')) + 1;
        ASSERT_GT(firstClosed, 1);
        for (int i : {firstClosed + 2, firstClosed})
            OpenItem(QString("T%1").arg(i));
        ExpectWithinTheScreen();
        ASSERT_EQ(Open(count).count('1'), open.count('1') + 2);
        EXPECT_EQ(entries(&oneColumn), expected());
        EXPECT_TRUE(oneColumn);
        window.reset();
    }
}

// A trace kept as saved because its plug-in is missing has no dock: the layout keeps its place,
// and what the user changed meanwhile is the next start's layout too.
TEST_F(MainWindowDocks, TheLayoutTheUserLeftBesideAKeptTraceIsTheNextStarts)
{
    treestubs::StubTraceFactory other{"Other Trace"};
    ListStubs({{"Other", &other}});
    WriteDefault(File(2, R"(<MainWindow state="0" width="600" height="500"/>)")
                     .replace("</Hardware>", R"(<Trace factory="Other Trace" name="K"/></Hardware>)"));
    Make();
    ExpectWithinTheScreen();
    ASSERT_EQ(Open(2), "11");
    ASSERT_NE(window->findChild<DockWidget*>("K"), nullptr);
    Trace(2)->close();
    ASSERT_FALSE(Configuration::Instance()->save("default").isEmpty());
    window.reset();

    // Without the plug-in of K: the user opens T2 again.
    ListStubs();
    Make();
    ExpectWithinTheScreen();
    ASSERT_EQ(window->findChild<DockWidget*>("K"), nullptr);
    ASSERT_EQ(Open(2), "10");
    ConfigurationTreeItem* t2 = window->model().getConfigurationsGroup()->child(0)->child(1);
    window->model().clicked(window->model().indexOf(t2));
    window->model().doubleClicked(window->model().indexOf(t2));
    ExpectWithinTheScreen();
    ASSERT_FALSE(Configuration::Instance()->save("default").isEmpty());
    window.reset();

    // With it back: T2 open as the user left it, K in its place and open.
    ListStubs({{"Other", &other}});
    Make();
    ExpectWithinTheScreen();
    EXPECT_EQ(Open(2), "11");
    auto* kept = window->findChild<DockWidget*>("K");
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->isHidden());
    EXPECT_EQ(window->dockWidgetArea(kept), Qt::RightDockWidgetArea);
}

// The demo configuration's dock layout damaged as a file may be: the window starts with every dock
// it counts as open on the screen, the log says the layout could not be read, "open" on each item
// shows its dock, and the next start, from the layout that start saved, reads it. The stub plug-ins
// stand for the demo's cards and traces, under their names.
struct DamagedLayoutCase {
    const char* what;
    // The layout's text made of the demo's bytes and text.
    QString (*damage)(const QByteArray& bytes, const QString& text);
    bool unread; // whether the log says the layout could not be read
};

void PrintTo(const DamagedLayoutCase& c, std::ostream* os)
{
    *os << c.what;
}

// `bytes` with the 4 bytes before the first occurrence of `marker` set to `value` (big-endian, as
// the layout writes its numbers).
QString WithNumberBefore(QByteArray bytes, const QByteArray& marker, quint32 value)
{
    const qsizetype at = bytes.indexOf(marker);
    if (at < 4)
        return QString();
    for (int i = 0; i < 4; ++i)
        bytes[at - 4 + i] = char(value >> (8 * (3 - i)));
    return QString::fromLatin1(bytes.toHex());
}

class DamagedLayout : public MainWindowDocks, public ::testing::WithParamInterface<DamagedLayoutCase> {
protected:
    void SetUp() override
    {
        MainWindowDocks::SetUp();
        plugins.reset();
        plugins = std::make_unique<treestubs::StubPlugins>();
        plugins->addHardware("Tarvic", &demoCards);
        plugins->addTrace("Ledgero", &demoTraces);
        // As the demo's on a small screen: not every dock has room.
        demoCards.widgetHeight = screen.height() / 2;
        demoTraces.widgetHeight = screen.height() / 3;
    }
    void TearDown() override
    {
        MainWindowDocks::TearDown();
        plugins.reset();
    }
    // Every dock the window counts as open shows, or is a tab beside one that shows.
    void ExpectEveryOpenDockOnTheScreen()
    {
        for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
            if (dock->isHidden())
                continue;
            const QList<QDockWidget*> tabs = window->tabifiedDockWidgets(dock);
            EXPECT_TRUE(Shows(dock) || std::any_of(tabs.begin(), tabs.end(), Shows))
                << dock->objectName().toStdString() << " counts as open and is not on the screen";
        }
    }
    int UnreadLines() const
    {
        return int(std::count_if(log.lines.begin(), log.lines.end(), [](const Line& line) {
            return line == Line{"HardwareList",
                                "The saved layout of the windows could not be read: they were placed anew", 2};
        }));
    }

    treestubs::StubHardwareFactory demoCards{"Vantrix-Tarvic", {"Tarvic PMCII 100001", "Tarvic USB 200001"}};
    treestubs::StubTraceFactory demoTraces{"NuVel Ledgero"};
};

TEST_P(DamagedLayout, StartsWithEveryOpenDockOnTheScreenAndSaysSo)
{
    const DamagedLayoutCase& c = GetParam();
    QFile demo(TV_DEMO_CONFIGURATION);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QString file = QString::fromUtf8(demo.readAll());
    const QRegularExpressionMatch saved = QRegularExpression("<DockPosition Version=\"1\">([0-9a-f]+)<").match(file);
    ASSERT_TRUE(saved.hasMatch());
    const QString text = saved.captured(1);
    const QString damaged = c.damage(QByteArray::fromHex(text.toLatin1()), text);
    ASSERT_FALSE(damaged.isEmpty());
    WriteDefault(QString(file).replace(text, damaged));

    Make();
    ExpectWithinTheScreen();
    ExpectEveryOpenDockOnTheScreen();
    EXPECT_EQ(UnreadLines(), c.unread ? 1 : 0);
    EXPECT_LE(ClosedLines().size(), 1) << "the docks placed once";
    for (const char* name : {"Tarvic PMCII 100001", "Tarvic USB 200001", "Trace 1", "Trace 2"}) {
        SCOPED_TRACE(name);
        OpenItem(name);
        EXPECT_TRUE(Shows(window->findChild<DockWidget*>(name)));
        ExpectWithinTheScreen();
        ExpectEveryOpenDockOnTheScreen();
    }

    StartAgain();
    ExpectEveryOpenDockOnTheScreen();
    EXPECT_EQ(UnreadLines(), 0);
    for (const char* name : {"Tarvic PMCII 100001", "Tarvic USB 200001", "Trace 1", "Trace 2"})
        EXPECT_FALSE(window->findChild<DockWidget*>(name)->isHidden()) << name << " opened before the quit";
}

INSTANTIATE_TEST_SUITE_P(
    MainWindowDocks, DamagedLayout,
    ::testing::Values(
        DamagedLayoutCase{"intact", [](const QByteArray&, const QString& text) { return text; }, false},
        DamagedLayoutCase{"cut in half",
                          [](const QByteArray& bytes, const QString&) {
                              return QString::fromLatin1(bytes.left(bytes.size() / 2).toHex());
                          },
                          true},
        DamagedLayoutCase{"odd length", [](const QByteArray&, const QString& text) { return text.chopped(1); }, true},
        DamagedLayoutCase{"a dock name 0x7ffffffe long",
                          [](const QByteArray& bytes, const QString&) {
                              return WithNumberBefore(bytes, QByteArray("\0H\0a\0r\0d", 8), 0x7ffffffe);
                          },
                          true},
        DamagedLayoutCase{"an area of 0x7fffffff docks",
                          [](const QByteArray& bytes, const QString&) {
                              // The count of the left area, whose first dock is the tree's panel.
                              return WithNumberBefore(bytes, QByteArray("\xfb\0\0\0\x24\0H", 7), 0x7fffffff);
                          },
                          true},
        DamagedLayoutCase{"a dock area beyond the four",
                          [](const QByteArray& bytes, const QString&) {
                              // The number of the first area, after the version marker, the
                              // version, the docks' marker and their count of areas: Qt takes it
                              // for an index.
                              QByteArray far = bytes;
                              far[13] = char(0x7f);
                              return QString::fromLatin1(far.toHex());
                          },
                          true},
        DamagedLayoutCase{"every byte flipped",
                          [](const QByteArray& bytes, const QString&) {
                              QByteArray flipped = bytes;
                              for (char& byte : flipped)
                                  byte = char(~byte);
                              return QString::fromLatin1(flipped.toHex());
                          },
                          true},
        DamagedLayoutCase{"random bytes",
                          [](const QByteArray& bytes, const QString&) {
                              std::mt19937 random(110);
                              QByteArray noise(bytes.size(), '\0');
                              for (char& byte : noise)
                                  byte = char(random());
                              return QString::fromLatin1(noise.toHex());
                          },
                          true}));

TEST_F(MainWindow, StartUpLoadRestoresTheSavedSection)
{
    {
        VantrixV2& w = Make();
        w.resize(600, 420);
        w.addDockWidget(Qt::TopDockWidgetArea, Dock("HardwareListWidget"));
        log.width = 77;
        ASSERT_FALSE(Configuration::Instance()->save("default").isEmpty());
        window.reset();
    }
    log.width = 0;
    VantrixV2& w = Make();
    EXPECT_TRUE(w.isVisible()); // state 0: shown while it restores
    EXPECT_EQ(w.size(), QSize(600, 420));
    EXPECT_EQ(log.width, 77);
    EXPECT_EQ(w.dockWidgetArea(Dock("HardwareListWidget")), Qt::TopDockWidgetArea);
}

} // namespace
