#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/DockWidget.h"
#include "apps/vantrix/tests/TreeTest.h"
#include "testsupport/TestTime.h"

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

#include <string>
#include <utility>

using namespace treestubs;

namespace {

// How long a test waits for what the tree does in its event loop.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

QStringList namesBelow(ConfigurationTreeItem* item)
{
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i)
        names << item->child(i)->data(0, Qt::DisplayRole).toString();
    return names;
}

QList<DockWidget*> docks(QMainWindow& window)
{
    return window.findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

TEST_F(TreeTest, TheTreeHasItsGroupsAndHeader)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItem* root = model->getRootItem();
    EXPECT_EQ(namesBelow(root), (QStringList{"Available Hardware", "Filter", "Traces", QString(29, '_'), "Configurations"}));
    const int kinds[] = {1, 1, 1, 0, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(root->child(i)->getKind(), kinds[i]) << i;
    EXPECT_EQ(root->getKind(), 1);
    EXPECT_EQ(root->getInfo(), "no Info available");
    EXPECT_EQ(model->getAvailableHardwareGroup()->getInfo(),
              "List of unused Hardware in the sytem\nTo use one drag/drop one to the \"Configurations\" or doubleclick it");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Configuration Tree");
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model->columnCount(), 1);
    EXPECT_EQ(namesBelow(model->getAvailableHardwareGroup()), (QStringList{"Card 1", "Card 2"}));
    EXPECT_EQ(namesBelow(model->getTracesGroup()), (QStringList{"Trace (1.2.0.0)"}));
    EXPECT_EQ(model->getFilterGroup()->childCount(), 0);

    // The separator can be neither selected nor shown as information.
    const QModelIndex separator = model->index(3, 0);
    EXPECT_EQ(model->flags(separator), Qt::NoItemFlags);
    QSignalSpy info(model.get(), &ConfigurationTreeModel::newInfoText);
    model->clicked(separator);
    EXPECT_EQ(info.count(), 0);
    model->clicked(model->index(0, 0));
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.at(0).at(0).toString(), model->getAvailableHardwareGroup()->getInfo());
}

TEST_F(TreeTest, LoadingPluginsLogsWhatWasTakenAndWhatFailed)
{
    StubHardwareFactory failing("Failing Cards", {"Card 9"}, /*initSucceeds=*/false);
    StubHardwareFactory sameName("Stub Cards", {"Card 8"});
    plugins.addHardware("Cards", &cards);
    plugins.addHardware("Broken", &failing, 0x02000000);
    plugins.addHardware("Copy", &sameName, 0x01000000);
    plugins.addHardware("Unloadable", &cards)->loads = false;
    plugins.addHardware("Empty", nullptr);
    plugins.addTrace("Trace", &traces, 0x01020000, "a trace");
    plugins.addTrace("Trace copy", &traces, 0x01010000);
    makeModel();
    EXPECT_EQ(log.lines, (QStringList{
                             "1 HardwareList: Loading Hardware Plugins",
                             "1 HardwareList: Loading Hardware Plugin 'Cards (1.2.3.4)'",
                             "1 Stub Stub Cards: init",
                             "1 HardwareList: Loading Hardware Plugin 'Broken (2.0.0.0)'",
                             "1 Stub Failing Cards: init",
                             "3 HardwareList: 'Broken' -> init failed Plugin not used",
                             "1 HardwareList: Loading Hardware Plugin 'Copy (1.0.0.0)'",
                             "1 HardwareList: Loading Trace Plugin 'Trace (1.2.0.0)'",
                         }));
    EXPECT_EQ(model->getHardwareFactoryNames(), (QStringList{"Stub Cards"}));
    EXPECT_EQ(namesBelow(model->getAvailableHardwareGroup()), (QStringList{"Card 1", "Card 2"}));
    EXPECT_EQ(model->getTracesGroup()->child(0)->getInfo(), "a trace");
    EXPECT_EQ(model->getTracesGroup()->childCount(), 1);
}

TEST_F(TreeTest, WithoutPluginsTheTreeSaysSoAndStaysEmpty)
{
    makeModel();
    EXPECT_EQ(log.lines, (QStringList{"1 HardwareList: Loading Hardware Plugins",
                                      "3 HardwareList: No hardware plugins found!",
                                      "3 HardwareList: No Trace plugins found!"}));
    EXPECT_EQ(model->getAvailableHardwareGroup()->childCount(), 0);
    EXPECT_EQ(model->getTracesGroup()->childCount(), 0);
}

