// The analyser as a user meets it, in this process: the program's start-up with the built
// plug-ins on the simulated cards, offscreen. Start, double-click a card, Start All, rows appear,
// Stop All, the trace's log file; quit and start again; start once more with the card gone. And
// the demo configuration's window with its panes whole.
#include "addonry/tests/QtTestApplication.h"
#include "appservices/Configuration.h"
#include "apps/vantrix/ConfigurationTreeItem.h"
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/HardwareListWidget.h"
#include "apps/vantrix/tests/AnalyserRunTest.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "devicehost/DaemonClient.h"
#include "devicehost/DaemonSocket.h"
#include "devicehost/tests/DaemonClientHook.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "plugins/vantrixhw/tests/support/XmlText.h"
#include "testsupport/TestTime.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// How long a test waits for what the program does on its threads, its event loop and the
// driver-host daemon: a status check answered, both cards measuring, a column set up.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(60));

const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

QAction* Action(VantrixV2& window, const QString& text)
{
    for (QAction* action : window.findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (action->text() == text)
            return action;
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
}

QModelIndex Group(ConfigurationTreeModel& model, ConfigurationTreeItem* group)
{
    return model.indexOf(group);
}

// What a start shows of the configuration: each hardware with its traces, the docks by name with
// their areas, each trace's own settings.
struct Picture {
    QStringList tree;
    QMap<QString, Qt::DockWidgetArea> docks;
    QStringList traceSettings;
    bool operator==(const Picture&) const = default;
};

QString SettingsOf(iLedgero::LedgeroIF* trace)
{
    QDomDocument document;
    QDomNode node = document.appendChild(document.createElement("Trace"));
    trace->save(node);
    return XmlText(node);
}

Picture Snapshot(VantrixV2& window)
{
    Picture picture;
    ConfigurationTreeItem* configurations = window.model().getConfigurationsGroup();
    for (int i = 0; i < configurations->childCount(); ++i) {
        auto* hardware = static_cast<ConfigurationTreeItemHardware*>(configurations->child(i));
        QString line = hardware->getObject()->getName() + ":";
        for (int t = 0; t < hardware->childCount(); ++t) {
            auto* trace = static_cast<ConfigurationTreeItemTrace*>(hardware->child(t));
            line += " " + trace->getObject()->getName();
            picture.traceSettings.append(SettingsOf(trace->getObject()));
        }
        picture.tree.append(line);
    }
    for (DockWidget* dock : window.findChildren<DockWidget*>())
        picture.docks.insert(dock->objectName(), window.dockWidgetArea(dock));
    return picture;
}

class EndToEnd : public AnalyserRunTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QFile::remove(Configuration::Instance()->getFilePath());
        // Each test runs the program as a new process would: a quit of an earlier test that cut its
        // status checks' waits on the driver host has ended the process's calls to the daemon.
        devicehost::daemon::test::resumeDaemonCalls();
    }

    QTreeView* Tree() const
    {
        auto* panel = qobject_cast<HardwareListWidget*>(window->model().getWidget(nullptr));
        return panel ? panel->findChild<QTreeView*>() : nullptr;
    }

    // The first available PCI-family card (the simulated PMC II), double-clicked in the tree view.
    QString DoubleClickCard()
    {
        ConfigurationTreeModel& model = window->model();
        const QModelIndex available = Group(model, model.getAvailableHardwareGroup());
        for (int row = 0; row < model.rowCount(available); ++row) {
            const QModelIndex entry = model.index(row, 0, available);
            const QString name = entry.data().toString();
            if (name.contains("USB"))
                continue;
            QTreeView* view = Tree();
            view->scrollTo(entry);
            const QPoint at = view->visualRect(entry).center();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
            return name;
        }
        ADD_FAILURE() << "no PCI-family card listed";
        return {};
    }

    QTemporaryDir home;
};

