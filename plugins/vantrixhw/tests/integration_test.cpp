/*
 * Runs a hardware plug-in through the life the analyser gives it and checks what comes out: log
 * lines, received packets and the state of the configuration widgets. A test initialises the
 * factory, takes the card's identifier from its list, claims the hardware object for it and gives
 * the object back at the end. Measuring is a fixed sequence of pre-start, start, stop and
 * post-stop, and a configuration is loaded before it. The fixture collects messages of the
 * factory, and of hardware objects a test follows, in one shared list, which tests clear so that a
 * later exact comparison covers only the steps since then.
 */
#include "addonry/tests/PluginFolderTest.h"
#include "addonry/tests/QtTestApplication.h"
#include "cardapi/tests/PciTestSupport.h"
#include "interfaces/VantrixHardwareIF.h"
#include "packet/TarvicPacket.h"
#include "plugins/vantrixhw/tests/SimulatedCardEnvironment.h"
#include "sim/card/RecordEncoder.h"
#include "testsupport/TestTime.h"

#include <QComboBox>
#include <QDomDocument>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>

// The built plug-in as the analyser meets it, loaded through the plug-in manager with the real
// wrapper, calculator and widget set, on a simulated PMC II card hosted in this process.
namespace {

constexpr uint32_t kCardSlot = 0;
// How long a test waits for what the reader thread and the GUI thread's event loop do.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

// Both environments register during static initialisation, and googletest owns them, so these
// pointers must not be deleted. Environments are set up in registration order and torn down in
// reverse: the card is there before the Qt application and goes after it. The serial number given
// here is the one the tests expect at the end of the card's identifier.
const auto* const card = ::testing::AddGlobalTestEnvironment(
    new SimulatedCardEnvironment("vantrixhw_integration", R"({"cards":[{"family":"pci","type":9,"serial":"880001"}]})"));
const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// One log message as emitted. The defaulted comparison lets whole lists be compared, so an
// unexpected extra message fails a test just as a missing one does.
struct Line {
    QString source;
    QString message;
    // In the expectations below, 1 goes with loading, starting and stopping, 2 with a problem the
    // hardware carries on from, and 3 with a step that failed.
    int type;
    bool operator==(const Line&) const = default;
};

// Found by googletest through argument-dependent lookup, so it must stay in the same namespace as
// Line. Without it a failed comparison would print raw bytes instead of the texts.
void PrintTo(const Line& line, std::ostream* out)
{
    *out << "{\"" << line.source.toStdString() << "\", \"" << line.message.toStdString() << "\", " << line.type << "}";
}

// A trace as the analyser connects it: by the signature texts.
class Trace : public QObject {
    Q_OBJECT
public slots:
    // The text is taken at delivery and the pointer is not kept, so the later comparison does not
    // depend on how long the packet lives. The parameter type must stay spelled as in the SLOT()
    // text of the connection, which Qt matches by string.
    void addPacket(TarvicPacket* packet) { ids.append(packet->idCycleText()); }

public:
    QStringList ids;
};

class Integration : public PluginFolderTest {
protected:
    Integration() : PluginFolderTest(TV_PLUGIN_FOLDER) {}

    // The connection is made before any test calls init(), because the messages about loaded
    // plug-ins are emitted during that call and would otherwise be lost.
    void SetUp() override
    {
        PluginFolderTest::SetUp();
        factory = firstFactory<iVantrixHardware::VantrixHardwareFactoryIF>("VantrixHardware", 0x01010000);
        ASSERT_NE(factory, nullptr);
        QObject::connect(factory, &iVantrixHardware::VantrixHardwareFactoryIF::logMessage, &receiver,
                         [this](QString source, QString message, int type) {
                             lines.append({source, message, type});
                         });
    }

    // Adds a hardware object's messages to the same list as the factory's. Only messages emitted
    // after this call are recorded, and following an object twice would record its messages twice.
    void Follow(iVantrixHardware::VantrixHardwareIF* hardware)
    {
        QObject::connect(hardware, &iVantrixHardware::VantrixHardwareIF::logMessage, &receiver,
                         [this](QString source, QString message, int type) {
                             lines.append({source, message, type});
                         });
    }