TEST_F(TreeTest, DoubleClickingACardConfiguresItWithATraceAndDocks)
{
    addStandardPlugins();
    makeModel();
    const QModelIndex entry = indexOf(model->getAvailableHardwareGroup()->child(0));
    model->clicked(entry);
    model->doubleClicked(entry);

    ConfigurationTreeItem* configurations = model->getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 1);
    auto* hardwareItem = configurations->child(0);
    EXPECT_EQ(hardwareItem->getKind(), ConfigurationTreeItem::HardwareItem);
    EXPECT_EQ(hardwareItem->data(0, Qt::DisplayRole).toString(), "Card 1");
    ASSERT_EQ(hardwareItem->childCount(), 1);
    const QString traceName = hardwareItem->child(0)->getName();
    EXPECT_TRUE(traceName.startsWith("Trace ")) << qPrintable(traceName);
    EXPECT_EQ(namesBelow(model->getAvailableHardwareGroup()), (QStringList{"Card 2"}));
    EXPECT_EQ(model->getSelectedItem(), nullptr) << "the clicked entry is gone";

    const QList<DockWidget*> made = docks(window);
    ASSERT_EQ(made.size(), 2);
    DockWidget* hardwareDock = made[0]->windowTitle() == "Card 1" ? made[0] : made[1];
    DockWidget* traceDock = hardwareDock == made[0] ? made[1] : made[0];
    EXPECT_EQ(hardwareDock->objectName(), "Card 1");
    EXPECT_EQ(window.dockWidgetArea(hardwareDock), Qt::LeftDockWidgetArea);
    EXPECT_EQ(traceDock->windowTitle(), traceName);
    EXPECT_EQ(traceDock->objectName(), traceName);
    EXPECT_EQ(window.dockWidgetArea(traceDock), Qt::RightDockWidgetArea);
    EXPECT_EQ(hardwareDock->allowedAreas(), Qt::AllDockWidgetAreas);

    // The trace hears its hardware's packets.
    auto* trace = static_cast<StubTrace*>(static_cast<ConfigurationTreeItemTrace*>(hardwareItem->child(0))->getObject());
    const int before = trace->packets;
    cards.object("Card 1")->sendPacket();
    EXPECT_EQ(trace->packets, before + 1);
}

TEST_F(TreeTest, UnnamedTracesAreNumberedByEveryTraceMadeBefore)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    ASSERT_NE(hardware, nullptr);
    ConfigurationTreeItemTrace* first = model->createTrace("Stub Trace", QString(), hardware);
    const int number = first->getName().mid(6).toInt();
    model->createTrace("Stub Trace", "Named", hardware);
    ConfigurationTreeItemTrace* third = model->createTrace("Stub Trace", QString(), hardware);
    EXPECT_EQ(third->getName(), QString("Trace %1").arg(number + 2));
    EXPECT_EQ(model->createTrace("No such factory", QString(), hardware), nullptr);
    traces.refuses = true;
    EXPECT_EQ(model->createTrace("Stub Trace", QString(), hardware), nullptr);
    EXPECT_EQ(hardware->childCount(), 3);
}

TEST_F(TreeTest, DoubleClickingACardWithoutTracePluginsConfiguresTheCardOnly)
{
    plugins.addHardware("Cards", &cards);
    makeModel();
    model->doubleClicked(indexOf(model->getAvailableHardwareGroup()->child(1)));
    ASSERT_EQ(model->getConfigurationsGroup()->childCount(), 1);
    EXPECT_EQ(model->getConfigurationsGroup()->child(0)->data(0, Qt::DisplayRole).toString(), "Card 2");
    EXPECT_EQ(model->getConfigurationsGroup()->child(0)->childCount(), 0);
    EXPECT_EQ(docks(window).size(), 1);
}