TEST_F(EndToEnd, MeasuresLogsRestoresAndShowsACardThatIsGone)
{
    // First start: no configuration file yet.
    VantrixV2& w = Start();
    ConfigurationTreeModel& model = w.model();
    ASSERT_NE(Vantrix::logObject(), nullptr);
    EXPECT_EQ(qApp->property("gDiarex").value<quintptr>(), reinterpret_cast<quintptr>(Vantrix::logObject()));
    ASSERT_GE(model.rowCount(Group(model, model.getAvailableHardwareGroup())), 1);
    ASSERT_GE(model.rowCount(Group(model, model.getTracesGroup())), 1);

    const QString card = DoubleClickCard();
    ASSERT_FALSE(card.isEmpty());
    ConfigurationTreeItem* configurations = model.getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 1);
    auto* hardwareItem = static_cast<ConfigurationTreeItemHardware*>(configurations->child(0));
    ASSERT_EQ(hardwareItem->getKind(), ConfigurationTreeItem::HardwareItem);
    iVantrixHardware::VantrixHardwareIF* hardware = hardwareItem->getObject();
    EXPECT_EQ(hardware->getName(), card);
    ASSERT_EQ(hardwareItem->childCount(), 1);
    iLedgero::LedgeroIF* trace = static_cast<ConfigurationTreeItemTrace*>(hardwareItem->child(0))->getObject();
    EXPECT_EQ(trace->getName(), "Trace 1");
    auto* cardDock = w.findChild<DockWidget*>(card);
    auto* traceDock = w.findChild<DockWidget*>("Trace 1");
    ASSERT_TRUE(cardDock && traceDock);
    EXPECT_EQ(w.dockWidgetArea(cardDock), Qt::LeftDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(traceDock), Qt::RightDockWidgetArea);

    // The trace writes its log file; every packet the card emits is accepted (no filter rule).
    const QString logFile = home.path() + "/trace.log";
    {
        QDomDocument document;
        QDomElement element = document.createElement("Trace");
        document.appendChild(element);
        QDomNode node = element;
        trace->save(node);
        QDomElement logger = element.firstChildElement("Logger");
        logger.setAttribute("path", logFile);
        logger.setAttribute("enabled", 1);
        element.firstChildElement("updateRate").setAttribute("value", 100);
        trace->load(node);
    }
    qint64 emitted = 0;
    QObject counter;
    QObject::connect(hardware, &iVantrixHardware::VantrixHardwareIF::newPacket, &counter, [&] { ++emitted; });

    auto* table = traceDock->findChild<QTreeView*>("treeView_Trace");
    ASSERT_NE(table, nullptr);
    Action(w, "Start All Measurments")->trigger();
    EXPECT_FALSE(Action(w, "Start All Measurments")->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return emitted >= 200 && table->model()->rowCount() > 0; }, kWaitMs))
        << emitted << " packets";
    Action(w, "Stop All Measurments")->trigger();
    // What the reader took before the stop reaches the trace first; Start All waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Action(w, "Start All Measurments")->isEnabled(); }, kWaitMs));
    const qint64 accepted = emitted;

    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), "Timestamp ID.Cycle Channel Length Data Flags HeaderCrc");
    EXPECT_EQ(lines.size() - 2, accepted); // the header, one line per packet, the last line's end
    EXPECT_TRUE(lines.last().isEmpty());

    // A layout of the user's own: the trace below, its view in hexadecimal switched off.
    w.addDockWidget(Qt::BottomDockWidgetArea, traceDock);
    if (auto* hex = traceDock->findChild<QPushButton*>("pushButton_Hex_Dec"))
        hex->click();
    const Picture before = Snapshot(w);
    ASSERT_EQ(before.docks.value("Trace 1"), Qt::BottomDockWidgetArea);

    // Quit while measuring: the configuration is saved as it stands.
    Action(w, "Start All Measurments")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return emitted > accepted; }, kWaitMs));
    Action(w, "&Quit")->trigger();
    EXPECT_FALSE(w.isVisible());
    Quit();
    ASSERT_TRUE(QFile::exists(Configuration::Instance()->getFilePath()));

    // Started again: the same tree, docks, dock areas and trace settings.
    VantrixV2& again = Start();
    EXPECT_EQ(Snapshot(again), before);
    // Load cancelled: the tree stays.
    again.setOpenChooser([] { return QString(); });
    Action(again, "&Load...")->trigger();
    EXPECT_EQ(Snapshot(again), before);
    // The card was closed at the quit: it measures again.
    ConfigurationTreeItem* restored = again.model().getConfigurationsGroup();
    ASSERT_EQ(restored->childCount(), 1);
    qint64 received = 0;
    QObject::connect(static_cast<ConfigurationTreeItemHardware*>(restored->child(0))->getObject(),
                     &iVantrixHardware::VantrixHardwareIF::newPacket, &counter, [&] { ++received; });
    Action(again, "Start All Measurments")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return received > 0; }, kWaitMs));
    Action(again, "Stop All Measurments")->trigger();
    Quit();

    // The card is gone: its item stays, with its absence shown.
    QFile file(Configuration::Instance()->getFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray content = file.readAll();
    file.close();
    const QByteArray gone = card.section(' ', 0, -2).toUtf8() + " 999999";
    content.replace(card.toUtf8(), gone);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();

    VantrixV2& third = Start();
    ConfigurationTreeItem* items = third.model().getConfigurationsGroup();
    ASSERT_EQ(items->childCount(), 1);
    auto* missing = static_cast<ConfigurationTreeItemHardware*>(items->child(0));
    EXPECT_EQ(missing->getObject()->getName(), QString::fromUtf8(gone));
    const QModelIndex index = third.model().indexOf(missing);
    EXPECT_EQ(index.data(Qt::DecorationRole).value<QPixmap>().toImage(),
              QPixmap(":/icon_state/Critical.png").toImage());
    // The paint above started the check that tells.
    EXPECT_TRUE(QTest::qWaitFor([&] { return missing->getObject()->getInfo().contains("Hardware not found"); }, kWaitMs));
    EXPECT_EQ(index.data(Qt::DecorationRole).value<QPixmap>().toImage(),
              QPixmap(":/icon_state/Critical.png").toImage());
}

// Every index below `parent`, depth first.
QModelIndexList AllIndexes(const QAbstractItemModel* model, const QModelIndex& parent = {})
{
    QModelIndexList all;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        all << index << AllIndexes(model, index);
    }
    return all;
}

