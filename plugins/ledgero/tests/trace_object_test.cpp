// The data trace: which packets it keeps, its filter at its limit, pause and resume, the table its
// widget shows, its settings section and its interface as the analyser reaches it.
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/Ledgero.h"
#include "plugins/ledgero/LedgeroFactory.h"
#include "plugins/ledgero/TraceWidget.h"
#include "packet/PacketRun.h"
#include "plugins/ledgero/tests/FakeFilter.h"
#include "plugins/ledgero/tests/TraceRecords.h"
#include "plugins/ledgero/tests/TraceTestSupport.h"
#include "testsupport/TestTime.h"

#include <QComboBox>
#include <QMainWindow>
#include <QDockWidget>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

using tracetest::ChildTags;
using tracetest::Element;
using tracetest::FileSizeLimit;
using tracetest::Header;
using tracetest::KeyedRecord;
using tracetest::Lines;

// A hardware object as the analyser's tree sees one: it emits records by its signal.
class Source : public QObject {
    Q_OBJECT
signals:
    void newPacket(TarvicPacket* pData);
};

class Trace : public ::testing::Test {
protected:
    void TearDown() override { LedgeroFactory::instance()->setFilterFactory(nullptr); }

    // A trace with the scripted filter, or without a filter.
    std::unique_ptr<Ledgero> make(bool withFilter)
    {
        LedgeroFactory::instance()->setFilterFactory(withFilter ? &filters_ : nullptr);
        return std::make_unique<Ledgero>();
    }

    static void Feed(Ledgero& trace, int first, int count)
    {
        for (int k = first; k < first + count; ++k) {
            TarvicPacket record = KeyedRecord(uint32_t(k));
            trace.addPacket(&record);
        }
    }

    // Logging switched on into `name` in the temporary folder, as a loaded configuration does.
    QString logTo(Ledgero& trace, const QString& name)
    {
        const QString path = dir_.filePath(name);
        QDomDocument document;
        QDomElement node = Element(document, "Trace", QString("<Logger path='%1' enabled='1'/>").arg(path));
        trace.load(node);
        return path;
    }

    static QPushButton* Button(QWidget* widget, const char* name) { return widget->findChild<QPushButton*>(name); }

    FakeFilterFactory filters_;
    QTemporaryDir dir_;
};

struct GateCase {
    const char* name;
    bool filter;
    bool monitoring;
    bool filterAccepts;
    int kept; // of 3 packets
};

TEST_F(Trace, KeepsOnlyWhatArrivesWhileMonitoringAndPassesTheFilter)
{
    const GateCase cases[] = {
        {"not monitoring, no filter", false, false, true, 0},
        {"not monitoring, filter", true, false, true, 0},
        {"monitoring, no filter", false, true, true, 3},
        {"monitoring, filter rejects", true, true, false, 0},
        {"monitoring, filter accepts", true, true, true, 3},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto trace = make(c.filter);
        ASSERT_EQ(trace->filter() != nullptr, c.filter);
        const QString log = logTo(*trace, QString("%1.log").arg(c.name));
        if (c.filter)
            filters_.last->script = [&](TarvicPacket*) { return c.filterAccepts; };
        if (c.monitoring)
            trace->monitoringStart();
        Feed(*trace, 1, 3);
        trace->monitoringStop();
        EXPECT_EQ(trace->continuousModel()->rowCount(), c.kept);
        EXPECT_EQ(trace->stackedModel()->keyCount(), c.kept);
        if (c.monitoring) {
            EXPECT_EQ(Lines(log).size(), 1 + c.kept);
        } else {
            EXPECT_FALSE(QFile::exists(log));
        }
        if (c.filter) {
            EXPECT_EQ(filters_.last->asked, c.monitoring ? 3 : 0);
        }
    }
}

TEST_F(Trace, PacketsBeforeTheStartAndAfterTheStopAreDropped)
{
    auto trace = make(false);
    Feed(*trace, 1, 2);
    trace->monitoringStart();
    Feed(*trace, 3, 2);
    trace->monitoringStop();
    Feed(*trace, 5, 2);
    EXPECT_EQ(trace->continuousModel()->rowCount(), 2);
    EXPECT_EQ(trace->stackedModel()->keyCount(), 2);
    // The empty record a host feeds a new trace, and no record at all.
    trace->monitoringStart(false);
    TarvicPacket empty(nullptr);
    trace->addPacket(&empty);
    trace->addPacket(nullptr);
    trace->monitoringStop();
    EXPECT_EQ(trace->continuousModel()->rowCount(), 3);
}

namespace {

// Runs of `size` records as a card hands them over, `count` of them, keys repeating.
std::vector<PacketRun> Runs(int count, int size)
{
    std::vector<PacketRun> runs;
    for (int r = 0; r < count; ++r) {
        std::vector<TarvicPacket> records;
        for (int i = 0; i < size; ++i) {
            const int k = r * size + i;
            records.push_back(KeyedRecord(uint32_t(k % 40), uint32_t(k)));
        }
        runs.emplace_back(std::move(records));
    }
    return runs;
}

} // namespace