    iVantrixHardware::VantrixHardwareFactoryIF* factory = nullptr;
    // Declared before receiver on purpose: members are destroyed in reverse order, so the
    // connections that append here end before the list itself goes.
    QList<Line> lines;
    QObject receiver; // the factory outlives the test: its connection ends with this object
};

TEST_F(Integration, BindsListsMeasuresAndDeliversTheCardsPackets)
{
    ASSERT_TRUE(factory->init());
    EXPECT_EQ(lines, QList<Line>({{"Tarvic Plugin", "loaded Plugin: NuvelGuiExtensions (1.5.0.0)", 1},
                                  {"Tarvic Plugin", "loaded 'Tarvic Mantlet (1.5.0.0)'", 1},
                                  {"Tarvic Plugin", "loaded 'Cadenzo (1.4.0.0)'", 1}}));
    lines.clear();

    // The list has to be read before the card is claimed: it holds only cards still free, so it is
    // empty after getHardware() and has one entry again after releaseHardware().
    const QList<HardwareListEntry> entries = factory->getHardwareList();
    ASSERT_EQ(entries.size(), 1);
    const HardwareListEntry entry = entries.first();
    EXPECT_TRUE(entry.identifier.endsWith(" 880001")) << entry.identifier.toStdString();
    EXPECT_EQ(entry.factory, factory);

    iVantrixHardware::VantrixHardwareIF* hardware = factory->getHardware(entry.identifier);
    ASSERT_NE(hardware, nullptr);
    Follow(hardware);
    EXPECT_TRUE(factory->getHardwareList().isEmpty());
    EXPECT_EQ(hardware->getName(), entry.identifier);
    EXPECT_EQ(hardware->getStatusIcon().toImage(), QPixmap(":/icon_state/OK.png").toImage());
    EXPECT_EQ(hardware->getInfo(), entry.info);

    Trace trace;
    ASSERT_TRUE(QObject::connect(hardware, SIGNAL(newPacket(TarvicPacket*)), &trace, SLOT(addPacket(TarvicPacket*))));
    // The slots are looked up by name at run time, so a renamed slot still compiles and shows up
    // only as missing packets and log lines. Calling monitoringStart without an argument works
    // only while its parameter has a default.
    QMetaObject::invokeMethod(hardware, "monitoringPreStart");
    QMetaObject::invokeMethod(hardware, "monitoringStart");

    // Records as the card's DMA delivers them reach the trace, in order.
    sim::RecordEncoder encoder(sim::RecordLayout::PciV2);
    // Each record is put into the ring before the next one is encoded, because encode() returns a
    // span that does not own its words. The timestamps rise with the identifiers: 257000, 514000
    // and 771000 microseconds.
    for (uint32_t id : {0x101u, 0x202u, 0x303u}) {
        sim::CanFrameRecord frame;
        frame.idWord = id;
        frame.timestampUs = 1000 * id;
        const std::span<const uint32_t> words = encoder.encode(frame);
        tvtest::PutIntoRing(kCardSlot, words);
    }
    // The wait runs the event loop and ends as soon as the third packet is in. As an EXPECT it
    // lets the measurement be stopped and the hardware released even when packets are missing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return trace.ids.size() >= 3; }, kWaitMs));
    QMetaObject::invokeMethod(hardware, "monitoringStop");
    QMetaObject::invokeMethod(hardware, "monitoringPostStop");

    // Identifiers appear in decimal: 0x101 is 257, 0x202 is 514 and 0x303 is 771.
    EXPECT_EQ(trace.ids, QStringList({"257.-", "514.-", "771.-"}));
    EXPECT_EQ(lines,
              QList<Line>({{entry.identifier, "monitoring Start", 1}, {entry.identifier, "monitoring Stop", 1}}));

    factory->releaseHardware(hardware);
    EXPECT_EQ(factory->getHardwareList().size(), 1);
}

TEST_F(Integration, ASecondObjectCannotOpenTheCardWhileTheFirstMeasures)
{
    ASSERT_TRUE(factory->init());
    const HardwareListEntry entry = factory->getHardwareList().value(0);
    iVantrixHardware::VantrixHardwareIF* first = factory->getHardware(entry.identifier);
    // A second object for the same card, as setHardware can make one.
    iVantrixHardware::VantrixHardwareIF* second = factory->getHardware("Tarvic 123400");
    ASSERT_EQ(second->setHardware(entry.identifier), 0);
    lines.clear();
    // Only the second object is followed, so the start and stop messages of the first do not
    // disturb the count of exactly one line below.
    Follow(second);

    first->monitoringPreStart();
    first->monitoringStart(true);
    // Must come after the first object has started, since it is the running measurement that keeps
    // the card from being opened again. The failure is reported at pre-start, so the second object
    // is never started, only wound down with post-stop.
    second->monitoringPreStart();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().source, entry.identifier);
    // Only the beginning of the message is fixed here; the hexadecimal value after it is left
    // open.
    EXPECT_TRUE(lines.first().message.startsWith("could not open Hardware 0x")) << lines.first().message.toStdString();
    EXPECT_EQ(lines.first().type, 3);
    second->monitoringPostStop();
    first->monitoringStop();
    first->monitoringPostStop();