// The demo configuration as ./dev.sh run hands it over: in its window every row of the
// configuration tree and the whole text of a card show, every transmit column fits the card's
// dock, and the traces show every column.
TEST_F(EndToEnd, TheDemoConfigurationShowsItsPanesWhole)
{
    // The program's file, named as the start names it (a test before this one has, or not), in a
    // folder that exists once a program has saved there.
    Configuration::Instance()->setConfigName("VantrixV2");
    const QString path = Configuration::Instance()->getFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(QFile::copy(TV_DEMO_CONFIGURATION, path));
    VantrixV2& w = Start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kWaitMs));
    EXPECT_EQ(w.size(), QSize(1270, 990));
    ConfigurationTreeItem* configurations = w.model().getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 2);

    QTreeView* tree = Tree();
    ASSERT_NE(tree, nullptr);
    const QModelIndex card = w.model().indexOf(configurations->child(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(card).center());
    auto* info = w.model().getWidget(nullptr)->findChild<QTextEdit*>();
    ASSERT_NE(info, nullptr);
    iVantrixHardware::VantrixHardwareIF* pmc =
        static_cast<ConfigurationTreeItemHardware*>(configurations->child(0))->getObject();
    EXPECT_EQ(info->toPlainText().trimmed(), pmc->getInfo().trimmed());
    QCoreApplication::processEvents();
    // The text's last line is empty: all of it but that line.
    const int lastLine = info->fontMetrics().lineSpacing();
    EXPECT_LE(info->verticalScrollBar()->maximum(), lastLine) << "the card's text whole";
    for (const QModelIndex& index : AllIndexes(tree->model()))
        EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(index)))
            << index.data().toString().toStdString();

    auto* cardDock = w.findChild<DockWidget*>(pmc->getName());
    ASSERT_NE(cardDock, nullptr);
    auto* tabs = cardDock->findChild<QTabWidget*>("tabs");
    ASSERT_NE(tabs, nullptr);
    for (int tab = 0; tab < tabs->count(); ++tab)
        if (tabs->tabText(tab) == "Transmit")
            tabs->setCurrentIndex(tab);
    QTableView* transmit = nullptr;
    for (QTableView* table : cardDock->findChildren<QTableView*>())
        if (table->model() != nullptr && table->model()->headerData(7, Qt::Horizontal).toString() == "Tx")
            transmit = table;
    ASSERT_NE(transmit, nullptr);
    ASSERT_TRUE(transmit->isVisible());
    EXPECT_LE(transmit->horizontalHeader()->length(), transmit->viewport()->width())
        << "every transmit column in the dock";

    for (const char* name : {"Trace 1", "Trace 2"}) {
        SCOPED_TRACE(name);
        auto* dock = w.findChild<DockWidget*>(name);
        ASSERT_NE(dock, nullptr);
        auto* trace = dock->findChild<QTreeView*>("treeView_Trace");
        ASSERT_NE(trace, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return trace->columnWidth(4) >= 250; }, kWaitMs));
        QHeaderView* header = trace->header();
        for (int column = 0; column < header->count(); ++column)
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
        EXPECT_LE(header->length(), trace->viewport()->width());
    }
}