// A record that finds no memory does not end the program through the card's signal: the trace
// pauses, keeps what it has and says so once. (The filter's script stands for an allocation that
// fails while the third record is taken.)
TEST_F(Trace, ARecordThatFindsNoMemoryPausesTheTraceInsteadOfEndingTheProgram)
{
    for (bool inRuns : {false, true}) {
        SCOPED_TRACE(inRuns ? "in runs" : "record by record");
        auto trace = make(true);
        trace->setName("T");
        QSignalSpy lines(trace.get(), &iLedgero::LedgeroIF::logMessage);
        int asked = 0;
        filters_.last->script = [&](TarvicPacket*) {
            if (++asked == 3)
                throw std::bad_alloc();
            return true;
        };
        trace->monitoringStart();
        if (inRuns) {
            for (const PacketRun& run : Runs(2, 2))
                EXPECT_NO_THROW(trace->addPackets(run));
        } else {
            EXPECT_NO_THROW(Feed(*trace, 1, 4));
        }
        EXPECT_FALSE(trace->isMonitoring());
        EXPECT_EQ(trace->continuousModel()->rowCount(), 2);
        EXPECT_EQ(asked, 3) << "nothing more is taken";
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0][0].toString(), "T");
        EXPECT_EQ(lines[0][1].toString(), "Not enough memory for the records of 'T': it is paused, keeping the 2 rows it has");
        EXPECT_EQ(lines[0][2].toInt(), 3);
    }
}

// The analyser makes a trace for each one its configuration names, a thousand when the user made
// them: until a record comes, a trace holds no memory for records.
TEST_F(Trace, ATraceHoldsNoRecordMemoryBeforeItsFirstRecord)
{
    std::unique_ptr<Ledgero> trace = make(true);
    TarvicPacket empty(nullptr);
    trace->addPacket(&empty); // as the tree feeds a new trace
    trace->addPackets(Runs(1, 8).front());
    const FrameModelList::Memory memory = trace->continuousModel()->memory();
    EXPECT_EQ(memory.rowBytes, 0);
    EXPECT_EQ(memory.copyBytes, 0);
    EXPECT_EQ(memory.runBytes, 0);
}