TEST_F(TreeTest, TheContextMenuActionsFollowTheClickedKind)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    ConfigurationTreeItemTrace* trace = model->createTrace("Stub Trace", QString(), hardware);
    struct Case {
        const char* what;
        ConfigurationTreeItem* item;
        bool deleting, renaming, opening;
    };
    const Case cases[] = {
        {"hardware", hardware, true, false, true},
        {"available card", model->getAvailableHardwareGroup()->child(0), false, false, true},
        {"trace", trace, true, true, true},
        {"trace plug-in", model->getTracesGroup()->child(0), false, false, false},
        {"group", model->getConfigurationsGroup(), false, false, false},
        {"separator", model->getRootItem()->child(3), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model->clicked(indexOf(c.item));
        EXPECT_EQ(model->getSelectedItem(), c.item);
        EXPECT_EQ(model->getDeleteAction()->isEnabled(), c.deleting);
        EXPECT_EQ(model->getRenameAction()->isEnabled(), c.renaming);
        EXPECT_EQ(model->getOpenAction()->isEnabled(), c.opening);
    }
    const QList<QAction*> actions = model->getContextMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "rename");
    EXPECT_EQ(actions[1]->text(), "delete");
    EXPECT_EQ(actions[2]->text(), "open");
}

TEST_F(TreeTest, StartAllReachesEveryPreStartBeforeAnyStart)
{
    addStandardPlugins();
    makeModel();
    for (const char* card : {"Card 1", "Card 2"})
        model->createTrace("Stub Trace", QString("Trace of %1").arg(card), model->createHardware("Stub Cards", card));
    journal().clear();
    model->monitoringStart();
    model->monitoringStop();
    EXPECT_EQ(journal(), (QStringList{"pre-start Card 1", "pre-start Trace of Card 1", "pre-start Card 2",
                                      "pre-start Trace of Card 2", "start Card 1", "start Trace of Card 1",
                                      "start Card 2", "start Trace of Card 2", "stop Card 1", "stop Card 2",
                                      "stop Trace of Card 1", "stop Trace of Card 2", "post-stop Card 1",
                                      "post-stop Trace of Card 1", "post-stop Card 2", "post-stop Trace of Card 2"}));
}

// Start All weighs what the traces may take of memory (each trace's own need, and once for each
// card the most its traces share of its runs) against what the process can still take: where it is
// more, nothing starts and the log says how many traces need how much; where it fits, or nothing is
// known of the memory, everything starts as before. The tree and its objects stay as they were.
TEST_F(TreeTest, StartAllIsRefusedWhereTheTracesNeedMoreMemoryThanCanBeHad)
{
    addStandardPlugins();
    makeModel();
    // Two cards with two traces each: 4 x 1 MiB of their own, 2 x 3 MiB shared.
    for (const char* card : {"Card 1", "Card 2"}) {
        ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", card);
        for (int i = 1; i <= 2; ++i) {
            auto* trace = static_cast<StubTrace*>(
                model->createTrace("Stub Trace", QString("Trace %1 of %2").arg(i).arg(card), hardware)->getObject());
            trace->need = qint64(1) << 20;
            trace->sharedNeed = i * (qint64(3) << 20) / 2; // the larger counts for the card
        }
    }
    const qint64 need = 4 * (qint64(1) << 20) + 2 * (qint64(3) << 20);
    EXPECT_EQ(model->measurementNeed().bytes, need);
    EXPECT_EQ(model->measurementNeed().traces, 4);
    struct Case {
        const char* name;
        qint64 room; // negative: unknown
        bool starts;
    };
    const Case cases[] = {
        {"nothing known of the memory", -1, true},
        {"exactly the need", need, true},
        {"a byte less", need - 1, false},
        {"none", 0, false},
    };
    const QString section = savedSection(*model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setMemoryProbe([&c] { return MemoryRoom{c.room, QStringLiteral("the test leaves what it leaves")}; });
        journal().clear();
        log.lines.clear();
        model->monitoringStart();
        if (c.starts) {
            EXPECT_TRUE(journal().contains("start Trace 2 of Card 2")) << journal().join(", ").toStdString();
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
            model->monitoringStop();
        } else {
            EXPECT_EQ(journal(), QStringList()) << "nothing started";
            EXPECT_EQ(log.lines, QStringList{"3 HardwareList: Start All refused: 4 traces need 10.0 MiB of memory to "
                                             "measure, more than can be had: the test leaves what it leaves"});
        }
        EXPECT_EQ(savedSection(*model), section);
    }
}