// The user's configuration file cut off, overwritten with noise, grown to millions of elements or
// to elements whose document would take gigabytes: the start says so in the log view, the
// parser's line and column or the bound passed first, where the window a refused file leaves
// shows it, and the file is kept whole beside before the quit's save.
TEST_F(EndToEnd, AConfigurationThatDoesNotLoadIsToldInTheLogViewAndKeptWhole)
{
    // What the user had: a card with its trace.
    Start();
    ASSERT_FALSE(DoubleClickCard().isEmpty());
    Quit();
    const QString path = Configuration::Instance()->getFilePath();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray users = saved.readAll();
    saved.close();
    ASSERT_GT(users.size(), 2000);

    QByteArray noise;
    for (int i = 0; i < users.size(); ++i)
        noise += char((i * 7919 + 13) % 251);
    // 16 MB of 4,000,000 elements: the start took 23 s and 1.2 GB over them and said nothing.
    const QByteArray wide =
        "<VantrixV2_config_file>" + QByteArray("<a/>").repeated(3999988) + "</VantrixV2_config_file>";
    // 6 MB of 666,666 elements of one attribute within the element bound: the start took 4.5 s
    // and 1.6 GB over them.
    const QByteArray attributes =
        "<VantrixV2_config_file>\n" + QByteArray("<a b=''/>").repeated(666666) + "</VantrixV2_config_file>";
    for (const QByteArray& broken : {users.left(users.size() / 2), noise, wide, attributes}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(broken);
        file.close();
        QString reason;
        if (broken == wide) {
            reason = QString("There are more than %1 elements (line 1).").arg(Configuration::kMaxElements);
        } else if (broken == attributes) {
            reason = QString("The document would take more than %1 MB (line 2).")
                         .arg(double(Configuration::kMaxCost) / 1e6, 0, 'f', Configuration::kMaxCost % 1000000 ? 1 : 0);
        } else {
            // Where the reader stops, or the first byte not valid in UTF-8 (the noise).
            QDomDocument parser;
            const Configuration::Parsed parsed = Configuration::parse(broken, parser);
            ASSERT_GT(parsed.line, 0) << parsed.why.toStdString();
            // The parser's own words end with a full stop, which the message does not double.
            reason = QString("Line %1, column %2: %3")
                         .arg(parsed.line)
                         .arg(parsed.column)
                         .arg(parsed.why.endsWith('.') ? parsed.why : parsed.why + '.');
        }

        VantrixV2& w = Start();
        EXPECT_EQ(w.model().getConfigurationsGroup()->childCount(), 0);
        iDiarex::DiarexIF* log = Vantrix::logObject();
        ASSERT_NE(log, nullptr);
        QStringList told;
        for (int row = 0; row < log->rowCount(); ++row)
            if (log->index(row, 1).data().toString() == "Configuration")
                told.append(QString::number(log->index(row, 4).data().toInt()) + " "
                            + log->index(row, 2).data().toString());
        ASSERT_EQ(told.size(), 2) << told.join('\n').toStdString();
        EXPECT_EQ(told.first(), QString("3 %1 The configuration file %2 could not be read.").arg(reason, path));
        EXPECT_TRUE(told.last().startsWith("2 The file is kept: a save moves it to " + path + ".unreadable-"))
            << told.last().toStdString();
        const QString kept = QRegularExpression("moves it to (.+) first\\.").match(told.last()).captured(1);

        // The reason shows whole in the message column of the window as the start leaves it.
        auto* dock = w.findChild<QDockWidget*>("DiarexWidget");
        ASSERT_NE(dock, nullptr);
        auto* view = dock->widget()->findChild<QTreeView*>();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kWaitMs));
        QModelIndex cell;
        for (int row = 0; row < view->model()->rowCount() && !cell.isValid(); ++row) {
            const QModelIndex index = view->model()->index(row, 2);
            if (index.data().toString().endsWith(path + " could not be read."))
                cell = index;
        }
        ASSERT_TRUE(cell.isValid());
        EXPECT_TRUE(cell.data().toString().startsWith(reason)) << cell.data().toString().toStdString();
        view->scrollTo(cell);
        const QRect shown = view->visualRect(cell).intersected(view->viewport()->rect());
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
        EXPECT_LE(view->fontMetrics().horizontalAdvance(reason) + icon + 4 * margin, shown.width())
            << reason.toStdString() << " in a window of " << w.width() << " x " << w.height();
        Quit();

        QFile keptFile(kept);
        ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly)) << kept.toStdString();
        EXPECT_EQ(keptFile.readAll(), broken);
        keptFile.remove();
        QDomDocument fresh;
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_TRUE(fresh.setContent(&again)) << "the quit wrote a file of its own";
    }
}

// The signals of a shutdown, of Ctrl+C and of a closed terminal end the program as the close of its
// last window does, from a modal dialog's loop too: the dialog's loop and the program's return,
// the configuration is saved, the exit code is 0.
TEST_F(EndToEnd, ASignalEndsTheProgramAsClosingItsLastWindowDoes)
{
    Configuration::Instance()->setConfigName("VantrixV2"); // as the start-up names it
    const QString path = Configuration::Instance()->getFilePath();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        QFile::remove(path);
        bool dialogEnded = false;
        QTimer::singleShot(0, qApp, [&] {
            QDialog dialog;
            QTimer::singleShot(0, &dialog, [signal] { ::raise(signal); });
            dialog.exec();
            dialogEnded = true;
        });
        const int exitCode = Vantrix::run(*qApp);
        delete Vantrix::logObject();
        Vantrix::setLogObject(nullptr);
        EXPECT_TRUE(dialogEnded);
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(QFile::exists(path)) << "the configuration saved";
    }
}

// The records of the card's reader not yet handed to the traces, and whether its hand-over goes
// on, as the window asks the card object.
qint64 PacketsToDeliver(iVantrixHardware::VantrixHardwareIF* hardware)
{
    qint64 left = -1;
    EXPECT_TRUE(QMetaObject::invokeMethod(hardware, "packetsToDeliver", Qt::DirectConnection, Q_RETURN_ARG(qint64, left)));
    return left;
}

bool DeliveringPackets(iVantrixHardware::VantrixHardwareIF* hardware)
{
    bool delivering = false;
    EXPECT_TRUE(QMetaObject::invokeMethod(hardware, "deliveringPackets", Qt::DirectConnection,
                                          Q_RETURN_ARG(bool, delivering)));
    return delivering;
}

// Whatever ends the program or its tree while Stop All still hands over what the card's reader
// took (Ctrl+Q, an ending signal, File > New or Load), or while it measures, every record the
// reader took reaches the trace and its log file. The hand-over runs in slices of one run each (a
// trace slower than a slice), so that the end comes while most of it is still to do.
enum class Ending { Quit, Signal, New, Load };

struct EndingCase {
    const char* name;
    bool stopFirst;
    Ending ending;
};