// Every trace of a card takes the card's runs: traces that take a run whole, or for the most part,
// keep the run itself, which they all share, rather than copies of its records (a thousand traces
// held 3 GB of copies); a trace that takes a few records of a run copies them, so that it never
// holds far more than its rows. The rows read the same either way, and a run goes once no row of
// any trace points into it.
TEST_F(Trace, TracesKeepTheRunsTheyTakeForTheMostPartAndCopyTheRest)
{
    constexpr int kRunSize = 256;
    constexpr int kRunCount = 50; // 12,800 records: the rows wrap
    struct Case {
        const char* name;
        std::function<bool(TarvicPacket*)> accept; // null: no filter
        bool keepsRuns;
    };
    const Case cases[] = {
        {"no filter", nullptr, true},
        {"all but one record of each run", [](TarvicPacket* p) { return *p->key() != 7; }, true},
        {"every third record", [](TarvicPacket* p) { return p->key()[0] % 3 == 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Ledgero>> traces;
        for (int i = 0; i < 3; ++i) {
            traces.push_back(make(c.accept != nullptr));
            if (c.accept)
                filters_.last->script = c.accept;
            traces.back()->monitoringStart();
        }
        std::vector<TarvicPacket> expected;
        std::weak_ptr<const void> firstRun;
        for (const PacketRun& run : Runs(kRunCount, kRunSize)) {
            if (firstRun.expired() && expected.empty())
                firstRun = run.storage();
            for (auto& trace : traces)
                trace->addPackets(run);
            for (const TarvicPacket& record : run) {
                if (!c.accept || c.accept(const_cast<TarvicPacket*>(&record)))
                    expected.push_back(record);
            }
        }
        const int rows = std::min<int>(FrameModelList::kCapacity, int(expected.size()));
        for (auto& trace : traces) {
            trace->monitoringStop();
            FrameModelList& list = *trace->continuousModel();
            ASSERT_EQ(list.rowCount(), rows);
            for (int row : {0, 1, rows / 2, rows - 1}) {
                const TarvicPacket& want = expected[expected.size() - size_t(rows) + size_t(row)];
                EXPECT_EQ(std::memcmp(list.record(row), &want, sizeof want), 0) << "row " << row;
            }
            const FrameModelList::Memory memory = list.memory();
            EXPECT_GE(memory.rowBytes, qint64(rows) * qint64(sizeof(void*)));
            EXPECT_LE(memory.rowBytes, 2 * qint64(rows) * qint64(sizeof(void*)));
            if (c.keepsRuns) {
                EXPECT_EQ(memory.copyBytes, 0);
                // The runs the rows point into, and no more.
                EXPECT_LE(memory.runs, FrameModelList::kCapacity / (kRunSize - 1) + 2);
                EXPECT_EQ(list.record(rows - 1), traces.front()->continuousModel()->record(rows - 1))
                    << "the traces do not share the run";
            } else {
                EXPECT_EQ(memory.runs, 0);
                EXPECT_LE(memory.copyBytes, (qint64(rows) + 64) * qint64(sizeof(TarvicPacket)));
            }
        }
        for (auto& trace : traces)
            trace->stackedModel()->keyCount(); // the stacked tables store what waits, and let its runs go
        EXPECT_TRUE(firstRun.expired()) << "a run no row points into any more is still held";
    }
}

TEST_F(Trace, TheFilterAtItsLimitPausesTheTraceFromInsideAccept)
{
    auto trace = make(true);
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    host.show(); // the stacked table publishes its rows to a view that shows them
    const QString log = logTo(*trace, "limit.log");
    FakeFilter* filter = filters_.last;
    filter->limit = 700;
    // The trace is stopped before accept returns; nothing of that packet is kept.
    filter->script = [&](TarvicPacket*) {
        EXPECT_TRUE(trace->isMonitoring());
        return true;
    };
    trace->monitoringStart();
    Feed(*trace, 1, 1000);

    EXPECT_FALSE(trace->isMonitoring());
    EXPECT_EQ(filter->asked, 701); // later packets never reach the filter
    EXPECT_GE(filter->stops, 1);
    EXPECT_TRUE(Button(widget, "pushButton_Pause")->isChecked());
    // Stopped: the continuous table shows every kept row, not only the newest 500.
    EXPECT_EQ(trace->continuousModel()->rowCount(), 700);
    EXPECT_EQ(trace->stackedModel()->rowCount(), 700);
    EXPECT_EQ(Lines(log).size(), 701);

    // Resuming keeps the rows and starts a new run: the filter counts afresh, the log restarts.
    trace->pause(false);
    EXPECT_TRUE(trace->isMonitoring());
    EXPECT_FALSE(Button(widget, "pushButton_Pause")->isChecked());
    // The pause button's echo of the release starts the run once more, which changes nothing.
    EXPECT_GE(filter->starts, 2);
    EXPECT_TRUE(filter->started);
    Feed(*trace, 1001, 5);
    trace->monitoringStop();
    EXPECT_EQ(trace->continuousModel()->rowCount(), 705);
    EXPECT_EQ(trace->stackedModel()->rowCount(), 705);
    QStringList expected = {Header()};
    for (uint32_t k = 1001; k < 1006; ++k)
        expected << KeyedRecord(k).logLine().chopped(1);
    EXPECT_EQ(Lines(log), expected);
}

TEST_F(Trace, PauseButtonStopsAndResumes)
{
    auto trace = make(false);
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    QPushButton* pause = Button(widget, "pushButton_Pause");
    trace->monitoringStart();
    Feed(*trace, 1, 3);
    pause->click();
    EXPECT_FALSE(trace->isMonitoring());
    Feed(*trace, 4, 3);
    pause->click();
    EXPECT_TRUE(trace->isMonitoring());
    Feed(*trace, 7, 3);
    EXPECT_EQ(trace->stackedModel()->keyCount(), 6);
    // Stopping twice in a row changes nothing the second time.
    trace->monitoringStop();
    trace->monitoringStop();
    EXPECT_FALSE(trace->isMonitoring());
    EXPECT_EQ(trace->continuousModel()->rowCount(), 6);
}

TEST_F(Trace, ReleasingPauseWhileNothingIsMeasuredStartsARun)
{
    auto trace = make(false);
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    const QString log = logTo(*trace, "idle.log");
    QPushButton* pause = Button(widget, "pushButton_Pause");
    pause->click(); // paused while idle
    EXPECT_FALSE(trace->isMonitoring());
    pause->click();
    EXPECT_TRUE(trace->isMonitoring());
    EXPECT_TRUE(trace->logger().isRunning());
    trace->monitoringStop();
    EXPECT_EQ(Lines(log), QStringList({Header()}));
}

TEST_F(Trace, StartWithoutArgumentClears)
{
    auto trace = make(false);
    trace->monitoringStart();
    Feed(*trace, 1, 4);
    trace->monitoringStop();
    trace->monitoringStart(false);
    trace->monitoringStop();
    EXPECT_EQ(trace->continuousModel()->rowCount(), 4);
    ASSERT_TRUE(QMetaObject::invokeMethod(trace.get(), "monitoringStart"));
    trace->monitoringStop();
    EXPECT_EQ(trace->continuousModel()->rowCount(), 0);
    EXPECT_EQ(trace->stackedModel()->rowCount(), 0);
}

TEST_F(Trace, TheWidgetShowsTheSelectedTable)
{
    auto trace = make(false);
    QWidget host;
    QWidget other;
    auto* widget = static_cast<TraceWidget*>(trace->getWidget(&host));
    auto* view = widget->findChild<QTreeView*>("treeView_Trace");
    EXPECT_EQ(view->model(), trace->stackedModel());

    trace->selectModel(1);
    EXPECT_EQ(view->model(), trace->continuousModel());
    EXPECT_EQ(trace->getWidget(&other), widget);
    EXPECT_EQ(widget->parent(), &host);
    EXPECT_EQ(view->model(), trace->continuousModel());

    trace->selectModel(2);
    EXPECT_EQ(trace->selectedModel(), 2);
    EXPECT_EQ(view->model(), trace->continuousModel());
    trace->getWidget(nullptr);
    EXPECT_EQ(view->model(), trace->stackedModel());

    // The mode selector is how a user chooses.
    widget->findChild<QComboBox*>("comboBox_Mode")->setCurrentIndex(1);
    EXPECT_EQ(view->model(), trace->continuousModel());
}

TEST_F(Trace, SelectionBeforeTheWidgetIsShownWhenItIsMade)
{
    auto trace = make(false);
    trace->selectModel(1);
    QWidget host;
    auto* view = trace->getWidget(&host)->findChild<QTreeView*>("treeView_Trace");
    EXPECT_EQ(view->model(), trace->continuousModel());
}

TEST_F(Trace, WidgetControlsReachTheTrace)
{
    auto trace = make(true);
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    EXPECT_TRUE(Button(widget, "pushButton_Filter")->isEnabled());

    Button(widget, "pushButton_Hex_Dec")->click();
    EXPECT_EQ(trace->stackedModel()->base(), 10);
    EXPECT_EQ(trace->continuousModel()->base(), 10);
    widget->findChild<QSpinBox*>("spinBox_UpdateRate")->setValue(1200);
    EXPECT_EQ(trace->stackedModel()->interval(), 1200);
    EXPECT_EQ(trace->continuousModel()->interval(), 1200);

    trace->monitoringStart();
    Feed(*trace, 1, 3);
    Button(widget, "pushButton_Clear")->click();
    EXPECT_EQ(trace->stackedModel()->keyCount(), 0);
    EXPECT_EQ(trace->continuousModel()->rowCount(), 0);
    trace->monitoringStop();

    Button(widget, "pushButton_Filter")->click();
    EXPECT_EQ(filters_.last->dialogs, 1);
    EXPECT_EQ(filters_.last->dialogParent, widget);
}

TEST_F(Trace, WithoutAFilterTheButtonIsOffAndTheDialogNeverShows)
{
    auto trace = make(false);
    trace->showFilterDialog();
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    EXPECT_FALSE(Button(widget, "pushButton_Filter")->isEnabled());
    trace->showFilterDialog();
    EXPECT_EQ(filters_.made, 0);
}

TEST_F(Trace, FilterDialogBeforeTheWidgetHasNoParent)
{
    auto trace = make(true);
    trace->showFilterDialog();
    EXPECT_EQ(filters_.last->dialogs, 1);
    EXPECT_EQ(filters_.last->dialogParent, nullptr);
}

TEST_F(Trace, LogIsHexadecimalWhileTheViewShowsDecimal)
{
    auto trace = make(false);
    QWidget host;
    trace->getWidget(&host);
    const QString log = logTo(*trace, "hex.log");
    trace->setHex(false);
    trace->monitoringStart();
    // A frame whose payload words read differently in the two bases.
    TarvicPacket frame = tracetest::FlexRay(5, 1, 0, 3, 2, 1000, 9);
    trace->addPacket(&frame);
    trace->monitoringStop();
    const QString shown = trace->continuousModel()->index(0, 4).data().toString();
    EXPECT_EQ(shown, frame.dataText(10));
    EXPECT_NE(shown, frame.dataText(16));
    EXPECT_EQ(Lines(log), QStringList({Header(), frame.logLine().chopped(1)}));
    EXPECT_TRUE(frame.logLine().contains(frame.dataText(16)));
}

TEST_F(Trace, SetNameAlwaysAnnounces)
{
    auto trace = make(false);
    QSignalSpy names(trace.get(), &iLedgero::LedgeroIF::newName);
    trace->setName("Trace 1");
    trace->setName("Trace 1");
    EXPECT_EQ(names.size(), 2);
    EXPECT_EQ(names[1][0].toString(), "Trace 1");
    EXPECT_EQ(trace->getName(), "Trace 1");
    EXPECT_EQ(trace->getFactory(), LedgeroFactory::instance());
    EXPECT_EQ(LedgeroFactory::instance()->name(), "NuVel Ledgero");
    EXPECT_EQ(LedgeroFactory::instance()->version(), 0x01010002u);
}

const QStringList kViewElements = {"Timestamp", "Id",          "Channel",    "Length", "Data",
                                   "Flags",     "AlternatingRowColor", "updateRate", "hex",    "mode"};

// A trace saves the same elements whether its widget exists or not (the analyser makes the widget
// only when the trace's window first opens): without one, the settings a new trace has.
TEST_F(Trace, SavesItsElementsInOrder)
{
    for (bool withFilter : {true, false}) {
        for (bool withWidget : {false, true}) {
            SCOPED_TRACE(std::string(withFilter ? "filter" : "no filter") + (withWidget ? ", widget" : ", no widget"));
            auto trace = make(withFilter);
            QWidget host;
            if (withWidget)
                trace->getWidget(&host);
            QDomDocument document;
            QDomElement node = Element(document, "Trace");
            trace->save(node);
            const QStringList expected =
                kViewElements + (withFilter ? QStringList{"Filter", "Logger"} : QStringList{"Logger"});
            EXPECT_EQ(ChildTags(node), expected);
            EXPECT_EQ(node.firstChildElement("updateRate").attribute("value"), "500");
            EXPECT_EQ(node.firstChildElement("hex").attribute("value"), "1");
            EXPECT_EQ(node.firstChildElement("AlternatingRowColor").attribute("enabled"), "1");
            EXPECT_EQ(node.firstChildElement("mode").attribute("value"), "Stacked");
            EXPECT_EQ(node.firstChildElement("Timestamp").attribute("visible"), "1");
            EXPECT_TRUE(node.firstChildElement("Timestamp").hasAttribute("size"));
            EXPECT_EQ(node.firstChildElement("Logger").attribute("enabled"), "0");
            if (withFilter) {
                EXPECT_EQ(node.firstChildElement("Filter").attribute("rules"), "all");
            }
        }
    }
}

// Settings loaded into a trace without a widget are saved back as loaded, and a widget made later
// shows them and hands them to the tables.
TEST_F(Trace, SettingsLoadedBeforeTheWidgetAreSavedAndReachItLater)
{
    auto source = make(true);
    QWidget host;
    QWidget* widget = source->getWidget(&host);
    Button(widget, "pushButton_Hex_Dec")->click();
    widget->findChild<QSpinBox*>("spinBox_UpdateRate")->setValue(2000);
    widget->findChild<QComboBox*>("comboBox_Mode")->setCurrentIndex(1);
    QDomDocument document;
    QDomElement saved = Element(document, "Trace");
    source->save(saved);

    auto trace = make(true);
    trace->load(saved);
    QDomElement again = Element(document, "Again");
    trace->save(again);
    for (const char* tag : {"updateRate", "hex", "mode"}) {
        EXPECT_EQ(again.firstChildElement(tag).attribute("value"), saved.firstChildElement(tag).attribute("value"))
            << tag;
    }

    QWidget other;
    QWidget* late = trace->getWidget(&other);
    EXPECT_EQ(late->findChild<QSpinBox*>("spinBox_UpdateRate")->value(), 2000);
    EXPECT_EQ(late->findChild<QComboBox*>("comboBox_Mode")->currentText(), "Continuous");
    EXPECT_EQ(trace->stackedModel()->base(), 10);
    EXPECT_EQ(trace->continuousModel()->interval(), 2000);
    EXPECT_EQ(trace->selectedModel(), 1);
}

TEST_F(Trace, SavedSettingsLoadBackIntoAnotherTrace)
{
    auto trace = make(true);
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    Button(widget, "pushButton_Hex_Dec")->click();
    widget->findChild<QSpinBox*>("spinBox_UpdateRate")->setValue(2000);
    widget->findChild<QComboBox*>("comboBox_Mode")->setCurrentIndex(1);
    filters_.last->rules = "CAN only";
    QDomDocument document;
    QDomElement node = Element(document, "Trace");
    trace->save(node);

    auto copy = make(true);
    QWidget other;
    copy->getWidget(&other);
    copy->load(node);
    EXPECT_EQ(copy->stackedModel()->base(), 10);
    EXPECT_EQ(copy->continuousModel()->interval(), 2000);
    EXPECT_EQ(copy->selectedModel(), 1);
    EXPECT_EQ(filters_.last->rules, "CAN only");
    EXPECT_EQ(copy->loadedConfig().mode, "Continuous");
    EXPECT_EQ(copy->loadedConfig().updateRate, 2000);
}

TEST_F(Trace, AnEmptyNodeLoadsTheDefaults)
{
    auto trace = make(false);
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    Button(widget, "pushButton_Hex_Dec")->click();
    Button(widget, "pushButton_RowColor")->click();
    widget->findChild<QSpinBox*>("spinBox_UpdateRate")->setValue(3000);
    widget->findChild<QComboBox*>("comboBox_Mode")->setCurrentIndex(1);

    QDomDocument document;
    QDomElement node = Element(document, "Trace");
    trace->load(node);
    const ledgeroconfig& loaded = trace->loadedConfig();
    EXPECT_TRUE(loaded.hex);
    EXPECT_TRUE(loaded.alternatingRowColor);
    EXPECT_EQ(loaded.updateRate, 500);
    EXPECT_EQ(loaded.mode, "");
    for (const auto& column : loaded.columns)
        EXPECT_EQ(column, (ledgeroconfig::ColumnState{true, 0}));
    EXPECT_EQ(trace->stackedModel()->base(), 16);
    EXPECT_EQ(trace->continuousModel()->interval(), 500);
    EXPECT_TRUE(widget->findChild<QTreeView*>("treeView_Trace")->alternatingRowColors());
    // The empty mode matches no entry: the selection stays.
    EXPECT_EQ(widget->findChild<QComboBox*>("comboBox_Mode")->currentText(), "Continuous");
    EXPECT_EQ(trace->selectedModel(), 1);
}

TEST_F(Trace, ValuesThatAreNoNumbersReadAsZero)
{
    auto trace = make(false);
    QDomDocument document;
    QDomElement node = Element(document, "Trace",
                               "<hex value='yes'/><Data visible='no' size='wide'/><updateRate value='fast'/>"
                               "<AlternatingRowColor enabled='2'/><mode value='Continuous'/>");
    trace->load(node);
    const ledgeroconfig& loaded = trace->loadedConfig();
    EXPECT_FALSE(loaded.hex);
    EXPECT_FALSE(loaded.columns[4].visible);
    EXPECT_EQ(loaded.columns[4].size, 0);
    EXPECT_EQ(loaded.updateRate, 0);
    EXPECT_TRUE(loaded.alternatingRowColor);
    // Without a widget the settings stay in the trace.
    EXPECT_EQ(trace->stackedModel()->base(), 16);
}

TEST_F(Trace, EveryLoggerAndFilterElementIsAppliedInDocumentOrder)
{
    auto trace = make(true);
    QDomDocument document;
    QDomElement node = Element(document, "Trace",
                               "<Logger path='/first.log' enabled='1'/><Filter rules='one'/>"
                               "<Logger path='/second.log' enabled='0'/><Filter rules='two'/><filter rules='no'/>");
    QSignalSpy enabled(&trace->logger(), &Logger::loggingEnabled);
    trace->load(node);
    EXPECT_EQ(trace->logger().getPath(), "/second.log");
    EXPECT_FALSE(trace->logger().isEnabled());
    ASSERT_EQ(enabled.size(), 2);
    EXPECT_TRUE(enabled[0][0].toBool());
    EXPECT_FALSE(enabled[1][0].toBool());
    EXPECT_EQ(filters_.last->loads, QStringList({"one", "two"}));
}

// A log file that stops being written (the disk full) is told once, as a warning for the
// analyser's log view, with the file and the reason.
TEST_F(Trace, ALogFileThatStopsBeingWrittenIsToldOnceAsAWarning)
{
    auto trace = make(false);
    trace->setName("Trace 4");
    const QString log = logTo(*trace, "full.log");
    QSignalSpy told(trace.get(), &iLedgero::LedgeroIF::logMessage);
    {
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        tracetest::WarningCount quiet;
        trace->monitoringStart();
        Feed(*trace, 0, 40000);
        ASSERT_TRUE(told.size() == 1 || told.wait(tvtest::guardMs(std::chrono::seconds(30))));
        Feed(*trace, 0, 40000);
        trace->monitoringStop();
    }
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0][0].toString(), "Trace 4");
    EXPECT_TRUE(told[0][1].toString().contains(log)) << told[0][1].toString().toStdString();
    EXPECT_EQ(told[0][1].toString(), trace->logger().errorString());
    EXPECT_EQ(told[0][2].toInt(), 2);

    // A run that writes again tells nothing.
    trace->monitoringStart();
    Feed(*trace, 0, 10);
    trace->monitoringStop();
    EXPECT_EQ(told.size(), 1);
}

