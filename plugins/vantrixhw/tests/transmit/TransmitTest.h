#pragma once

#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferBase.h"
#include "plugins/vantrixhw/transmit/TransmitBufferCan.h"
#include "plugins/vantrixhw/transmit/TransmitBufferFR.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"
#include "plugins/vantrixhw/tests/HardwareTest.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// A transmit list on the recording wrapper for a card with two FlexRay and two CAN controllers.
// FlexRay controller 0 has 10 static slots of 8 words, controller 1 has 20 of 16; beyond the
// static segment a frame takes up to 127 words. The list's clock is the test's.
class TransmitTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCardId = 5;
    static constexpr quint32 kMessageBuffer = 7;

    void SetUp() override
    {
        gMantlet = &fake;
        fake.setCards({{kCardId, FakeMantlet::card(kCardId, 9, 123456, 2, 2)}});
        fake.setOutput("tvbFRConfigureMessageBuffer", kMessageBuffer);
        list = std::make_unique<TransmitBufferList>(nullptr);
        list->setControllerCounts(0x0202);
        list->setMaxPayloadLengthSource([this](int cc, quint32 id) -> quint16 {
            return id <= slotCounts.value(cc, 0) ? staticPayload.value(cc, 0) : 127;
        });
        list->setStaticSlots(slotCounts);
        list->setClock([this] { return now; });
        QObject::connect(list.get(), &TransmitBufferList::logMessage,
                         [this](QString source, QString message, int type) {
                             logs.append({source, message, type});
                         });
    }
    void TearDown() override
    {
        list.reset();
        gMantlet = nullptr;
    }

    // A buffer appended through the add row, as the user adds one.
    TransmitBufferBase* Add(const QString& bus)
    {
        const int row = list->rowCount() - 1;
        EXPECT_TRUE(list->setData(list->index(row, 1), bus, Qt::EditRole));
        return list->buffer(row);
    }
    TransmitBufferFR* AddFlexRay(quint32 id, int channel, int cc = 0)
    {
        auto* buffer = static_cast<TransmitBufferFR*>(Add("FR"));
        const int row = Row(buffer);
        if (cc != 0) {
            EXPECT_TRUE(list->setData(list->index(row, 2), QString("CC%1").arg(cc + 1)));
        }
        const char* channels[] = {"", "Chan A", "Chan B", "Chan A+B"};
        EXPECT_TRUE(list->setData(list->index(row, 3), QString(channels[channel])));
        list->setData(list->index(row, 4), int(id));
        return buffer;
    }
    TransmitBufferCan* AddCan(quint32 id = 1, bool extended = false)
    {
        auto* buffer = static_cast<TransmitBufferCan*>(Add("CAN"));
        const int row = Row(buffer);
        if (extended) {
            EXPECT_TRUE(list->setData(list->index(row, 3), QString("Extended")));
        }
        EXPECT_TRUE(list->setData(list->index(row, 4), uint(id)));
        return buffer;
    }
    int Row(TransmitBufferBase* buffer) const
    {
        for (int row = 0; row < list->rowCount() - 1; ++row)
            if (list->buffer(row) == buffer)
                return row;
        return -1;
    }

    tvHandle Open()
    {
        tvHandle handle = nullptr;
        EXPECT_EQ(fake.tvbOpen(&handle, kCardId), 0u);
        return handle;
    }
    // Pre-start and start as the hardware object runs them; the wrapper's record starts after.
    tvHandle StartMeasuring()
    {
        const tvHandle handle = Open();
        list->monitoringPreStart(handle);
        list->monitoringStart(handle);
        fake.clearCalls();
        return handle;
    }
    void StopMeasuring()
    {
        list->monitoringStop();
        list->monitoringPostStop();
    }

    // The log lines of a buffer made outside the list.
    void Follow(TransmitBufferBase* buffer)
    {
        QObject::connect(buffer, &TransmitBufferBase::logMessage, [this](QString source, QString message, int type) {
            logs.append({source, message, type});
        });
    }

    static QTimer* TimerOf(TransmitBufferBase* buffer) { return buffer->findChild<QTimer*>(); }
    // One expiry of the buffer's cycle timer.
    static void Expire(TransmitBufferBase* buffer) { QMetaObject::invokeMethod(TimerOf(buffer), "timeout"); }

    template <class Record>
    static Record RecordOf(const FakeCall& call)
    {
        Record record{};
        EXPECT_GE(call.record.size(), qsizetype(sizeof record));
        std::memcpy(&record, call.record.constData(), std::min<size_t>(sizeof record, size_t(call.record.size())));
        return record;
    }

    FakeMantlet fake;
    QMap<int, quint16> slotCounts{{0, 10}, {1, 20}};
    QMap<int, quint16> staticPayload{{0, 8}, {1, 16}};
    qint64 now = 1000;
    std::unique_ptr<TransmitBufferList> list;
    QList<LogLine> logs; // as the list sends them
};

// An element "Buffer" with the attributes of `xml`, e.g. R"(Bus="CAN" Id="5")".
inline QDomElement BufferElement(QDomDocument& document, const QString& attributes)
{
    EXPECT_TRUE(document.setContent("<BufferConfiguration><Buffer " + attributes + "/></BufferConfiguration>"));
    return document.documentElement().firstChildElement("Buffer");
}