// An object whose start runs out of memory does not end the program: what started stops again,
// every object gets its stop and post-stop as at the quit, the log says why, and the next Start
// All starts.
TEST_F(TreeTest, AStartThatRunsOutOfMemoryStopsAgainAndTheProgramGoesOn)
{
    addStandardPlugins();
    makeModel();
    model->setMemoryProbe([] { return MemoryRoom{}; });
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    model->createTrace("Stub Trace", "First", hardware);
    auto* failing = static_cast<StubTrace*>(model->createTrace("Stub Trace", "Second", hardware)->getObject());
    failing->startFails = true;
    journal().clear();
    EXPECT_NO_THROW(model->monitoringStart());
    EXPECT_EQ(journal(), (QStringList{"pre-start Card 1", "pre-start First", "pre-start Second", "start Card 1",
                                      "start First", "start Second", "stop Card 1", "stop First", "stop Second",
                                      "post-stop Card 1", "post-stop First", "post-stop Second"}));
    EXPECT_TRUE(log.lines.contains("3 HardwareList: Start All failed: not enough memory to start the measurement; "
                                   "everything started is stopped again"))
        << log.lines.join('\n').toStdString();
    EXPECT_FALSE(model->isStopping());

    failing->startFails = false;
    journal().clear();
    model->monitoringStart();
    EXPECT_EQ(journal().filter("start ").size(), 6) << journal().join(", ").toStdString();
    model->monitoringStop();
}

// A card hands each trace placed under it every record once: a run at a time where the card's class
// says it emits runs and the trace has the slot for them, else record by record (a card or trace
// plug-in built before), in a tree made by hand and in the same tree loaded.
TEST_F(TreeTest, ACardHandsEachTraceUnderItEveryRecordOnce)
{
    StubHardwareFactory runCards{"Run Cards", {"Card 3"}};
    runCards.emitsRuns = true;
    StubTraceFactory runTraces{"Run Trace"};
    runTraces.takesRuns = true;
    addStandardPlugins();
    plugins.addHardware("Run cards", &runCards);
    plugins.addTrace("Run trace", &runTraces);
    makeModel();
    for (const auto& [factory, card] : {std::pair{"Stub Cards", "Card 1"}, std::pair{"Run Cards", "Card 3"}}) {
        ConfigurationTreeItemHardware* hardware = model->createHardware(factory, card);
        ASSERT_NE(hardware, nullptr);
        model->createTrace("Stub Trace", QString("Records of %1").arg(card), hardware);
        model->createTrace("Run Trace", QString("Runs of %1").arg(card), hardware);
    }
    // What each trace takes of five records of each card.
    const auto taken = [&] {
        QStringList lines;
        ConfigurationTreeItem* configurations = model->getConfigurationsGroup();
        const auto traces = [&](auto&& each) {
            for (int i = 0; i < configurations->childCount(); ++i) {
                ConfigurationTreeItem* card = configurations->child(i);
                for (int j = 0; j < card->childCount(); ++j) {
                    auto* item = static_cast<ConfigurationTreeItemTrace*>(card->child(j));
                    each(static_cast<StubTrace*>(item->getObject()));
                }
            }
        };
        traces([](StubTrace* trace) {
            trace->packets = 0; // the empty record of its creation
        });
        cards.object("Card 1")->sendPackets(5);
        runCards.object("Card 3")->sendPackets(5);
        traces([&](StubTrace* trace) {
            QString line = QString("%1: %2 by addPacket").arg(trace->getName()).arg(trace->packets);
            if (auto* runs = qobject_cast<StubRunTrace*>(trace))
                line += QString(", %1 in %2 runs").arg(runs->runPackets).arg(runs->runs);
            lines << line;
        });
        return lines.join('\n').toStdString();
    };
    const std::string expected = "Records of Card 1: 5 by addPacket\n"
                                 "Runs of Card 1: 5 by addPacket, 0 in 0 runs\n"
                                 "Records of Card 3: 5 by addPacket\n"
                                 "Runs of Card 3: 0 by addPacket, 5 in 1 runs";
    EXPECT_EQ(taken(), expected);

    const QString section = savedSection(*model);
    model->clear();
    loadSection(*model, section.toUtf8());
    ASSERT_EQ(savedSection(*model), section);
    EXPECT_EQ(taken(), expected) << "as loaded";
    model->clear(); // the cards go back to their factory while it is there
}

