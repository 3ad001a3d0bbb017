// A data-trace view's "Filter" section is the user's to edit: any text, read as XML, loads into
// settings that are normalised (a channel mask of 1, 2 or 3, frame ids from 1 to 2048, exactly the
// controllers 0 to 7, kinds cleared while their filter is off), whose CAN identifier set is as many
// ordered, disjoint intervals as the entries at most, and that save and load back unchanged.
#include "fuzz/common/SmallQuarantine.h"
#include "plugins/sievex/FilterSection.h"

#include <QDomDocument>

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr uint32_t kLargestBound = 999999999; // nine digits

void CheckNormalised(const FilterSettings& s)
{
    Check(s.ChannelFilter >= 1 && s.ChannelFilter <= 3);
    Check(!s.FilterType || !s.IDFilterDisabled);
    Check(!s.m_IdFilterCanType || s.m_IdFilterCanEnable);
    Check(s.CanCcFilter.size() == FilterSettings::kCanControllers);
    Check(s.CanCcFilter.firstKey() == 0 && s.CanCcFilter.lastKey() == FilterSettings::kCanControllers - 1);
    for (auto it = s.FrIdList.cbegin(); it != s.FrIdList.cend(); ++it)
        Check(it.key() >= 1 && it.key() <= 2048 && it.value());

    const QList<CanIdIntervals::Interval>& intervals = s.CanIdSet.intervals();
    Check(intervals.size() <= s.CanIdList.size());
    for (qsizetype i = 0; i < intervals.size(); ++i) {
        Check(intervals[i].first <= intervals[i].last && intervals[i].last <= kLargestBound);
        if (i > 0)
            Check(uint64_t(intervals[i - 1].last) + 1 < intervals[i].first);
        Check(s.CanIdSet.contains(intervals[i].first) && s.CanIdSet.contains(intervals[i].last));
        Check(intervals[i].first == 0 || !s.CanIdSet.contains(intervals[i].first - 1));
    }
    Check(normalized(s) == s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDomDocument input;
    input.setContent(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const FilterSettings loaded = FilterSection::load(input.documentElement());
    CheckNormalised(loaded);

    QDomDocument output;
    QDomElement filter = output.createElement("Filter");
    output.appendChild(filter);
    FilterSection::save(loaded, filter);
    Check(filter.childNodes().size() == 30);
    Check(FilterSection::load(filter) == loaded);

    // Through the file's text, blanks-only entries may come back empty; the identifiers stay.
    QDomDocument reread;
    Check(reread.setContent(output.toByteArray()));
    const FilterSettings again = FilterSection::load(reread.documentElement());
    Check(again.CanIdSet == loaded.CanIdSet && again.CanIdList.size() == loaded.CanIdList.size());
    FilterSettings withoutEntries = again;
    withoutEntries.CanIdList = loaded.CanIdList;
    Check(withoutEntries == loaded);
    return 0;
}