// The program run with one card and its trace logging into `folder`, ended as `c` says.
void EndWhileHandingOver(const EndingCase& c, const QString& folder)
{
    const QString logFile = folder + "/" + c.name + ".log";
    const QString otherConfiguration = folder + "/other.cfg";
    QFile::remove(Configuration::Instance()->getFilePath());
    // Queued by the reader while the window takes nothing: many slices of one run.
    constexpr qint64 kQueued = 32 * 64;
    qint64 emitted = 0;
    qint64 atEnd = -1; // emitted, and queued by the reader, as the end comes
    bool slow = false;
    bool scripted = false;
    QObject counter; // outlives the script: the end comes after it
    QTimer::singleShot(0, qApp, [&] {
        struct EndsTheProgram { // a step that fails ends the script early: the program still ends
            const bool& scripted;
            ~EndsTheProgram()
            {
                if (!scripted)
                    QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
            }
        } endsTheProgram{scripted};
        VantrixV2* w = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<VantrixV2*>(widget))
                w = found;
        ASSERT_NE(w, nullptr);
        ConfigurationTreeModel& model = w->model();
        ConfigurationTreeItem* available = model.getAvailableHardwareGroup();
        for (int row = 0; row < available->childCount() && model.getConfigurationsGroup()->childCount() == 0; ++row)
            if (!available->child(row)->data(0, Qt::DisplayRole).toString().contains("USB"))
                model.doubleClicked(model.indexOf(available->child(row)));
        ASSERT_EQ(model.getConfigurationsGroup()->childCount(), 1);
        auto* hardwareItem = static_cast<ConfigurationTreeItemHardware*>(model.getConfigurationsGroup()->child(0));
        ASSERT_EQ(hardwareItem->childCount(), 1);
        iVantrixHardware::VantrixHardwareIF* hardware = hardwareItem->getObject();
        iLedgero::LedgeroIF* trace = static_cast<ConfigurationTreeItemTrace*>(hardwareItem->child(0))->getObject();
        QDomDocument document;
        QDomElement element = document.appendChild(document.createElement("Trace")).toElement();
        QDomElement logger = element.appendChild(document.createElement("Logger")).toElement();
        logger.setAttribute("path", logFile);
        logger.setAttribute("enabled", 1);
        trace->load(element);
        using Hw = iVantrixHardware::VantrixHardwareIF;
        QObject::connect(hardware, &Hw::newPacket, &counter, [&] { ++emitted; });
        QObject::connect(hardware, &Hw::newPackets, &counter, [&](const PacketRun&) {
            // Longer than a slice: one run a slice, on any machine.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(slow ? 6 : 0);
            while (std::chrono::steady_clock::now() < until) {
            }
        });

        Action(*w, "Start All Measurments")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return emitted > 0; }, kWaitMs));
        // The GUI thread takes nothing meanwhile: the reader queues what the card brings.
        QElapsedTimer guard;
        guard.start();
        while (PacketsToDeliver(hardware) < kQueued && guard.elapsed() < kWaitMs)
            QThread::yieldCurrentThread();
        ASSERT_GE(PacketsToDeliver(hardware), kQueued);
        slow = true;
        if (c.stopFirst) {
            Action(*w, "Stop All Measurments")->trigger();
            ASSERT_TRUE(DeliveringPackets(hardware));
        }
        atEnd = emitted + PacketsToDeliver(hardware);
        switch (c.ending) {
        case Ending::Quit:
            Action(*w, "&Quit")->trigger();
            break;
        case Ending::Signal:
            ::raise(SIGTERM);
            break;
        case Ending::New:
            QMetaObject::invokeMethod(w, "newConfig");
            w->close();
            break;
        case Ending::Load: {
            QFile other(otherConfiguration);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("<VantrixV2_config_file><VantrixMainWin/></VantrixV2_config_file>\n");
            other.close();
            w->setOpenChooser([&] { return otherConfiguration; });
            QMetaObject::invokeMethod(w, "loadSlot");
            w->close();
            break;
        }
        }
        scripted = true;
    });
    const int exitCode = Vantrix::run(*qApp);
    delete Vantrix::logObject();
    Vantrix::setLogObject(nullptr);
    ASSERT_TRUE(scripted);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(QFile::exists(Configuration::Instance()->getFilePath())) << "the configuration saved";

    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), "Timestamp ID.Cycle Channel Length Data Flags HeaderCrc");
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_EQ(lines.size() - 2, emitted) << "a record reached the card's receivers but not the log";
    if (c.stopFirst)
        EXPECT_EQ(emitted, atEnd) << "records the reader took were lost at the end";
    else
        EXPECT_GE(emitted, atEnd) << "records the reader had queued were lost at the end";
}

TEST_F(EndToEnd, EveryRecordTheReaderTookIsLoggedWhateverEndsTheProgramOrItsTree)
{
    Configuration::Instance()->setConfigName("VantrixV2"); // as the start-up names it
    for (const EndingCase& c : {EndingCase{"CtrlQDuringTheStop", true, Ending::Quit},
                                EndingCase{"SigtermDuringTheStop", true, Ending::Signal},
                                EndingCase{"FileNewDuringTheStop", true, Ending::New},
                                EndingCase{"FileLoadDuringTheStop", true, Ending::Load},
                                EndingCase{"CtrlQWhileMeasuring", false, Ending::Quit}}) {
        SCOPED_TRACE(c.name);
        devicehost::daemon::test::resumeDaemonCalls(); // as a new process would
        EndWhileHandingOver(c, home.path());
    }
}

