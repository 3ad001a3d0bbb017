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
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "devicehost/DaemonSocket.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "plugins/vantrixhw/tests/support/XmlText.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QHeaderView>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30'000;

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

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QFile::remove(Configuration::Instance()->getFilePath());
    }
    void TearDown() override { Quit(); }

    VantrixV2& Start()
    {
        window = Vantrix::startUp(*qApp);
        return *window;
    }
    // The end of a run as the program has it: the configuration saved, the window gone, then the
    // log object with the application.
    void Quit()
    {
        if (!window)
            return;
        Configuration::Instance()->save("default");
        window.reset();
        delete Vantrix::logObject();
        Vantrix::setLogObject(nullptr);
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
    std::unique_ptr<VantrixV2> window;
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
    EXPECT_TRUE(Action(w, "Start All Measurments")->isEnabled());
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
    EXPECT_TRUE(missing->getObject()->getInfo().contains("Hardware not found"));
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
    ASSERT_TRUE(QFile::copy(TV_DEMO_CONFIGURATION, Configuration::Instance()->getFilePath()));
    VantrixV2& w = Start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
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

// The user's configuration file cut off or overwritten with noise: the start says so in the log
// view with the file, line and column, and the file is kept whole beside before the quit's save.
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
    for (const QByteArray& broken : {users.left(users.size() / 2), noise}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(broken);
        file.close();
        QDomDocument parser;
        QString why;
        int line = 0, column = 0;
        ASSERT_FALSE(parser.setContent(broken, &why, &line, &column));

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
        // The parser's own words end with a full stop, which the message does not double.
        EXPECT_EQ(told.first(), QString("3 The configuration file %1 could not be read: line %2, column %3: %4")
                                    .arg(path)
                                    .arg(line)
                                    .arg(column)
                                    .arg(why.endsWith('.') ? why : why + '.'));
        EXPECT_TRUE(told.last().startsWith("2 The file is kept: a save moves it to " + path + ".unreadable-"))
            << told.last().toStdString();
        const QString kept = QRegularExpression("moves it to (.+) first\\.").match(told.last()).captured(1);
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

// The driver-host daemon killed while the card measures (only when the cards are reached through
// it): the reader's error line stays, the card API's text for the value and the value in hex
// follow in a line of their own, and the card's picture turns Critical.
TEST_F(EndToEnd, TheDriverHostKilledWhileMeasuringIsToldAndTheCardTurnsCritical)
{
    if (qEnvironmentVariable("TVK310_BACKEND") != "daemon")
        GTEST_SKIP() << "the cards are hosted in this process";
    VantrixV2& w = Start();
    const QString card = DoubleClickCard();
    ASSERT_FALSE(card.isEmpty());
    ConfigurationTreeModel& model = w.model();
    auto* item = static_cast<ConfigurationTreeItemHardware*>(model.getConfigurationsGroup()->child(0));
    qint64 received = 0;
    QObject counter;
    QObject::connect(item->getObject(), &iVantrixHardware::VantrixHardwareIF::newPacket, &counter, [&] { ++received; });
    Action(w, "Start All Measurments")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received > 0; }, kWaitMs));

    pid_t daemon = 0;
    {
        const auto folder = devicehost::daemon::daemonFolder();
        ASSERT_TRUE(folder);
        const auto connection = devicehost::daemon::connectTo(*folder + "/" + devicehost::daemon::kSocketName);
        ASSERT_TRUE(connection);
        if (const auto peer = devicehost::daemon::peerCredentials(*connection))
            daemon = peer->pid;
        ::close(*connection);
    }
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);

    iDiarex::DiarexIF* log = Vantrix::logObject();
    const auto lines = [&] {
        QStringList all;
        for (int row = 0; row < log->rowCount(); ++row)
            all.append(QString("%1 %2: %3")
                           .arg(log->index(row, 4).data().toInt())
                           .arg(log->index(row, 1).data().toString(), log->index(row, 2).data().toString()));
        return all;
    };
    const QRegularExpression failed("^3 Tarvic: Error: tvbReceive returned (\\d+)$");
    QString value;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList found = lines().filter(failed);
            if (!found.isEmpty())
                value = failed.match(found.first()).captured(1);
            return !value.isEmpty() && lines().filter("3 Tarvic: " + card + ": ").size() == 1;
        },
        kWaitMs))
        << lines().join('\n').toStdString();
    const QString text = lines().filter("3 Tarvic: " + card + ": ").first();
    EXPECT_TRUE(text.endsWith(QString(" (0x%1)").arg(value.toUInt(), 8, 16, QChar('0')))) << text.toStdString();
    EXPECT_FALSE(text.contains(": no text for this value")) << text.toStdString();
    EXPECT_EQ(lines().indexOf(failed) + 1, lines().indexOf(text)) << "a line of its own, next";
    EXPECT_EQ(model.indexOf(item).data(Qt::DecorationRole).value<QPixmap>().toImage(),
              QPixmap(":/icon_state/Critical.png").toImage());
    Action(w, "Stop All Measurments")->trigger();
}

} // namespace
