#include "addonry/Addonry.h"
#include "addonry/tests/QtTestApplication.h"
#include "examples/SimulatedBuses.h"
#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferFR.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"
#include "plugins/vantrixhw/tests/SimulatedCardEnvironment.h"
#include "plugins/vantrixhw/tests/SimulatedCardOpen.h"
#include "protocol/CardWordFormat.h"
#include "protocol/PacketList.h"
#include "testsupport/TestTime.h"

#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

// The transmit buffers' records as the real card API and the simulated card take them: the frames
// a PMC II card sends for its buffers, as its own reception reports them. The wrapper plug-in and
// the card are reached as the analyser reaches them; the driver and the card run in this process.
namespace {

// How long a test waits for the card to send what it was given.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

// A FlexRay cluster kept running by two coldstart nodes and a CAN bus with a node that
// acknowledges and sends nothing.
const auto* const card = ::testing::AddGlobalTestEnvironment(new SimulatedCardEnvironment(
    "vantrixhw_transmit_card",
    R"({"cards":[{"family":"pci","type":9,"serial":"880002","flexray":2,"can":4,)"
    R"("flexrayBuses":[{"frames":[{"id":1,"sync":true,"startup":true},{"id":2,"sync":true,"startup":true}]}],)"
    R"("canBuses":[{"bitrate":500000,"silentNodes":1,"frames":[]}]}]})"));
const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// What the card reported sending, one text per frame: "CAN <id> <flags> <data>", "FR <id> <data>".
QStringList Sent(tvPacket* list)
{
    namespace cw = tv::cardword;
    QStringList sent;
    for (const tvPacket* p = list; p != nullptr; p = p->next) {
        if (p->type == tvPacketTypeCAN) {
            const auto* frame = static_cast<const tvCANPacket*>(p->payload);
            if (!(frame->flags & cw::CANFlags::Transmitted))
                continue;
            const uint32_t dlc = (frame->flags & cw::CANFlags::DataLengthCode) >> cw::CANFlags::DataLengthCodeShift;
            const bool remote = frame->flags & cw::CANFlags::Remote;
            const QByteArray data(reinterpret_cast<const char*>(frame->data), remote ? 0 : int(std::min(dlc, 8u)));
            sent << QString("CAN %1%2 %3%4 %5")
                        .arg(frame->identifier & cw::CANIdentifier::Identifier, 0, 16)
                        .arg(frame->identifier & cw::CANIdentifier::Extended ? "x" : "")
                        .arg(dlc)
                        .arg(remote ? "r" : "")
                        .arg(QString(data.toHex()));
        } else if (p->type == tvPacketTypeTxAcknowledge) {
            const auto* ack = static_cast<const tvTxAcknowledgePacket*>(p->payload);
            const uint32_t words =
                (ack->header & cw::TxAckHeader::PayloadLength) >> cw::TxAckHeader::PayloadLengthShift;
            const QByteArray data =
                ack->data ? QByteArray(reinterpret_cast<const char*>(ack->data), int(2 * words)) : QByteArray();
            sent << QString("FR %1 %2").arg(ack->header & cw::TxAckHeader::FrameId).arg(QString(data.toHex()));
        }
    }
    return sent;
}

class TransmitOnTheCard : public SimulatedCardOpen {
protected:
    void SetUp() override
    {
        SimulatedCardOpen::SetUp();
        if (HasFatalFailure())
            return;
        // What the controller objects set at pre-start.
        ASSERT_EQ(gMantlet->tvbFRSetCcConfiguration(handle, 0, ClusterConfiguration()), 0u);
        ASSERT_EQ(gMantlet->tvbCANSetCcConfiguration(handle, 0, CanBitTiming()), 0u);
        list.setControllerCounts(0x0402);
        list.setMaxPayloadLengthSource([](int, quint32 id) -> quint16 { return id <= 60 ? 8 : 127; });
        list.setStaticSlots({{0, 60}});
    }
    void Load(const QString& buffers)
    {
        QDomDocument document;
        ASSERT_TRUE(document.setContent("<BufferConfiguration>" + buffers + "</BufferConfiguration>"));
        QDomNode section = document.documentElement();
        list.load(section);
    }
    void Start()
    {
        list.monitoringPreStart(handle);
        ASSERT_EQ(gMantlet->tvbFRMonitoringStart(handle, 0, tvMonitoringSynchronous, false, true, false, false), 0u);
        ASSERT_EQ(gMantlet->tvbCANMonitoringStart(handle, 0, true, 0), 0u);
        list.monitoringStart(handle);
    }
    void Stop()
    {
        list.monitoringStop();
        gMantlet->tvbFRMonitoringStop(handle, 0);
        gMantlet->tvbCANMonitoringStop(handle, 0);
        list.monitoringPostStop();
    }
    // Receives until every text of `expected` was sent, or the time is up; what was sent.
    QStringList ReceiveUntil(const QStringList& expected)
    {
        QStringList sent;
        QElapsedTimer waited;
        waited.start();
        auto all = [&] {
            for (const QString& frame : expected)
                if (!sent.contains(frame))
                    return false;
            return true;
        };
        while (!all() && waited.elapsed() < kWaitMs) {
            tvPacket* packets = nullptr;
            EXPECT_EQ(gMantlet->tvbReceive(handle, &packets), 0u);
            sent += Sent(packets);
            gMantlet->tvFreeMemory(2, packets);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return sent;
    }

    TransmitBufferList list{nullptr};
};

TEST_F(TransmitOnTheCard, CanRecordsGoOutAsDataAndRemoteFramesStandardAndExtended)
{
    Load(R"(<Buffer Bus="CAN" Id="801" Length="3" Data="0aff80"/>)"
         R"(<Buffer Bus="CAN" Id="419361194" Length="8" Flags="2" Data="0102030405060708"/>)"
         R"(<Buffer Bus="CAN" Id="291" Length="2" Flags="1"/>)");
    Start();
    for (int row = 0; row < 3; ++row)
        list.transmit(row);

    const QStringList expected{"CAN 321 3 0aff80", "CAN 18fef1aax 8 0102030405060708", "CAN 123 2r "};
    const QStringList sent = ReceiveUntil(expected);
    Stop();
    for (const QString& frame : expected)
        EXPECT_TRUE(sent.contains(frame)) << frame.toStdString() << " not in " << sent.join("; ").toStdString();
}

TEST_F(TransmitOnTheCard, AFlexRayBufferIsConfiguredAndSendsItsPayloadInItsSlot)
{
    Load(R"(<Buffer Bus="FlexRay" Id="50" Channel="1" Length="8" Data="12340001000200030004000500060007"/>)");
    Start();
    auto* buffer = qobject_cast<TransmitBufferFR*>(list.buffer(0));
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer->getMessageBufferId(), 0u);
    list.transmit(0);

    const QString expected = "FR 50 34120100020003000400050006000700";
    const QStringList sent = ReceiveUntil({expected});
    Stop();
    EXPECT_TRUE(sent.contains(expected)) << sent.join("; ").toStdString();
}

} // namespace