// The whole program running as a user starts it, on the demo configuration with both cards (only
// when the cards are reached through the driver-host daemon, as programs reach them), while a
// script plays the user.
class DemoThroughTheDaemon : public EndToEnd {
protected:
    struct Run {
        VantrixV2* window = nullptr;
        ConfigurationTreeItemHardware* pci = nullptr;
        ConfigurationTreeItemHardware* usb = nullptr;
        qint64 pciPackets = 0;
        qint64 usbPackets = 0;
        QElapsedTimer sinceKill;

        // Until both cards have emitted packets since the call.
        bool measuring()
        {
            const qint64 pciBefore = pciPackets, usbBefore = usbPackets;
            return QTest::qWaitFor([&] { return pciPackets > pciBefore && usbPackets > usbBefore; }, kWaitMs);
        }
        // The log view's lines: "type source: message".
        QStringList lines() const
        {
            iDiarex::DiarexIF* log = Vantrix::logObject();
            QStringList all;
            for (int row = 0; row < log->rowCount(); ++row)
                all.append(QString("%1 %2: %3")
                               .arg(log->index(row, 4).data().toInt())
                               .arg(log->index(row, 1).data().toString(), log->index(row, 2).data().toString()));
            return all;
        }
    };

    void SetUp() override
    {
        if (qEnvironmentVariable("TVK310_BACKEND") != "daemon")
            GTEST_SKIP() << "the cards are hosted in this process";
        EndToEnd::SetUp();
        Configuration::Instance()->setConfigName("VantrixV2"); // as the start-up names it
        path = Configuration::Instance()->getFilePath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(QFile::copy(TV_DEMO_CONFIGURATION, path));
    }
    void TearDown() override
    {
        qunsetenv(kSlowFirstOpen);
        EndToEnd::TearDown();
    }

    // Runs the program with `script` as the user; the program's exit code.
    int RunProgram(const std::function<void(Run&)>& script)
    {
        bool scripted = false;
        QTimer::singleShot(0, qApp, [&] {
            // A step that fails ends the script early: the program still ends.
            struct EndsTheProgram {
                const bool& scripted;
                ~EndsTheProgram()
                {
                    if (!scripted)
                        QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
                }
            } endsTheProgram{scripted};
            Run run;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<VantrixV2*>(widget))
                    run.window = found;
            ASSERT_NE(run.window, nullptr);
            ConfigurationTreeItem* configurations = run.window->model().getConfigurationsGroup();
            ASSERT_EQ(configurations->childCount(), 2);
            for (int i = 0; i < 2; ++i) {
                auto* item = static_cast<ConfigurationTreeItemHardware*>(configurations->child(i));
                (item->getObject()->getName().contains("USB") ? run.usb : run.pci) = item;
            }
            ASSERT_TRUE(run.pci && run.usb && run.usb->childCount() == 1);
            QObject counter;
            using Hw = iVantrixHardware::VantrixHardwareIF;
            QObject::connect(run.pci->getObject(), &Hw::newPacket, &counter, [&] { ++run.pciPackets; });
            QObject::connect(run.usb->getObject(), &Hw::newPacket, &counter, [&] { ++run.usbPackets; });
            script(run);
            scripted = true;
        });
        const int exitCode = Vantrix::run(*qApp);
        delete Vantrix::logObject();
        Vantrix::setLogObject(nullptr);
        EXPECT_TRUE(scripted);
        return exitCode;
    }

    // Both cards measure, then the daemon is killed (`slowFirstOpenMs`: the daemon started next
    // answers its first open that late).
    void KillTheDaemonWhileMeasuring(Run& run, int slowFirstOpenMs = 0)
    {
        QElapsedTimer starting;
        starting.start();
        Action(*run.window, "Start All Measurments")->trigger();
        std::printf("the first Start All took %lld ms\n", static_cast<long long>(starting.elapsed()));
        ASSERT_TRUE(run.measuring());
        const pid_t daemon = devicehost::daemon::servingDaemon();
        ASSERT_GT(daemon, 0);
        // The daemon the card library starts next inherits this.
        if (slowFirstOpenMs > 0)
            qputenv(kSlowFirstOpen, QByteArray::number(slowFirstOpenMs));
        ASSERT_EQ(::kill(daemon, SIGKILL), 0);
        run.sinceKill.start();
        killed = daemon;
    }

    static constexpr const char* kSlowFirstOpen = "TVK310D_TEST_FIRST_OPEN_DELAY_MS";
    QString path;
    pid_t killed = 0;
};

