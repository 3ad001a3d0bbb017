/*
 * Adds up the records lost to overflow, as told by the error records given to note(), in two
 * tallies. One is emptied by each takeNew(), the other runs on until reset(); describe() words
 * either kind.
 */
#include "plugins/vantrixhw/receive/LossTally.h"

#include "packet/RecordBytes.h"

#include <utility>

namespace {

// 12,345: thousands apart, whatever the locale.
QString Grouped(quint64 n)
{
    QString digits = QString::number(n);
    // For 1234567 the commas go in at 4 and then at 1, giving 1,234,567; working from the right
    // keeps the next position valid.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QString Seconds(quint32 us)
{
    // The fraction is padded to six digits: 1500 us reads 0.001500 s, not 0.1500 s.
    return QStringLiteral("%1.%2 s").arg(us / 1'000'000).arg(us % 1'000'000, 6, 10, QChar('0'));
}

} // namespace

void LossTally::note(const TarvicPacket& record)
{
    using namespace packetrecord;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    if (Load<uint32_t>(bytes, kType) != tvPacketTypeError || Load<uint32_t>(bytes, Error::Type) != Error::Overflow)
        return;
    const quint64 records = Load<uint32_t>(bytes, Error::LostRecords);
    const quint32 first = Load<uint32_t>(bytes, Error::TimeStamp);
    const quint32 last = Load<uint32_t>(bytes, Error::LastLost);
    add(new_, records, first, last);
    add(measurement_, records, first, last);
}

void LossTally::add(Gap& to, quint64 records, quint32 firstUs, quint32 lastUs)
{
    // Only the first gap sets the start, while later ones move the end, so the span also covers
    // the time between gaps.
    if (to.gaps++ == 0)
        to.firstUs = firstUs;
    to.lastUs = lastUs;
    to.records += records;
}

LossTally::Gap LossTally::takeNew()
{
    return std::exchange(new_, Gap{});
}

void LossTally::reset()
{
    new_ = {};
    measurement_ = {};
}

QString LossTally::describe(const Gap& gap)
{
    const QString records = Grouped(gap.records);
    QString text = QStringLiteral("%1 record%2 lost between %3 and %4")
                       .arg(records, gap.records == 1 ? QString() : QStringLiteral("s"), Seconds(gap.firstUs),
                            Seconds(gap.lastUs));
    if (gap.gaps > 1)
        text += QStringLiteral(" in %1 gaps").arg(gap.gaps);
    return text;
}