// Without the filter plug-in, a trace keeps the filter's rules it read and writes them back in
// their place, so they are there again once the plug-in is.
TEST_F(Trace, WithoutAFilterTheFiltersSectionIsKeptAsRead)
{
    auto trace = make(false);
    QWidget host;
    trace->getWidget(&host);
    QDomDocument document;
    const QString filter = "<Filter rules=\"CAN only\"><Channel id=\"2\"/></Filter>";
    QDomElement node = Element(document, "Trace", filter + "<Logger path='' enabled='0'/>");
    trace->load(node);

    QDomDocument saved;
    QDomElement again = Element(saved, "Trace");
    trace->save(again);
    EXPECT_EQ(ChildTags(again), kViewElements + QStringList({"Filter", "Logger"}));
    QString text;
    QTextStream stream(&text);
    again.firstChildElement("Filter").save(stream, -1);
    EXPECT_EQ(text, filter);
}

TEST_F(Trace, LogSettingsLoadedBeforeTheWidgetShowOnItsButton)
{
    auto trace = make(false);
    logTo(*trace, "early.log");
    QWidget host;
    QWidget* widget = trace->getWidget(&host);
    const QImage ok = QIcon(":/icon_state/OK.png").pixmap(16, 16).toImage();
    EXPECT_EQ(Button(widget, "pushButton_Logging")->icon().pixmap(16, 16).toImage(), ok);
}