// The analyser idle on its cards, its window shown, while another program opens and closes the PCI
// card over and over and lists the cards: that program is refused nothing and always finds the USB
// card, and the analyser logs nothing of it. Its cards' status is checked when the tree paints
// them, which an idle window does not do.
TEST_F(DemoThroughTheDaemon, AnIdleAnalyserLeavesTheCardsToAnotherProgram)
{
    constexpr int kOpens = 50, kListings = 30;
    const int exitCode = RunProgram([&](Run& run) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window, kWaitMs));
        // Each card's row is painted until its check has answered, and its picture taken then, as
        // the row painted anew at the answer shows it. The row is not painted again: 5 s after an
        // answer a paint starts the card's next check, whose look-up and version check would then
        // hold the cards beside the other program (a slow machine answers the two checks that far
        // apart, or drops the first answer of a card whose state changed meanwhile and asks again).
        QSignalSpy pciAnswers(run.pci->getObject(), SIGNAL(newInfo(QString)));
        QSignalSpy usbAnswers(run.usb->getObject(), SIGNAL(newInfo(QString)));
        ASSERT_TRUE(pciAnswers.isValid() && usbAnswers.isValid());
        const QModelIndex pciIndex = run.window->model().indexOf(run.pci);
        const QModelIndex usbIndex = run.window->model().indexOf(run.usb);
        QImage pciPicture, usbPicture;
        const auto paintedUntilAnswered = [](const QModelIndex& row, const QSignalSpy& answers, QImage& picture) {
            if (picture.isNull()) {
                const QImage shown = row.data(Qt::DecorationRole).value<QPixmap>().toImage();
                if (!answers.isEmpty())
                    picture = shown;
            }
            return !picture.isNull();
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const bool pci = paintedUntilAnswered(pciIndex, pciAnswers, pciPicture);
                const bool usb = paintedUntilAnswered(usbIndex, usbAnswers, usbPicture);
                return pci && usb;
            },
            kWaitMs));
        const QImage ok = QPixmap(":/icon_state/OK.png").toImage();
        EXPECT_EQ(pciPicture, ok);
        EXPECT_EQ(usbPicture, ok);
        const QStringList before = run.lines();

        rusage start{};
        ::getrusage(RUSAGE_SELF, &start);
        QElapsedTimer idle;
        idle.start();
        QProcess other;
        other.start(QCoreApplication::applicationDirPath() + "/card_contender",
                    {QString::number(kOpens), QString::number(kListings)});
        ASSERT_TRUE(other.waitForStarted(kWaitMs)) << other.errorString().toStdString();
        // The whole other program (some twenty seconds alone): a hang ends at the test program's own
        // limit first, which shows where it waits.
        const bool ended = QTest::qWaitFor([&] { return other.state() == QProcess::NotRunning; },
                                           tvtest::guardMs(std::chrono::minutes(10)));
        if (!ended)
            other.kill();
        ASSERT_TRUE(ended) << "the other program did not end: " << other.readAllStandardError().toStdString();
        rusage end{};
        ::getrusage(RUSAGE_SELF, &end);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        const double cpu = seconds(end.ru_utime) + seconds(end.ru_stime) - seconds(start.ru_utime)
                         - seconds(start.ru_stime);
        const QString said = QString::fromUtf8(other.readAllStandardOutput()).trimmed();
        std::printf("the other program: %s; the analyser meanwhile: %.2f s of CPU in %.2f s\n", qPrintable(said),
                    cpu, double(idle.elapsed()) / 1000);
        EXPECT_EQ(other.exitStatus(), QProcess::NormalExit) << "ended by signal " << other.exitCode();
        EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
        EXPECT_EQ(said, QString("opens %1 refused 0 listings %2 usb %2").arg(kOpens).arg(kListings));
        const QStringList meanwhile = run.lines().mid(before.size());
        EXPECT_TRUE(meanwhile.isEmpty()) << meanwhile.join('\n').toStdString();
        run.window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(run.window, kWaitMs));
        QTest::keyClick(run.window, Qt::Key_Q, Qt::ControlModifier);
    });
    EXPECT_EQ(exitCode, 0);
}