// A card whose reader queued packets before the stop hands them over after it, in the event loop:
// its traces stop, and every object gets the post-stop, once the last of them is out. Start All is
// refused until then; a card deleted meanwhile has nothing left to hand over.
TEST_F(TreeTest, TheTracesStopOnceTheirCardsHandedOverWhatTheirReadersTook)
{
    addStandardPlugins();
    makeModel();
    std::vector<StubTrace*> traces;
    for (const char* card : {"Card 1", "Card 2"}) {
        auto* trace = model->createTrace("Stub Trace", QString("Trace of %1").arg(card),
                                         model->createHardware("Stub Cards", card));
        traces.push_back(static_cast<StubTrace*>(trace->getObject()));
    }
    StubHardware* first = cards.object("Card 1");
    StubHardware* second = cards.object("Card 2");
    first->packetsAtStop = second->packetsAtStop = 1;
    model->monitoringStart();
    journal().clear();

    model->monitoringStop();
    EXPECT_TRUE(model->isStopping());
    EXPECT_EQ(journal(), (QStringList{"stop Card 1", "stop Card 2"}));
    model->monitoringStart();
    model->monitoringStop();
    EXPECT_EQ(journal(), (QStringList{"stop Card 1", "stop Card 2"})) << "a second Start All or Stop All acted";

    const int before = traces[0]->packets;
    first->finishDelivering();
    EXPECT_EQ(traces[0]->packets, before + 1) << "the trace stopped before its card's last packet";
    QCoreApplication::processEvents();
    EXPECT_EQ(journal(), (QStringList{"stop Card 1", "stop Card 2"})) << "the stop ended before Card 2 handed over";

    second->finishDelivering();
    EXPECT_TRUE(model->isStopping()) << "the stop ended inside the card's own hand-over";
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->isStopping());
    EXPECT_EQ(journal(), (QStringList{"stop Card 1", "stop Card 2", "stop Trace of Card 1", "stop Trace of Card 2",
                                      "post-stop Card 1", "post-stop Trace of Card 1", "post-stop Card 2",
                                      "post-stop Trace of Card 2"}));

    // Deleted while it hands over: the stop ends without it.
    model->monitoringStart();
    model->monitoringStop();
    journal().clear();
    second->delivering = false; // handed over already
    model->deleteTreeItem(model->findHardwareItem(first));
    EXPECT_TRUE(model->isStopping());
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->isStopping());
    EXPECT_TRUE(journal().contains("post-stop Card 2"));
}

// While the stop hands over, the tree tells the records the cards have left, asked by name, and
// the traces of the cards that still hand over; a clear meanwhile (New, Load) has them hand the rest
// over at once, and the stop ends before the tree goes.
TEST_F(TreeTest, AStopTellsWhatIsLeftAndAClearHandsItOverAtOnce)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemHardware* first = model->createHardware("Stub Cards", "Card 1");
    ConfigurationTreeItemHardware* second = model->createHardware("Stub Cards", "Card 2");
    auto* traceA = static_cast<StubTrace*>(model->createTrace("Stub Trace", "A", first)->getObject());
    model->createTrace("Stub Trace", "B", first);
    model->createTrace("Stub Trace", "C", second);
    cards.object("Card 1")->packetsAtStop = 300;
    QSignalSpy progress(model.get(), &ConfigurationTreeModel::stopProgress);
    model->monitoringStart();
    model->monitoringStop();
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0], QVariantList({qint64(300), 2})) << "Card 2 had nothing to hand over";

    cards.object("Card 1")->deliver(100);
    ASSERT_TRUE(progress.wait(kWaitMs));
    EXPECT_EQ(progress.last(), QVariantList({qint64(200), 2}));

    journal().clear();
    const int before = traceA->packets;
    int atStop = -1;
    QObject::connect(model.get(), &ConfigurationTreeModel::sigTracesStop, model.get(),
                     [&] { atStop = traceA->packets; });
    model->clear();
    EXPECT_EQ(atStop, before + 200);
    EXPECT_EQ(journal().mid(0, 5), (QStringList{"deliver now Card 1", "stop A", "stop B", "stop C",
                                                 "post-stop Card 1"}))
        << journal().join(", ").toStdString();
    EXPECT_FALSE(model->isStopping());
}

TEST_F(TreeTest, DeletingAHardwareItemRemovesItsDocksAndTracesAndListsTheCardAgain)
{
    addStandardPlugins();
    makeModel();
    model->doubleClicked(indexOf(model->getAvailableHardwareGroup()->child(0)));
    ConfigurationTreeItem* hardware = model->getConfigurationsGroup()->child(0);
    model->createTrace("Stub Trace", "Second", hardware);
    ASSERT_EQ(docks(window).size(), 3);
    const QString firstTrace = hardware->child(0)->getName();

    model->clicked(indexOf(hardware));
    journal().clear();
    model->getDeleteAction()->trigger();
    EXPECT_EQ(journal(), (QStringList{"release Card 1", "delete Card 1", "delete " + firstTrace, "delete Second"}));
    EXPECT_TRUE(docks(window).isEmpty());
    EXPECT_EQ(model->getConfigurationsGroup()->childCount(), 0);
    EXPECT_EQ(model->getSelectedItem(), nullptr);
    EXPECT_EQ(namesBelow(model->getAvailableHardwareGroup()), (QStringList{"Card 1", "Card 2"}));
}

