#pragma once

#include "plugins/cadenzo/CandidateSearch.h"

#include <vector>

// The search as the calculator's arithmetic states it, every prescaler of every probe divided
// out: the reference the calculator's shortcut must equal, and the baseline of its benchmark.
inline CandidateSearch::Result plainCandidateSearch(int64_t baudRate, std::vector<TimingRegister>& table)
{
    table.clear();
    return CandidateSearch::probe(baudRate,
                                  [&table](uint64_t time) { return CandidateSearch::appendCandidates(time, table); });
}