TEST_F(Trace, TheAnalysersConnectionsAndCasts)
{
    auto trace = make(false);
    Source hardware;
    ASSERT_TRUE(QObject::connect(&hardware, SIGNAL(newPacket(TarvicPacket*)), trace.get(),
                                 SLOT(addPacket(TarvicPacket*))));
    QObject* object = trace.get();
    auto* sink = static_cast<iData::DataSinkIF*>(object->qt_metacast("iData::DataSinkIF"));
    auto* monitoring = static_cast<iData::MonitoringIF*>(object->qt_metacast("iData::MonitoringIF"));
    ASSERT_EQ(sink, static_cast<iData::DataSinkIF*>(trace.get()));
    ASSERT_EQ(monitoring, static_cast<iData::MonitoringIF*>(trace.get()));
    EXPECT_EQ(qobject_cast<iLedgero::LedgeroIF*>(object), trace.get());

    monitoring->monitoringPreStart();
    monitoring->monitoringStart(true);
    TarvicPacket record = KeyedRecord(7);
    emit hardware.newPacket(&record);
    sink->addPacket(&record);
    monitoring->monitoringStop();
    monitoring->monitoringPostStop();
    EXPECT_EQ(trace->continuousModel()->rowCount(), 2);
    EXPECT_EQ(trace->stackedModel()->keyCount(), 1);
}

