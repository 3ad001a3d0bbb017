#pragma once

#include "interfaces/TimingRegister.h"

#include <cstdint>
#include <vector>

// The candidate search of the calculator: every register combination of a 16 MHz D_CAN
// controller whose bit time equals the probed one, probing r, r - 1, r + 1, r - 2, ... until a
// bit time has any.
namespace CandidateSearch {

// One clock period of 16 MHz in the search's unit of time (0.1 ns).
constexpr uint64_t kClockPeriod = 625;
constexpr uint64_t kTenthNanosecondsPerSecond = 10'000'000'000;

struct Result {
    int64_t baudRate = 0; // the rate of the entries found
    int64_t probes = 0;   // rates tried, the successful one included
};

// The bit time of a rate, truncated to whole 0.1 ns.
inline uint64_t bitTime(int64_t baudRate)
{
    return kTenthNanosecondsPerSecond / static_cast<uint64_t>(baudRate);
}

// Appends the entries whose bit time is exactly `bitTime`, in ascending prescaler and then
// ascending segment 1; returns their common rate, or 0 when there is none.
uint32_t appendCandidates(uint64_t bitTime, std::vector<TimingRegister>& table);

// Probes r, r - 1, r + 1, r - 2, ... around `baudRate` until `tryBitTime` (bit time -> rate of
// the entries it appended, or 0) finds entries. Within 625..4,000,000 bit/s it ends at 625 at the
// latest.
template <typename TryBitTime>
Result probe(int64_t baudRate, TryBitTime tryBitTime)
{
    Result result{baudRate, 0};
    int64_t step = 0;
    int64_t sign = 1;
    for (;;) {
        result.baudRate += step * sign;
        sign = -sign;
        ++step;
        ++result.probes;
        if (const uint32_t rate = tryBitTime(bitTime(result.baudRate)); rate != 0) {
            result.baudRate = rate;
            return result;
        }
    }
}

// Probes around `baudRate` (625..4,000,000) until the table, emptied first, has entries.
Result run(int64_t baudRate, std::vector<TimingRegister>& table);

} // namespace CandidateSearch
