#include "plugins/sievex/CanIdIntervals.h"

#include <algorithm>

const QRegularExpression& CanIdIntervals::entryPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("([0-9]{1,9})(\\-([0-9]{1,9}))?"));
    return pattern;
}

CanIdIntervals CanIdIntervals::fromEntries(const QStringList& entries)
{
    QList<Interval> intervals;
    intervals.reserve(entries.size());
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = entryPattern().match(entry);
        if (!match.hasMatch())
            continue;
        // Nine digits always fit.
        const uint32_t first = match.captured(1).toUInt();
        const uint32_t last = match.hasCaptured(3) ? match.captured(3).toUInt() : first;
        if (last >= first)
            intervals.append({first, last});
    }
    return CanIdIntervals(std::move(intervals));
}

CanIdIntervals::CanIdIntervals(QList<Interval> intervals)
{
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& a, const Interval& b) { return a.first < b.first; });
    for (const Interval& next : std::as_const(intervals)) {
        // uint64_t: an interval ending at the top of uint32_t has no successor to be adjacent to.
        if (!intervals_.isEmpty() && uint64_t(next.first) <= uint64_t(intervals_.last().last) + 1)
            intervals_.last().last = std::max(intervals_.last().last, next.last);
        else
            intervals_.append(next);
    }
}

bool CanIdIntervals::contains(uint32_t identifier) const
{
    // The first interval that starts above the identifier; the one before it is the only candidate.
    const auto above = std::upper_bound(intervals_.cbegin(), intervals_.cend(), identifier,
                                        [](uint32_t id, const Interval& interval) { return id < interval.first; });
    return above != intervals_.cbegin() && identifier <= std::prev(above)->last;
}