    factory->releaseHardware(second);
    factory->releaseHardware(first);
}

// The hardware element of a configuration whose FlexRay-1 runs in asynchronous/synchronous mode
// from that CHI file.
QDomDocument ChiConfiguration(const QString& chiPath)
{
    QDomDocument document;
    QDomElement root = document.createElement("Hardware");
    document.appendChild(root);
    QDomElement channels = document.createElement("HardwareChannelConfiguration");
    root.appendChild(channels);
    QDomElement controller = document.createElement("CommunicationController");
    // The pair type is spelled out on the first element only, because the element type of the list
    // is deduced from it and the remaining bare braces convert to it. Index 0 is the controller
    // shown as FR-1, and mode 3 appears as entry 1 of the mode box once loaded.
    for (const auto& [name, value] : {std::pair<QString, QString>{"bustype", "0"},
                                      {"index", "0"},
                                      {"enabled", "1"},
                                      {"termination", "0"},
                                      {"chi", chiPath},
                                      {"baudrate", "3"},
                                      {"mode", "3"},
                                      {"coldstart", "0"},
                                      {"wakeup", "0"}})
        controller.setAttribute(name, value);
    channels.appendChild(controller);
    // QDom objects are handles to shared data, so the returned document holds the elements
    // appended above.
    return document;
}

// A null tab widget gives an empty list, so a page that was not found fails the comparison instead
// of crashing here.
QStringList Titles(QTabWidget* tabs)
{
    QStringList titles;
    for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
        titles.append(tabs->tabText(i));
    return titles;
}

// The card's hardware object with its configuration widget in a dock of the analyser's, the dock
// deleted before the hardware object goes back, as the analyser does.
class ConfigWidget : public Integration {
protected:
    void SetUp() override
    {
        Integration::SetUp();
        ASSERT_TRUE(factory->init());
        entry = factory->getHardwareList().value(0);
        hardware = factory->getHardware(entry.identifier);
        ASSERT_NE(hardware, nullptr);
        widget = hardware->getConfigWidget(dock.get());
        ASSERT_NE(widget, nullptr);
    }
    // Runs even when SetUp() stopped at a failed assertion, hence the null check for a card that
    // was never claimed. After the reset, widget must not be used any more.
    void TearDown() override
    {
        dock.reset();
        if (hardware != nullptr)
            factory->releaseHardware(hardware);
        Integration::TearDown();
    }

    HardwareListEntry entry;
    iVantrixHardware::VantrixHardwareIF* hardware = nullptr;
    // A QWidget needs a running Qt application. Creating it with the fixture is early enough,
    // because googletest constructs fixtures after the global environments have been set up.
    std::unique_ptr<QWidget> dock = std::make_unique<QWidget>();
    QWidget* widget = nullptr;
};

TEST_F(ConfigWidget, TheCardsControllersHavePagesAndRunFromAChiFileTheCardAccepts)
{
    EXPECT_EQ(Titles(widget->findChild<QTabWidget*>("flexRayTabs")), QStringList({"FR-1", "FR-2"}));
    EXPECT_EQ(Titles(widget->findChild<QTabWidget*>("canTabs")), QStringList({"CAN-1", "CAN-2", "CAN-3", "CAN-4"}));
    // The calculator's own widget sits on each CAN page.
    EXPECT_NE(widget->findChild<QTabWidget*>("canTabs")->widget(0)->findChild<QWidget*>("CadenzoWidgetClass"), nullptr);

    QDomDocument configuration = ChiConfiguration(TV_SIMULATED_CLUSTER_CHI);
    QDomNode root = configuration.documentElement();
    // Cleared before loading, so the exact comparison at the end also proves that loading an
    // accepted file reports nothing.
    lines.clear();
    Follow(hardware);
    hardware->load(root);
    QWidget* page = widget->findChild<QTabWidget*>("flexRayTabs")->widget(0);
    EXPECT_EQ(page->findChild<QLineEdit*>("lineEdit_CHI")->text(), TV_SIMULATED_CLUSTER_CHI);
    EXPECT_EQ(page->findChild<QComboBox*>("comboBox_Mode")->currentIndex(), 1);

    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_EQ(lines,
              QList<Line>({{entry.identifier, "monitoring Start", 1}, {entry.identifier, "monitoring Stop", 1}}));
}