// Where the rows of a table filled in runs first differ from those filled record by record.
std::string FirstDifference(const std::vector<QByteArray>& inRuns, const std::vector<QByteArray>& byRecord)
{
    for (size_t row = 0; row < std::min(inRuns.size(), byRecord.size()); ++row) {
        if (inRuns[row] != byRecord[row]) {
            const auto shown = [](const QByteArray& bytes) {
                const auto* record = reinterpret_cast<const TarvicPacket*>(bytes.constData());
                return (record->timestampText() + " " + record->idCycleText()).toStdString();
            };
            return "row " + std::to_string(row) + " shows " + shown(inRuns[row]) + " where one by one it shows "
                + shown(byRecord[row]);
        }
    }
    if (inRuns.size() != byRecord.size())
        return std::to_string(inRuns.size()) + " rows where one by one there are " + std::to_string(byRecord.size());
    return "";
}

// The card plug-in hands a trace its records a run at a time: a run stores and logs exactly what
// its records one by one store and log, whatever the filter lets through, wherever its limit
// pauses the trace inside a run (on a record it rejects, or on one it still accepts), and across
// the end of the continuous table's ring.
TEST_F(Trace, ARunStoresAndLogsWhatItsRecordsOneByOneStoreAndLog)
{
    struct Case {
        const char* name;
        std::function<bool(TarvicPacket*)> accept; // null: no filter
        int limit;
        bool pausesAccepting;
        int records;
        int kept; // rows of the continuous table
    };
    constexpr int kRun = 64;
    constexpr int kRingRecords = FrameModelList::kCapacity + 100;
    static_assert(FrameModelList::kCapacity % kRun != 0, "a run crosses the ring's end");
    const auto all = [](TarvicPacket*) { return true; };
    const Case cases[] = {
        {"no filter", nullptr, -1, false, 200, 200},
        {"the filter rejects two records of three", [n = 0](TarvicPacket*) mutable { return n++ % 3 == 0; }, -1,
         false, 200, 67},
        // Limits inside the third run.
        {"the filter's limit pauses the trace on a record it rejects", all, 150, false, 200, 150},
        {"the filter's limit pauses the trace on a record it accepts", all, 150, true, 200, 150},
        {"a run crosses the end of the continuous table's ring", nullptr, -1, false, kRingRecords,
         FrameModelList::kCapacity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logName = [&](bool inRuns) {
            return QString("case %1 %2.log").arg(&c - cases).arg(inRuns ? "in runs" : "by record");
        };
        std::vector<TarvicPacket> records;
        for (int k = 0; k < c.records; ++k)
            records.push_back(KeyedRecord(uint32_t(k % 40), uint32_t(k / 40))); // keys repeat within a run
        const auto feed = [&](bool inRuns) {
            auto trace = make(c.accept != nullptr);
            QWidget host;
            trace->getWidget(&host);
            host.show(); // the stacked table publishes its rows to a view that shows them
            const QString log = logTo(*trace, logName(inRuns));
            if (c.accept) {
                filters_.last->script = c.accept;
                filters_.last->limit = c.limit;
                filters_.last->pausesAccepting = c.pausesAccepting;
            }
            trace->monitoringStart();
            if (inRuns) {
                for (int first = 0; first < c.records; first += kRun) {
                    const auto from = records.begin() + first;
                    trace->addPackets(PacketRun(std::vector<TarvicPacket>(from, from + std::min(kRun, c.records - first))));
                }
            } else {
                for (TarvicPacket record : records)
                    trace->addPacket(&record);
            }
            const bool stoppedByFilter = !trace->isMonitoring();
            trace->monitoringStop();
            // Each row as the record it shows.
            const auto rows = [](const FrameModelBase& model) {
                std::vector<QByteArray> shown;
                for (int row = 0; row < model.rowCount(); ++row)
                    shown.emplace_back(reinterpret_cast<const char*>(model.record(row)), int(sizeof(TarvicPacket)));
                return shown;
            };
            // What the filter was asked: a trace its limit paused asks it nothing more.
            const int asked = c.accept ? filters_.last->asked : -1;
            return std::make_tuple(rows(*trace->continuousModel()), rows(*trace->stackedModel()),
                                   tracetest::Contents(log), stoppedByFilter, asked);
        };
        const auto [recordContinuous, recordStacked, recordLog, recordStopped, recordAsked] = feed(false);
        const auto [runContinuous, runStacked, runLog, runStopped, runAsked] = feed(true);
        EXPECT_EQ(int(recordContinuous.size()), c.kept);
        EXPECT_EQ(FirstDifference(runContinuous, recordContinuous), "") << "the continuous table";
        EXPECT_EQ(FirstDifference(runStacked, recordStacked), "") << "the stacked table";
        EXPECT_EQ(runLog, recordLog);
        EXPECT_GT(Lines(dir_.filePath(logName(true))).size(), 1);
        EXPECT_EQ(runStopped, recordStopped);
        EXPECT_EQ(runStopped, c.limit > 0);
        EXPECT_EQ(runAsked, recordAsked);
    }
}

// A trace whose dock lies behind another's tab refreshes nothing either: Qt keeps such a dock
// visible, beyond the window. Its tab in front, it publishes at once, and the other holds back.
TEST_F(Trace, ATraceWhoseDockIsBehindAnotherTabRefreshesOnlyOnceItsTabComesInFront)
{
    QMainWindow window;
    window.resize(800, 600);
    std::unique_ptr<Ledgero> traces[2] = {make(false), make(false)};
    QDockWidget* docks[2];
    for (int i = 0; i < 2; ++i) {
        docks[i] = new QDockWidget(QString("Trace %1").arg(i + 1), &window);
        docks[i]->setObjectName(docks[i]->windowTitle());
        docks[i]->setWidget(traces[i]->getWidget(&window));
        window.addDockWidget(Qt::RightDockWidgetArea, docks[i]);
        traces[i]->setUpdateRate(100);
    }
    window.tabifyDockWidget(docks[0], docks[1]);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    docks[0]->raise();
    const auto settled = [&](int front) {
        return QTest::qWaitFor([&] {
            return traces[front]->stackedModel()->isViewShown() && !traces[1 - front]->stackedModel()->isViewShown();
        }, tvtest::guardMs(std::chrono::seconds(30)));
    };
    ASSERT_TRUE(settled(0)) << "the trace behind the tab counts as shown";

    QSignalSpy front(traces[0]->stackedModel(), &QAbstractItemModel::layoutChanged);
    QSignalSpy behind(traces[1]->stackedModel(), &QAbstractItemModel::layoutChanged);
    for (auto& trace : traces) {
        trace->monitoringStart();
        Feed(*trace, 1, 5);
        for (int i = 0; i < 3; ++i) // as the refresh timer's ticks call it
            trace->stackedModel()->update();
    }
    EXPECT_GT(front.size(), 0);
    EXPECT_EQ(behind.size(), 0) << "the table behind the tab refreshed";
    EXPECT_EQ(traces[1]->stackedModel()->rowCount(), 0);

    docks[1]->raise();
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(behind.size(), 1) << "the table whose tab came in front did not publish once";
    EXPECT_EQ(traces[1]->stackedModel()->rowCount(), 5);
    const qsizetype frontBefore = front.size();
    traces[0]->stackedModel()->update();
    EXPECT_EQ(front.size(), frontBefore) << "the table now behind the tab refreshed";
    for (auto& trace : traces)
        trace->monitoringStop();
}

// A trace whose window is closed refreshes nothing while it measures; shown, it publishes at once.
TEST_F(Trace, ATraceWhoseWidgetIsHiddenRefreshesOnlyOnceItShows)
{
    auto trace = make(false);
    QWidget host;
    trace->getWidget(&host);
    trace->setUpdateRate(100);
    QSignalSpy stacked(trace->stackedModel(), &QAbstractItemModel::layoutChanged);
    QSignalSpy continuous(trace->continuousModel(), &QAbstractItemModel::layoutChanged);
    trace->monitoringStart();
    Feed(*trace, 1, 5);
    const auto ticks = [&] { // as the refresh timer's ticks call them
        for (int i = 0; i < 3; ++i) {
            trace->stackedModel()->update();
            trace->continuousModel()->update();
        }
    };
    ticks();
    EXPECT_EQ(stacked.size(), 0);
    EXPECT_EQ(continuous.size(), 0);
    EXPECT_EQ(trace->stackedModel()->rowCount(), 0) << "new keys were published to no view";

    host.show();
    EXPECT_EQ(stacked.size(), 1);
    EXPECT_EQ(continuous.size(), 1);
    EXPECT_EQ(trace->stackedModel()->rowCount(), 5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return stacked.size() >= 2; }, tvtest::guardMs(std::chrono::seconds(30))))
        << "a shown table does not refresh on its timer";
    host.hide();
    const qsizetype hiddenAt = stacked.size();
    ticks();
    EXPECT_EQ(stacked.size(), hiddenAt);
    trace->monitoringStop();
    EXPECT_EQ(stacked.size(), hiddenAt) << "the stop refreshed a hidden table";
    host.show();
    EXPECT_EQ(stacked.size(), hiddenAt + 1);
    EXPECT_FALSE(trace->continuousModel()->isLimited());
}