// A reference to a deleted item must never be used: the selection goes with its item, whichever
// operation deletes it.
TEST_F(TreeTest, TheSelectionGoesWithItsItem)
{
    addStandardPlugins();
    makeModel();
    model->clicked(indexOf(model->getAvailableHardwareGroup()->child(0)));
    model->update();
    EXPECT_EQ(model->getSelectedItem(), nullptr);
    QMetaObject::invokeMethod(model.get(), "showContextMenu", Q_ARG(QModelIndex, QModelIndex()),
                              Q_ARG(QPoint, QPoint(1, 1)));
    EXPECT_FALSE(model->getContextMenu()->isVisible());
    model->getOpenAction()->trigger();
    model->getDeleteAction()->trigger();
    model->getRenameAction()->trigger();
    EXPECT_EQ(model->getConfigurationsGroup()->childCount(), 0);

    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    ConfigurationTreeItemTrace* trace = model->createTrace("Stub Trace", QString(), hardware);
    model->clicked(indexOf(trace));
    QSignalSpy info(model.get(), &ConfigurationTreeModel::newInfoText);
    model->deleteTreeItem(hardware);
    EXPECT_EQ(model->getSelectedItem(), nullptr);
    ASSERT_EQ(info.count(), 1) << "the information of the deleted item goes with it";
    EXPECT_EQ(info.at(0).at(0).toString(), "");

    hardware = model->createHardware("Stub Cards", "Card 1");
    model->clicked(indexOf(hardware));
    model->clear();
    EXPECT_EQ(model->getSelectedItem(), nullptr);
    model->getOpenAction()->trigger();

    // A group survives an update and stays selected.
    model->clicked(indexOf(model->getAvailableHardwareGroup()));
    model->update();
    EXPECT_EQ(model->getSelectedItem(), model->getAvailableHardwareGroup());
}

TEST_F(TreeTest, TheContextMenuShowsForConfiguredAndAvailableItemsOnly)
{
    addStandardPlugins();
    makeModel();
    window.show();
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    for (ConfigurationTreeItem* item : {static_cast<ConfigurationTreeItem*>(model->getConfigurationsGroup()),
                                        static_cast<ConfigurationTreeItem*>(hardware)}) {
        QMetaObject::invokeMethod(model.get(), "showContextMenu", Q_ARG(QModelIndex, indexOf(item)),
                                  Q_ARG(QPoint, QPoint(1, 1)));
        EXPECT_EQ(model->getSelectedItem(), item);
        EXPECT_EQ(model->getContextMenu()->isVisible(), item == hardware);
        model->getContextMenu()->hide();
    }
}

TEST_F(TreeTest, OpeningAConfiguredItemShowsItsDock)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    DockWidget* dock = docks(window).value(0);
    ASSERT_NE(dock, nullptr);
    dock->hide();
    model->clicked(indexOf(hardware));
    model->doubleClicked(indexOf(hardware));
    EXPECT_FALSE(dock->isHidden());
}

