// The transmit buffers of a card's "BufferConfiguration" section are the user's to edit in the
// analyser's configuration file: any bytes as that section load without harm, every buffer stays
// within its payload capacity and its cycle within the timer editor's range, the table answers
// every cell and role, and what a load leaves saves and loads back to the same table.
#include "fuzz/common/QtFuzzApplication.h"
#include "plugins/vantrixhw/transmit/TransmitBufferBase.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"

#include <QAbstractItemModelTester>
#include <QDomDocument>
#include <QDomElement>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A card with two FlexRay controllers, the first with 10 static slots of 8 words, the second
// without a static segment, and two CAN controllers.
std::unique_ptr<TransmitBufferList> MakeList()
{
    auto list = std::make_unique<TransmitBufferList>(nullptr);
    list->setControllerCounts(0x0202);
    list->setMaxPayloadLengthSource([](int cc, quint32 id) -> quint16 { return cc == 0 && id <= 10 ? 8 : 127; });
    list->setStaticSlots({{0, 10}, {1, 0}});
    return list;
}

QDomElement Saved(TransmitBufferList& list, QDomDocument& document)
{
    QDomElement section = document.createElement("BufferConfiguration");
    document.appendChild(section);
    list.save(section);
    return section;
}

// Every cell's texts and values, as a view and the delegates read them.
QStringList Table(TransmitBufferList& list)
{
    static const int kRoles[] = {Qt::DisplayRole,
                                 Qt::EditRole,
                                 Qt::UserRole,
                                 Qt::ToolTipRole,
                                 Qt::ForegroundRole,
                                 TransmitBufferList::TimerEnabledRole,
                                 TransmitBufferList::TimerValueRole,
                                 TransmitBufferList::BusTypeRole,
                                 TransmitBufferList::LengthRole,
                                 TransmitBufferList::PayloadRole,
                                 TransmitBufferList::StaticSegmentRole,
                                 TransmitBufferList::FlagsRole,
                                 TransmitBufferList::MonitoringRole};
    QStringList cells;
    for (int row = 0; row < list.rowCount(); ++row) {
        for (int column = 0; column < list.columnCount(); ++column) {
            const QModelIndex index = list.index(row, column);
            cells << QString::number(int(list.flags(index)));
            for (int role : kRoles) {
                const QVariant value = list.data(index, role);
                cells << (value.typeId() == QMetaType::QStringList  ? value.toStringList().join('|')
                          : value.typeId() == QMetaType::QByteArray ? QString(value.toByteArray().toHex())
                                                                    : value.toString());
            }
            Check(list.data(index, Qt::DecorationRole).isValid() == (column == 0 && row + 1 < list.rowCount()));
        }
    }
    return cells;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QApplication* app = fuzz::startQtApplication("fuzz_transmit_buffers");
    (void)app;
    QDomDocument input;
    if (!input.setContent(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))))
        return 0;

    std::unique_ptr<TransmitBufferList> list = MakeList();
    QAbstractItemModelTester tester(list.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QDomNode section = input.documentElement();
    list->load(section);

    for (int row = 0; row + 1 < list->rowCount(); ++row) {
        TransmitBufferBase* buffer = list->buffer(row);
        const bool flexRay = buffer->getBusType() == 0;
        Check(buffer->getLength() <= (flexRay ? 127 : 8));
        Check(buffer->getPayload().size() == buffer->getLength() * (flexRay ? 2 : 1));
        Check(buffer->getTimerValue() >= TransmitBufferBase::kMinTimerValue);
        Check(!flexRay || buffer->isValid() == (buffer->getErrorFlags() == 0));
    }
    const QStringList table = Table(*list);

    // What the load left, written and read back.
    QDomDocument first;
    QDomElement saved = Saved(*list, first);
    std::unique_ptr<TransmitBufferList> again = MakeList();
    QDomNode savedNode = saved;
    again->load(savedNode);
    Check(again->rowCount() == list->rowCount());
    Check(Table(*again) == table);
    QDomDocument second;
    Check(Saved(*again, second).childNodes().size() == saved.childNodes().size());
    return 0;
}
