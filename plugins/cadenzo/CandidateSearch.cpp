#include "plugins/cadenzo/CandidateSearch.h"

#include <algorithm>

namespace CandidateSearch {

uint32_t appendCandidates(uint64_t bitTime, std::vector<TimingRegister>& table)
{
    uint32_t rate = 0;
    for (uint64_t p = 1; p <= 1024; ++p) {
        const uint64_t quantum = kClockPeriod * p;
        const uint64_t n = bitTime / quantum;
        if (bitTime % quantum != 0 || n < 3 || n > 25)
            continue;
        // One synchronisation quantum, then segment 1 of t1 quanta and segment 2 of t2.
        for (uint64_t t1 = 2; t1 <= std::min<uint64_t>(n - 2, 16); ++t1) {
            const uint64_t t2 = n - 1 - t1;
            if (t2 < 1 || t2 > 8)
                continue;
            rate = static_cast<uint32_t>(16'000'000u / static_cast<uint32_t>(n * p));
            TimingRegister entry;
            entry.baudRate = rate;
            entry.brp = static_cast<uint16_t>(p - 1);
            entry.tseg1 = static_cast<uint16_t>(t1 - 1);
            entry.tseg2 = static_cast<uint16_t>(t2 - 1);
            entry.sjw = static_cast<uint16_t>(std::min<uint64_t>(std::min(t1, t2) - 1, 3));
            entry.samplePoint = static_cast<uint8_t>(100 * (t1 + 1) / n);
            table.push_back(entry);
        }
    }
    return rate;
}

Result run(int64_t baudRate, std::vector<TimingRegister>& table)
{
    table.clear();
    return probe(baudRate, [&table](uint64_t time) -> uint32_t {
        // Every quantum is a multiple of one clock period: a bit time that is not has no
        // entries, and its 1,024 prescalers need not be divided out.
        if (time % kClockPeriod != 0)
            return 0;
        return appendCandidates(time, table);
    });
}

} // namespace CandidateSearch