// Docks stacked past the screen's height would make a window taller than the screen, with docks
// lying over each other: those start closed, each still in its area, and "open" shows one. The
// same whether the window is shown while the section loads (File > Load, a start from a file that
// shows the window first) or not: in a shown window Qt shows a new dock only at the next pass of
// the event loop, and the window's size counts it only then. A trace's widget is made when its
// dock first opens: the docks that start closed cost none, but for the one measured.
TEST_F(TreeTest, TraceDocksPastTheScreensHeightStartClosedAndOpenFromTheTree)
{
    addStandardPlugins();
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "window shown" : "window hidden");
        const int screenHeight = window.screen()->availableGeometry().height();
        traces.widgetHeight = screenHeight / 4;
        makeModel();
        window.resize(400, 300);
        window.setVisible(shown);
        QCoreApplication::processEvents();
        log.lines.clear();
        constexpr int kTraces = 12;
        QString section = "<C><HardwareConfigurations><Hardware factory=\"Stub Cards\" name=\"Card 1\">";
        for (int i = 1; i <= kTraces; ++i)
            section += QString("<Trace factory=\"Stub Trace\" name=\"T%1\"/>").arg(i);
        loadSection(*model, (section + "</Hardware></HardwareConfigurations></C>").toUtf8());
        QCoreApplication::processEvents();

        EXPECT_LE(window.minimumSizeHint().height(), screenHeight);
        if (shown) {
            EXPECT_LE(window.height(), screenHeight);
        }
        int open = 0;
        for (int i = 1; i <= kTraces; ++i) {
            auto* dock = window.findChild<DockWidget*>(QString("T%1").arg(i));
            ASSERT_NE(dock, nullptr) << i;
            EXPECT_EQ(window.dockWidgetArea(dock), Qt::RightDockWidgetArea) << i;
            EXPECT_EQ(dock->isVisible(), shown && !dock->isHidden()) << i;
            if (!dock->isHidden()) {
                EXPECT_EQ(++open, i) << "the first traces are the open ones";
            }
            // A trace's widget is made when its dock first opens: an open dock has one, and of those
            // that start closed only the first, which was opened to be measured.
            if (!dock->isHidden() || i == open + 1)
                EXPECT_NE(dock->widget(), nullptr) << i;
            else
                EXPECT_EQ(dock->widget(), nullptr) << i;
        }
        EXPECT_GE(open, 1);
        EXPECT_LT(open, kTraces);
        EXPECT_EQ(log.lines.filter("start closed"),
                  QStringList{QString("1 HardwareList: %1 windows start closed for lack of room: 'open' on an item shows one")
                                  .arg(kTraces - open)});

        ConfigurationTreeItem* last = model->getConfigurationsGroup()->child(0)->child(kTraces - 1);
        model->clicked(indexOf(last));
        model->doubleClicked(indexOf(last));
        auto* opened = window.findChild<DockWidget*>(QString("T%1").arg(kTraces));
        EXPECT_FALSE(opened->isHidden());
        ASSERT_NE(opened->widget(), nullptr);
        EXPECT_EQ(opened->widget()->metaObject()->className(), QByteArray("QLabel"));
        window.hide();
    }
}

// A user's new card or trace in a window that is shown or not: a trace taller than the screen
// starts closed, the first of its area too, and the log says so each time; "open" on its item
// shows it floating over its area, as there is no dock of its area to be a tab beside, or as even
// a tab beside one is too tall; the window keeps within its screen.
TEST_F(TreeTest, ATraceTallerThanTheScreenStartsClosedAndOpensOverItsArea)
{
    addStandardPlugins();
    for (const bool shown : {false, true}) {
        for (const bool besideAnother : {false, true}) {
            SCOPED_TRACE(shown ? "window shown" : "window hidden");
            SCOPED_TRACE(besideAnother ? "beside an open trace" : "the first trace");
            const QRect screen = window.screen()->availableGeometry();
            makeModel();
            window.setVisible(shown);
            QCoreApplication::processEvents();
            ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
            traces.widgetHeight = 0;
            if (besideAnother)
                model->createTrace("Stub Trace", "Small", hardware);
            traces.widgetHeight = 2 * screen.height();
            log.lines.clear();
            ConfigurationTreeItem* tall = model->createTrace("Stub Trace", "Tall 1", hardware);
            model->createTrace("Stub Trace", "Tall 2", hardware);
            QCoreApplication::processEvents();
            EXPECT_FALSE(window.findChild<DockWidget*>("Card 1")->isHidden());
            EXPECT_TRUE(window.findChild<DockWidget*>("Tall 1")->isHidden());
            EXPECT_TRUE(window.findChild<DockWidget*>("Tall 2")->isHidden());
            const QString closed =
                "1 HardwareList: A new window starts closed for lack of room: 'open' on its item shows it";
            EXPECT_EQ(log.lines, (QStringList{closed, closed}));
            EXPECT_LE(window.minimumSizeHint().height(), screen.height());

            model->clicked(indexOf(tall));
            model->getOpenAction()->trigger();
            auto* dock = window.findChild<DockWidget*>("Tall 1");
            EXPECT_FALSE(dock->isHidden());
            EXPECT_TRUE(dock->isFloating());
            EXPECT_LE(window.minimumSizeHint().height(), screen.height());
            EXPECT_GT(dock->geometry().right(), window.frameGeometry().center().x()) << "over the window's right side";
            if (besideAnother) {
                EXPECT_FALSE(window.findChild<DockWidget*>("Small")->isHidden());
            }
            window.hide();
        }
    }
}

