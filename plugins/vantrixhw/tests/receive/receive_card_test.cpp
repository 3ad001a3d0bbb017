#include "addonry/Addonry.h"
#include "addonry/tests/QtTestApplication.h"
#include "cardapi/tests/PciTestSupport.h"
#include "interfaces/DataSinkIF.h"
#include "interfaces/MantletIF.h"
#include "packet/TarvicPacket.h"
#include "plugins/vantrixhw/receive/PacketBuffer.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/receive/ReceiveQueue.h"
#include "plugins/vantrixhw/receive/ReceiveThread.h"
#include "plugins/vantrixhw/tests/receive/ReadingPaused.h"
#include "plugins/vantrixhw/tests/SimulatedCardEnvironment.h"
#include "plugins/vantrixhw/tests/SimulatedCardOpen.h"
#include "sim/card/RecordEncoder.h"

#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

// The reader of a hardware object on the real card API and a simulated PMC II card, whose driver
// and card run in this process: frames the card's DMA hands over reach the data sink, up to the
// last one before the stop.
namespace {

constexpr uint32_t kCardSlot = 0;

const auto* const card = ::testing::AddGlobalTestEnvironment(
    new SimulatedCardEnvironment("vantrixhw_receive_card", R"({"cards":[{"family":"pci","type":9,"serial":"880003"}]})"));
const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// A trace as the analyser's tree hands packets to it: through its data sink.
class Sink : public QObject, public iData::DataSinkIF {
    Q_OBJECT
public slots:
    void addPacket(TarvicPacket* packet) override { ids.append(packet->idCycleText()); }

public:
    QStringList ids;
};

class ReceiveOnTheCard : public SimulatedCardOpen {
protected:
    // A CAN frame with that identifier, handed to the card's DMA.
    void Receive(uint32_t identifier)
    {
        sim::CanFrameRecord frame;
        frame.idWord = identifier;
        tvtest::PutIntoRing(kCardSlot, encoder.encode(frame));
    }

    sim::RecordEncoder encoder{sim::RecordLayout::PciV2};
};

TEST_F(ReceiveOnTheCard, AStopReadsTheFramesTheCardStillHolds)
{
    // A queue of one packet: the reader waits for room with the second frame while the third is
    // still in the card's ring when the stop comes.
    ReceiveQueue queue(1);
    PacketBuffer buffer(&queue, nullptr);
    Sink sink;
    ASSERT_TRUE(QObject::connect(&buffer, SIGNAL(newPacket(TarvicPacket*)), &sink, SLOT(addPacket(TarvicPacket*))));
    ReceiveThread reader(&queue, nullptr);
    ReadingPaused paused(reader);

    reader.startReceive(handle);
    Receive(0x101);
    // No event loop runs here, so the queue is not drained meanwhile.
    ASSERT_TRUE(tvtest::AskUntil([&] { return queue.queuedPackets() == 1; }));
    Receive(0x102);
    ASSERT_TRUE(paused.wait());
    Receive(0x103);
    reader.stopReceive();
    buffer.drainAll();

    EXPECT_EQ(sink.ids, QStringList({"257.-", "258.-", "259.-"}));
}

} // namespace

#include "receive_card_test.moc"
