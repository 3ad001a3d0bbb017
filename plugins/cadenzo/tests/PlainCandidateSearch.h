#pragma once

#include "plugins/cadenzo/CandidateSearch.h"

#include <vector>

// The search as the calculator's arithmetic states it, every prescaler of every probe divided
// out: the reference the calculator's shortcut must equal, and the baseline of its benchmark.
inline CandidateSearch::Result plainCandidateSearch(int64_t baudRate, std::vector<TimingRegister>& table)
{
    table.clear();
    CandidateSearch::Result result{baudRate, 0};
    int64_t step = 0;
    int64_t sign = 1;
    for (;;) {
        result.baudRate += step * sign;
        sign = -sign;
        ++step;
        ++result.probes;
        if (const uint32_t rate = CandidateSearch::appendCandidates(CandidateSearch::bitTime(result.baudRate), table);
            rate != 0) {
            result.baudRate = rate;
            return result;
        }
    }
}
