/*
 * Computes register values in two independent ways and compares both with a table of fixed
 * results. kernelBitTiming() walks over the possible bit lengths, derives a prescaler for each and
 * lets updateSamplePoint() split the bit; calculator() asks the tested model the same question.
 * Functions here work with real lengths, and only Registers holds values reduced by one. The last
 * three tests pin down inputs where the two methods are meant to differ.
 */
#include "plugins/cadenzo/tv_BaudRateCalculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

// The calculator against the Linux kernel's CAN bit-timing calculation (can_calc_bittiming,
// written here from its published description) under the D_CAN limits at 16 MHz: both must give
// the register values of the table below. SJW rules differ and are not compared.
namespace {

// Real lengths in quanta and real divisors. A register holds one less, so a tseg1 of 2 to 16 is 1
// to 15 there and a prescaler of 1 to 1024 is 0 to 1023.
struct Limits {
    unsigned tseg1Min = 2, tseg1Max = 16, tseg2Min = 1, tseg2Max = 8, brpMin = 1, brpMax = 1024, brpInc = 1;
};
constexpr unsigned kClock = 16'000'000;
constexpr unsigned kSyncSeg = 1;
constexpr unsigned kMaxErrorPerMille = 50;

struct Registers {
    int brp, tseg1, tseg2;
    friend bool operator==(const Registers&, const Registers&) = default;
};

// Lets googletest print the three registers of a failed comparison instead of raw bytes. It must
// stay in the namespace of Registers to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Registers& r)
{
    return os << r.brp << "/" << r.tseg1 << "/" << r.tseg2;
}

// Best segment split of `tseg` quanta (besides the sync quantum) at or below the nominal sample
// point (per mille); returns the sample point reached.
unsigned updateSamplePoint(const Limits& l, unsigned nominal, unsigned tseg, unsigned& tseg1Out, unsigned& tseg2Out,
                           unsigned* errorOut)
{
    unsigned bestError = UINT_MAX;
    unsigned bestSamplePoint = 0;
    for (unsigned i = 0; i <= 1; ++i) {
        // The product is rounded down, which makes tseg2 longer and the sample point earlier. For
        // 15 quanta and 750: 16 - 12 = 4, so tseg1 is 11 and the point lies at 12/16 = 750. The
        // second pass shortens tseg2 to 3 and reaches 812, which is above the nominal point and
        // refused.
        int tseg2 = int(tseg + kSyncSeg) - int(nominal * (tseg + kSyncSeg) / 1000) - int(i);
        tseg2 = std::clamp(tseg2, int(l.tseg2Min), int(l.tseg2Max));
        int tseg1 = int(tseg) - tseg2;
        // What tseg1 cannot hold goes back to tseg2, so the sum stays tseg. For 24 quanta and 750,
        // tseg2 starts as 7 and tseg1 as 17; they become 16 and 8, with the sample point at 17/25
        // = 680.
        if (tseg1 > int(l.tseg1Max)) {
            tseg1 = int(l.tseg1Max);
            tseg2 = int(tseg) - tseg1;
        }
        const unsigned samplePoint = 1000 * (tseg + kSyncSeg - unsigned(tseg2)) / (tseg + kSyncSeg);
        const unsigned error = unsigned(std::abs(int(nominal) - int(samplePoint)));
        // If neither pass qualifies, the outputs keep their old values and the error stays
        // UINT_MAX, which makes the caller skip this length.
        if (samplePoint <= nominal && error < bestError) {
            bestSamplePoint = samplePoint;
            bestError = error;
            tseg1Out = unsigned(tseg1);
            tseg2Out = unsigned(tseg2);
        }
    }
    if (errorOut)
        *errorOut = bestError;
    return bestSamplePoint;
}

// The kernel's answer as register values (lengths minus one), or nothing when it refuses the rate.
std::optional<Registers> kernelBitTiming(unsigned bitrate, unsigned samplePointPerMille)
{
    const Limits l;
    unsigned bestRateError = UINT_MAX;
    unsigned bestSamplePointError = UINT_MAX;
    unsigned bestTseg = 0;
    unsigned bestBrp = 0;
    unsigned tseg1 = 0;
    unsigned tseg2 = 0;
    // Even tseg rounds the prescaler down, odd rounds it up.
    for (unsigned tseg = (l.tseg1Max + l.tseg2Max) * 2 + 1; tseg >= (l.tseg1Min + l.tseg2Min) * 2; --tseg) {
        const unsigned tsegAll = kSyncSeg + tseg / 2;
        unsigned brp = kClock / (tsegAll * bitrate) + tseg % 2;
        brp = (brp / l.brpInc) * l.brpInc;
        // Also keeps a prescaler of 0 out of the division below. At 625 bit/s and 25 quanta,
        // rounding up gives 1025 and is skipped, while rounding down gives 1024, which just fits.
        if (brp < l.brpMin || brp > l.brpMax)
            continue;
        const unsigned rate = kClock / (brp * tsegAll);
        const unsigned rateError = unsigned(std::abs(int(bitrate) - int(rate)));
        if (rateError > bestRateError)
            continue;
        // The rate has priority: a closer rate is taken whatever its sample point, so the old
        // sample point error must not stand in its way. Among equal rate errors the sample point
        // decides.
        if (rateError < bestRateError)
            bestSamplePointError = UINT_MAX;
        unsigned samplePointError = 0;
        updateSamplePoint(l, samplePointPerMille, tseg / 2, tseg1, tseg2, &samplePointError);
        // With equal errors the earlier candidate stays, which is the one with more quanta.
        if (samplePointError >= bestSamplePointError)
            continue;
        bestSamplePointError = samplePointError;
        bestRateError = rateError;
        bestTseg = tseg / 2;
        bestBrp = brp;
        if (rateError == 0 && samplePointError == 0)
            break;
    }
    // The product needs 64 bits: if no candidate was found, the error is still UINT_MAX and would
    // wrap in 32 bits. For 1,500,000 the best rate is 1,454,545, an error of 30 per mille, which
    // passes.
    if (bestRateError != 0 && uint64_t{bestRateError} * 1000 / bitrate > kMaxErrorPerMille)
        return std::nullopt;
    // Splits the winning length again, because later candidates in the loop have overwritten tseg1
    // and tseg2.
    updateSamplePoint(l, samplePointPerMille, bestTseg, tseg1, tseg2, nullptr);
    return Registers{int(bestBrp) - 1, int(tseg1) - 1, int(tseg2) - 1};
}

struct Calculated {
    Registers registers;
    int rate;
};

// A fresh calculator asked for the sample point, then for the rate.
Calculated calculator(int samplePoint, int rate)
{
    tv_BaudRateCalculator model(nullptr);
    // The checks are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function that returns void.
    EXPECT_EQ(model.setSamplePoint(samplePoint), 0);
    EXPECT_EQ(model.setBaudRate(rate), 0);
    return {{model.getBRP(), model.getTSeg1(), model.getTSeg2()}, model.getBaudRate()};
}

// rateFound is what the registers really give; it differs from rate where the clock cannot be
// divided to match, as with 95,000 and 95,238.
struct Case {
    int samplePoint; // percent, as the calculator takes it
    int rate;
    Registers expected;
    int rateFound;
};

class KernelCrossCheck : public ::testing::TestWithParam<Case> {};

TEST_P(KernelCrossCheck, BothGiveTheSameRegisters)
{
    const Case& c = GetParam();
    // The kernel takes the sample point in per mille: 87 % stands for its 87.5 %.
    const unsigned perMille = c.samplePoint == 87 ? 875 : unsigned(c.samplePoint) * 10;
    const std::optional<Registers> kernel = kernelBitTiming(unsigned(c.rate), perMille);
    ASSERT_TRUE(kernel.has_value());
    EXPECT_EQ(*kernel, c.expected);
    const Calculated ours = calculator(c.samplePoint, c.rate);
    EXPECT_EQ(ours.registers, c.expected);
    EXPECT_EQ(ours.rate, c.rateFound);
}

// A row can be checked by hand: {79, 13, 4} means 80 * (1 + 14 + 5) = 1600 clocks, so 16 MHz gives
// 10,000 bit/s with the sample point at 15/20 = 75 %.
INSTANTIATE_TEST_SUITE_P(Table, KernelCrossCheck,
                         ::testing::Values(Case{75, 10'000, {79, 13, 4}, 10'000}, Case{75, 20'000, {39, 13, 4}, 20'000},
                                           Case{75, 50'000, {15, 13, 4}, 50'000}, Case{75, 83'333, {11, 10, 3}, 83'333},
                                           Case{75, 95'000, {13, 7, 2}, 95'238}, Case{75, 100'000, {7, 13, 4}, 100'000},
                                           Case{75, 125'000, {7, 10, 3}, 125'000},
                                           Case{75, 250'000, {3, 10, 3}, 250'000},
                                           Case{75, 500'000, {1, 10, 3}, 500'000},
                                           Case{75, 800'000, {0, 13, 4}, 800'000},
                                           Case{75, 1'000'000, {0, 10, 3}, 1'000'000},
                                           Case{75, 1'500'000, {0, 6, 2}, 1'454'545},
                                           Case{75, 2'000'000, {0, 4, 1}, 2'000'000},
                                           Case{75, 4'000'000, {0, 1, 0}, 4'000'000},
                                           Case{87, 10'000, {99, 12, 1}, 10'000}, Case{87, 50'000, {19, 12, 1}, 50'000},
                                           Case{87, 100'000, {9, 12, 1}, 100'000},
                                           Case{87, 125'000, {7, 12, 1}, 125'000},
                                           Case{87, 250'000, {3, 12, 1}, 250'000},
                                           Case{87, 500'000, {1, 12, 1}, 500'000},
                                           Case{87, 800'000, {0, 15, 2}, 800'000},
                                           Case{87, 1'000'000, {0, 12, 1}, 1'000'000},
                                           Case{87, 2'000'000, {0, 5, 0}, 2'000'000},
                                           Case{75, 625, {1023, 15, 7}, 625}));

TEST(KernelCrossCheckDifferences, KernelStaysBelowTheSamplePointTheCalculatorTakesTheNearest)
{
    // With 16 quanta, 12/16 is 75 % and 13/16 is 81.25 %. The kernel may not exceed 80 % and takes
    // the first; the calculator takes the second as the nearer one. The parentheses keep the
    // commas of the braces from splitting the macro's arguments.
    EXPECT_EQ(kernelBitTiming(1'000'000, 800), (Registers{0, 10, 3}));
    EXPECT_EQ(calculator(80, 1'000'000).registers, (Registers{0, 11, 2}));
}

TEST(KernelCrossCheckDifferences, KernelFindsFractionalRatesTheCalculatorSearchesWholeBitTimes)
{
    // The kernel's registers make 24 * 20 = 480 clocks, which is 33,333.3 bit/s.
    EXPECT_EQ(kernelBitTiming(33'333, 750), (Registers{23, 13, 4}));
    EXPECT_EQ(calculator(75, 33'333).rate, 33'264);
}

TEST(KernelCrossCheckDifferences, KernelRefusesWhatTheCalculatorMovesToTheNextRate)
{
    // One quantum per clock gives 4,000,000 with 4 quanta or 3,200,000 with 5. Both miss by
    // 400,000, about 111 per mille, which is beyond the limit of 50.
    EXPECT_FALSE(kernelBitTiming(3'600'000, 750).has_value());
    const Calculated ours = calculator(75, 3'600'000);
    EXPECT_EQ(ours.rate, 4'000'000);
    EXPECT_EQ(ours.registers, (Registers{0, 1, 0}));
}

} // namespace
