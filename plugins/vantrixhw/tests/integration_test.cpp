#include "addonry/tests/PluginFolderTest.h"
#include "addonry/tests/QtTestApplication.h"
#include "cardapi/tests/PciTestSupport.h"
#include "interfaces/VantrixHardwareIF.h"
#include "packet/TarvicPacket.h"
#include "plugins/vantrixhw/tests/SimulatedCardEnvironment.h"
#include "sim/card/RecordEncoder.h"

#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

// The built plug-in as the analyser meets it, loaded through the plug-in manager with the real
// wrapper, calculator and widget set, on a simulated PMC II card hosted in this process.
namespace {

constexpr uint32_t kCardSlot = 0;
constexpr int kWaitMs = 10'000;

const auto* const card = ::testing::AddGlobalTestEnvironment(
    new SimulatedCardEnvironment("vantrixhw_integration", R"({"cards":[{"family":"pci","type":9,"serial":"880001"}]})"));
const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

struct Line {
    QString source;
    QString message;
    int type;
    bool operator==(const Line&) const = default;
};

// A trace as the analyser connects it: by the signature texts.
class Trace : public QObject {
    Q_OBJECT
public slots:
    void addPacket(TarvicPacket* packet) { ids.append(packet->idCycleText()); }

public:
    QStringList ids;
};

class Integration : public PluginFolderTest {
protected:
    Integration() : PluginFolderTest(TV_PLUGIN_FOLDER) {}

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

    void Follow(iVantrixHardware::VantrixHardwareIF* hardware)
    {
        QObject::connect(hardware, &iVantrixHardware::VantrixHardwareIF::logMessage, &receiver,
                         [this](QString source, QString message, int type) {
                             lines.append({source, message, type});
                         });
    }

    iVantrixHardware::VantrixHardwareFactoryIF* factory = nullptr;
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
    QMetaObject::invokeMethod(hardware, "monitoringPreStart");
    QMetaObject::invokeMethod(hardware, "monitoringStart");

    // Records as the card's DMA delivers them reach the trace, in order.
    sim::RecordEncoder encoder(sim::RecordLayout::PciV2);
    for (uint32_t id : {0x101u, 0x202u, 0x303u}) {
        sim::CanFrameRecord frame;
        frame.idWord = id;
        frame.timestampUs = 1000 * id;
        const std::span<const uint32_t> words = encoder.encode(frame);
        tvtest::PutIntoRing(kCardSlot, words);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return trace.ids.size() >= 3; }, kWaitMs));
    QMetaObject::invokeMethod(hardware, "monitoringStop");
    QMetaObject::invokeMethod(hardware, "monitoringPostStop");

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
    Follow(second);

    first->monitoringPreStart();
    first->monitoringStart(true);
    second->monitoringPreStart();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().source, entry.identifier);
    EXPECT_TRUE(lines.first().message.startsWith("could not open Hardware 0x")) << lines.first().message.toStdString();
    EXPECT_EQ(lines.first().type, 3);
    second->monitoringPostStop();
    first->monitoringStop();
    first->monitoringPostStop();

    factory->releaseHardware(second);
    factory->releaseHardware(first);
}

} // namespace

#include "integration_test.moc"