TEST_F(TreeTest, RenamingATraceRetitlesItsDockUnlessTheNameIsEmpty)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemTrace* trace =
        model->createTrace("Stub Trace", "Old", model->createHardware("Stub Cards", "Card 1"));
    DockWidget* dock = nullptr;
    for (DockWidget* made : docks(window)) {
        if (made->windowTitle() == "Old")
            dock = made;
    }
    ASSERT_NE(dock, nullptr);
    model->clicked(indexOf(trace));
    QString offered;
    for (const QString& answer : {QString(), QString(""), QString("New name")}) {
        model->setNameChooser([&](const QString& current) {
            offered = current;
            return answer;
        });
        model->getRenameAction()->trigger();
    }
    EXPECT_EQ(offered, "Old");
    EXPECT_EQ(trace->getName(), "New name");
    EXPECT_EQ(dock->windowTitle(), "New name");
    EXPECT_EQ(dock->objectName(), "New name");

    // A hardware item has no name to rename: no dialog.
    model->clicked(indexOf(model->getConfigurationsGroup()->child(0)));
    bool asked = false;
    model->setNameChooser([&](const QString&) {
        asked = true;
        return QString("x");
    });
    QMetaObject::invokeMethod(model.get(), "renameSelected");
    EXPECT_FALSE(asked);
}

TEST_F(TreeTest, UpdateAnnouncesTheRowsItAdds)
{
    addStandardPlugins();
    makeModel();
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    cards.cards << "Card 3";
    model->update();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(0).value<QModelIndex>(), indexOf(model->getAvailableHardwareGroup()));
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 2);
    EXPECT_EQ(model->rowCount(indexOf(model->getAvailableHardwareGroup())), 3);
}

TEST_F(TreeTest, AHardwareObjectIsPlacedOnceAndASecondPlacingIsLogged)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemHardware* first = model->createHardware("Stub Cards", "Card 1");
    ASSERT_NE(first, nullptr);
    log.lines.clear();
    EXPECT_EQ(model->createHardware("Stub Cards", "Card 1"), nullptr);
    EXPECT_EQ(log.lines, (QStringList{"2 HardwareList: 'Card 1' is already configured"}));
    EXPECT_EQ(model->getConfigurationsGroup()->childCount(), 1);
    EXPECT_EQ(docks(window).size(), 1);

    EXPECT_EQ(model->createHardware("No such factory", "Card 2"), nullptr);
    cards.refuses = true;
    EXPECT_EQ(model->createHardware("Stub Cards", "Card 2"), nullptr);
    EXPECT_EQ(model->getConfigurationsGroup()->childCount(), 1);
}

TEST_F(TreeTest, HardwareLogLinesReachTheLog)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    log.lines.clear();
    emit hardware->getObject()->logMessage("Card 1", "hello", 2);
    EXPECT_EQ(log.lines, (QStringList{"2 Card 1: hello"}));
}

// A trace's own trouble (its log file no longer written) reaches the log view as a card's does.
TEST_F(TreeTest, TraceLogLinesReachTheLog)
{
    addStandardPlugins();
    makeModel();
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    ConfigurationTreeItemTrace* trace = model->createTrace("Stub Trace", "Alpha", hardware);
    log.lines.clear();
    emit trace->getObject()->logMessage("Alpha", "log file full", 2);
    EXPECT_EQ(log.lines, (QStringList{"2 Alpha: log file full"}));
}

// A card's row is painted anew when its object tells of new information (a status check answered,
// its receive failed), and only then: a paint starts the card's next status check, so nothing of
// the tree's own (a timer, a log line) may make one.
TEST_F(TreeTest, ACardsNewInformationAloneRepaintsItsStatusPicture)
{
    addStandardPlugins();
    makeModel();
    for (const QTimer* timer : model->findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive()) << "a timer of the tree's own";
    ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    emit hardware->getObject()->logMessage("Card 1", "information", 1);
    emit hardware->getObject()->logMessage("Tarvic", "Error: tvbReceive returned 771817571", 3);
    EXPECT_EQ(changed.count(), 0);
    emit static_cast<StubHardware*>(hardware->getObject())->newInfo("Hardware not found\n\n");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>(), indexOf(hardware));
    EXPECT_EQ(changed.first().at(1).value<QModelIndex>(), indexOf(hardware));
    EXPECT_EQ(changed.first().at(2).value<QList<int>>(), QList<int>{Qt::DecorationRole});
}