TEST_F(Trace, MetaObjects)
{
    const auto methods = [](const QMetaObject& meta, QMetaMethod::MethodType type) {
        QStringList list;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            if (meta.method(i).methodType() == type)
                list << meta.method(i).methodSignature();
        }
        return list;
    };
    const QMetaObject& face = iLedgero::LedgeroIF::staticMetaObject;
    EXPECT_STREQ(face.className(), "iLedgero::LedgeroIF");
    EXPECT_EQ(methods(face, QMetaMethod::Signal), QStringList({"newName(QString)", "logMessage(QString,QString,int)"}));
    EXPECT_EQ(methods(face, QMetaMethod::Slot),
              QStringList({"addPacket(TarvicPacket*)", "monitoringPreStart()", "monitoringStart(bool)",
                           "monitoringStart()", "monitoringStop()", "monitoringPostStop()"}));
    const QMetaObject& trace = Ledgero::staticMetaObject;
    EXPECT_STREQ(trace.className(), "Ledgero");
    EXPECT_TRUE(methods(trace, QMetaMethod::Signal).isEmpty());
    const QStringList own = methods(trace, QMetaMethod::Slot);
    // The run a host hands over where a trace declares it takes one.
    for (const char* slot : {iLedgero::kAddPacketsSlot, "pause(bool)", "setHex(bool)", "selectModel(int)",
                             "showFilterDialog()", "clear()", "setUpdateRate(int)"})
        EXPECT_TRUE(own.contains(slot)) << slot;
}

TEST_F(Trace, TheFilterGoesWithItsTrace)
{
    auto trace = make(true);
    QPointer<FakeFilter> filter = filters_.last;
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->parent(), trace.get());
    trace.reset();
    EXPECT_TRUE(filter.isNull());
}

} // namespace

#include "trace_object_test.moc"