// The daemon killed while both cards measure: the log view has the reader's error line and the
// card API's text for the value, the PCI card turns Critical while the USB card's trace goes
// on, Stop All works, a Start All measures again with a daemon started anew, and Ctrl+Q ends the
// program, which saves what the user changed. The longest time the window went without an
// event-loop pass from Stop All to a few seconds after Start All is printed.
TEST_F(DemoThroughTheDaemon, TheDriverHostKilledWhileMeasuringIsToldAndTheProgramGoesOn)
{
    const int exitCode = RunProgram([this](Run& run) {
        ASSERT_NO_FATAL_FAILURE(KillTheDaemonWhileMeasuring(run));
        const QString card = run.pci->getObject()->getName();
        const QRegularExpression failed("^3 Tarvic: Error: tvbReceive returned (\\d+)$");
        const QPixmap critical(":/icon_state/Critical.png");
        const QModelIndex pciIndex = run.window->model().indexOf(run.pci);
        const bool told = QTest::qWaitFor(
            [&] {
                return !run.lines().filter(failed).isEmpty()
                    && run.lines().filter("3 Tarvic: " + card + ": ").size() == 1
                    && pciIndex.data(Qt::DecorationRole).value<QPixmap>().toImage() == critical.toImage();
            },
            kWaitMs);
        std::printf("told %lld ms after the daemon's end\n", static_cast<long long>(run.sinceKill.elapsed()));
        EXPECT_TRUE(told) << run.lines().join('\n').toStdString();
        const QStringList found = run.lines().filter(failed);
        ASSERT_FALSE(found.isEmpty()) << run.lines().join('\n').toStdString();
        const QString value = failed.match(found.first()).captured(1);
        const QString text = run.lines().filter("3 Tarvic: " + card + ": ").value(0);
        EXPECT_TRUE(text.endsWith(QString(" (0x%1)").arg(value.toUInt(), 8, 16, QChar('0')))) << text.toStdString();
        EXPECT_FALSE(text.contains(": no text for this value")) << text.toStdString();
        EXPECT_EQ(run.lines().indexOf(failed) + 1, run.lines().indexOf(text)) << "a line of its own, next";

        const qint64 usbAfterKill = run.usbPackets;
        QElapsedTimer sinceTold;
        sinceTold.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return run.usbPackets > usbAfterKill; }, kWaitMs))
            << "the USB card's trace goes on";
        std::printf("the USB card's next packet %lld ms after that\n", static_cast<long long>(sinceTold.elapsed()));
        EXPECT_EQ(run.window->model().indexOf(run.usb).data(Qt::DecorationRole).value<QPixmap>().toImage(),
                  QPixmap(":/icon_state/OK.png").toImage());

        // Every pass of the event loop from Stop All on, to find the longest stretch without one.
        QElapsedTimer sincePass;
        qint64 longestGap = 0;
        QTimer passes;
        QObject::connect(&passes, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sincePass.restart());
        });
        passes.start(0);
        sincePass.start();
        // A status check that a paint started as the daemon died may have met the loss before the
        // reader and logged its value as an unhandled error; from the Stop All on, with a daemon
        // started anew, no check may meet one.
        const qsizetype linesBeforeStop = run.lines().size();
        QElapsedTimer stage;
        stage.start();
        Action(*run.window, "Stop All Measurments")->trigger();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return Action(*run.window, "Start All Measurments")->isEnabled(); }, kWaitMs));
        const qint64 stopMs = stage.elapsed();

        // A daemon started anew serves the PCI card again; the user watches the traces a while.
        qint64 startMs = -1;
        QElapsedTimer sinceStart;
        QTimer::singleShot(0, [&] {
            sinceStart.start();
            Action(*run.window, "Start All Measurments")->trigger();
            startMs = sinceStart.elapsed();
        });
        EXPECT_TRUE(run.measuring());
        QTest::qWait(std::max<int>(0, 10'000 - int(sinceStart.elapsed())));
        longestGap = std::max(longestGap, sincePass.elapsed());
        passes.stop();
        std::printf("Stop All took %lld ms, Start All %lld ms; the longest stretch without an event-loop pass "
                    "from Stop All to 10 s after Start All: %lld ms\n",
                    static_cast<long long>(stopMs), static_cast<long long>(startMs),
                    static_cast<long long>(longestGap));
        EXPECT_NE(devicehost::daemon::servingDaemon(), killed);
        Action(*run.window, "Stop All Measurments")->trigger();
        const QStringList lines = run.lines();
        EXPECT_TRUE(lines.mid(linesBeforeStop).filter("Unhandled Hardware Error").isEmpty())
            << lines.join('\n').toStdString();

        static_cast<ConfigurationTreeItemTrace*>(run.usb->child(0))->getObject()->setName("Trace after the loss");
        run.window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(run.window, kWaitMs));
        QTest::keyClick(run.window, Qt::Key_Q, Qt::ControlModifier);
    });
    EXPECT_EQ(exitCode, 0);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("Trace after the loss")) << "the quit saved the change";
}

// The daemon killed while both cards measure, on a machine that leaves the daemon started anew no
// time to answer its first open for seconds; a paint of the USB card's row (the mouse moved over
// the tree) starts its status check, whose look-up starts that daemon and waits on it. Ctrl+Q
// then ends the program at once: the check's wait is cut short, not waited for.
TEST_F(DemoThroughTheDaemon, AQuitWhileAStatusCheckWaitsOnANewDriverHostEndsAtOnce)
{
    constexpr int kSlowFirstOpenMs = 60'000;
    // A quit that waited for the check would wait until the card library gives up the check's open
    // at the open's ceiling, counted from the open, which went out before the new daemon was seen to
    // serve. A quit that cuts the wait short takes what saving the configuration, closing the cards
    // and ending their threads take.
    constexpr qint64 kQuitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(devicehost::daemon::kOpenCeiling).count();
    QElapsedTimer quitting;
    const int exitCode = RunProgram([&](Run& run) {
        ASSERT_NO_FATAL_FAILURE(KillTheDaemonWhileMeasuring(run, kSlowFirstOpenMs));
        const QPixmap critical(":/icon_state/Critical.png");
        const QModelIndex pciIndex = run.window->model().indexOf(run.pci);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pciIndex.data(Qt::DecorationRole).value<QPixmap>().toImage() == critical.toImage(); },
            kWaitMs));
        // The USB card's row painted until its check is due and runs: its look-up starts the new
        // daemon, and its first open waits on it.
        const QModelIndex usbIndex = run.window->model().indexOf(run.usb);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                usbIndex.data(Qt::DecorationRole);
                const pid_t serving = devicehost::daemon::servingDaemon();
                return serving > 0 && serving != killed;
            },
            kWaitMs));
        std::printf("the new daemon serves %lld ms after the kill\n", static_cast<long long>(run.sinceKill.elapsed()));
        run.window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(run.window, kWaitMs));
        quitting.start();
        QTest::keyClick(run.window, Qt::Key_Q, Qt::ControlModifier);
    });
    const qint64 quitMs = quitting.elapsed();
    std::printf("the quit took %lld ms\n", static_cast<long long>(quitMs));
    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(quitMs, kQuitMs) << "the quit waited for the status check";
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