// The CAN page in a dock of the width the demo configuration gives it: the calculator's labels,
// and the headers and values of its register table, whole in the application's font.
TEST_F(ConfigWidget, TheCanPageShowsTheCalculatorWhole)
{
    // Constructing the layout with the dock installs it there and gives the dock ownership, so it
    // is deleted together with the dock in TearDown().
    auto* layout = new QVBoxLayout(dock.get());
    layout->addWidget(widget);
    dock->resize(590, 420);
    dock->show();
    // Sizes are meaningful only after the window has been shown and laid out, so the measurements
    // below have to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dock.get(), kWaitMs));
    auto* tabs = widget->findChild<QTabWidget*>("tabs");
    ASSERT_NE(tabs, nullptr);
    // A widget on a tab that is not current is hidden, and its geometry may be stale. The CAN tabs
    // are therefore brought to the front, and the visibility check below confirms it before
    // anything is measured.
    tabs->setCurrentWidget(widget->findChild<QTabWidget*>("canTabs"));
    QWidget* calculator =
        widget->findChild<QTabWidget*>("canTabs")->widget(0)->findChild<QWidget*>("CadenzoWidgetClass");
    ASSERT_NE(calculator, nullptr);
    ASSERT_TRUE(calculator->isVisible());
    for (QLabel* label : calculator->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
    auto* table = calculator->findChild<QTreeView*>("treeView_RegisterList");
    ASSERT_NE(table, nullptr);
    QHeaderView* header = table->header();
    for (int column = 0; column < header->count(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
        for (int row = 0; row < table->model()->rowCount(); ++row)
            EXPECT_GE(header->sectionSize(column),
                      table->fontMetrics().horizontalAdvance(table->model()->index(row, column).data().toString()));
    }
    // The checks above set a lower bound for the columns and this one an upper bound: together the
    // sections must hold their texts and still fit the view without horizontal scrolling.
    EXPECT_LE(header->length(), table->viewport()->width());
}

// Elements of the sections the transmit list and the trigger object read.
void AddElement(QDomNode parent, const QString& tag, const QList<std::pair<QString, QString>>& attributes,
                const QString& text = {})
{
    QDomDocument document = parent.ownerDocument();
    QDomElement element = document.createElement(tag);
    for (const auto& [name, value] : attributes)
        element.setAttribute(name, value);
    if (!text.isEmpty())
        element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

TEST_F(ConfigWidget, ShowsTheCardsTransmitBuffersAndTriggerLines)
{
    // FlexRay-1 from the cluster's CHI file (60 static slots of 8 words), a FlexRay buffer in slot
    // 5, a CAN buffer, and trigger line 1 of the PMC card raised on an error the controller detects,
    // its line element written without the word that names the line to the card.
    QDomDocument configuration = ChiConfiguration(TV_SIMULATED_CLUSTER_CHI);
    QDomElement root = configuration.documentElement();
    QDomElement buffers = configuration.createElement("BufferConfiguration");
    root.appendChild(buffers);
    // No Length is given here, unlike for the CAN buffer below, so the 8 words expected later do
    // not come from this element. CC counts from 0 while the list shows it from 1: 0 becomes CC1
    // and 1 becomes CC2.
    AddElement(buffers, "Buffer", {{"Bus", "FlexRay"}, {"CC", "0"}, {"Id", "5"}, {"Channel", "1"}});
    AddElement(buffers, "Buffer", {{"Bus", "CAN"}, {"CC", "1"}, {"Id", "291"}, {"Length", "2"}});
    QDomElement trigger = configuration.createElement("Trigger");
    root.appendChild(trigger);
    QDomElement line = configuration.createElement("Line");
    line.setAttribute("index", "1");
    trigger.appendChild(line);
    for (const auto& [tag, value] : {std::pair<QString, QString>{"Condition", "10000"}, {"onEdge", "1"}})
        AddElement(line, tag, {}, value);
    // Another handle to the same element, not a copy, so it includes the buffers and the trigger
    // added above.
    QDomNode node = root;
    lines.clear();
    Follow(hardware);
    hardware->load(node);
    // Kept for two comparisons: directly after loading, and after the measurement, where it must
    // still be the only message besides start and stop.
    const Line lineTaken{entry.identifier, "Trigger Line 1 has no TriggerLineToConfigure: line 1 is set", 2};
    EXPECT_EQ(lines, QList<Line>({lineTaken}));

    auto* tabs = widget->findChild<QTabWidget*>("tabs");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 5);
    auto* view = qobject_cast<QTableView*>(tabs->widget(3));
    ASSERT_NE(view, nullptr);
    // The cast proves only that this is some table view. The class name from the meta-object
    // identifies the actual widget without needing its header.
    EXPECT_STREQ(view->metaObject()->className(), "WidgetConfigurationTransmit");
    const QAbstractItemModel* buffersShown = view->model();
    ASSERT_NE(buffersShown, nullptr);
    ASSERT_EQ(buffersShown->rowCount(), 3); // the two buffers and the add row
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return buffersShown->data(buffersShown->index(row, column), role);
    };
    EXPECT_EQ(QStringList({cell(0, 1).toString(), cell(0, 2).toString(), cell(0, 4).toString()}),
              QStringList({"FR", "CC1", "5"}));
    // The controller's static segment reached the list: slot 5 is static, 8 words long.
    constexpr int kStaticSegmentRole = 0x10005;
    constexpr int kLengthRole = 0x10003;
    EXPECT_TRUE(cell(0, 0, kStaticSegmentRole).toBool());
    EXPECT_EQ(cell(0, 5, kLengthRole).toInt(), 8);
    EXPECT_EQ(QStringList({cell(1, 1).toString(), cell(1, 2).toString(), cell(1, 4).toString()}),
              QStringList({"CAN", "CC2", "291"}));
    EXPECT_EQ(cell(2, 1).toString(), "add");

    QWidget* triggerTab = tabs->widget(4);
    ASSERT_NE(triggerTab->findChild<QWidget*>("WidgetConfigurationTriggerPMCLineClass"), nullptr);
    const QList<QGroupBox*> triggerLines = triggerTab->findChildren<QGroupBox*>("groupBox");
    ASSERT_EQ(triggerLines.size(), 2);
    // Line index 1 in the configuration is the first box. The second line has no element and so
    // stays unchecked.
    EXPECT_TRUE(triggerLines[0]->isChecked());
    EXPECT_TRUE(triggerLines[0]->findChild<QRadioButton*>("radioButton_OnErrorDetected")->isChecked());
    EXPECT_FALSE(triggerLines[1]->isChecked());

    // The card's driver takes the line the tab shows.
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_EQ(lines, QList<Line>({lineTaken,
                                  {entry.identifier, "monitoring Start", 1},
                                  {entry.identifier, "monitoring Stop", 1}}));
}

TEST_F(Integration, AChiFileTheCardRefusesIsReportedAndTheMeasurementRunsAsynchronously)
{
    ASSERT_TRUE(factory->init());
    const HardwareListEntry entry = factory->getHardwareList().value(0);
    iVantrixHardware::VantrixHardwareIF* hardware = factory->getHardware(entry.identifier);
    ASSERT_NE(hardware, nullptr);
    // The process id keeps test runs in parallel from sharing, or removing, each other's file.
    const std::string path = std::string(::testing::TempDir()) + "/refused_" + std::to_string(::getpid()) + ".chi";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before load() reads it. Its second line is not a statement, which is what gets the file
    // refused.
    std::ofstream(path) << "WRITE32(0x1, 0x80);\nNOT_A_STATEMENT;\n";
    Follow(hardware);
    QDomDocument configuration = ChiConfiguration(QString::fromStdString(path));
    QDomNode root = configuration.documentElement();
    hardware->load(root);
    const QString source = entry.identifier + "-FlexRay-1";
    // Looks for this one message among whatever loading reports, instead of fixing the whole list.
    // Its source names the controller, while the start and stop messages carry the card's plain
    // identifier.
    EXPECT_TRUE(lines.contains(Line{source, "Chi configuration failed! Invalid CHI-file?", 3}));
    lines.clear();

    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    // The configuration asked for synchronous mode, so the fallback is reported again when
    // measuring begins, now as type 2 and ahead of the start message. The measurement then starts
    // and stops as usual.
    EXPECT_EQ(lines, QList<Line>({{source,
                                   "chi configuration failed! SyncMode not possible. Invalid CHI-file? Running in "
                                   "AsyncMode",
                                   2},
                                  {entry.identifier, "monitoring Start", 1},
                                  {entry.identifier, "monitoring Stop", 1}}));
    factory->releaseHardware(hardware);
    std::remove(path.c_str());
}

} // namespace

#include "integration_test.moc"
