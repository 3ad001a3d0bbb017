// A driver-host daemon whose reader answers every ping while no request of the program ever ends
// (its workers hang): a listing of the cards gives up after the first slot's probe, as when the
// daemon has gone, rather than wait out the ceiling of every slot in turn while it holds the search
// lock; and it says why. The daemon is played by the test where the program looks for it.

#include "cardapi/api/Common.h"
#include "cardapi/tests/TestSupport.h"
#include "devicehost/DaemonClient.h"
#include "devicehost/tests/ScriptedDaemon.h"
#include "platform/SystemError.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tvb {
namespace {

using devicehost::daemon::test::Daemon;
using devicehost::daemon::test::ListeningDaemon;

// Before the card library first reaches the driver.
class ThroughTheDaemon : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("TVK310_BACKEND", "daemon", 1); }
};
const auto* const gThroughTheDaemon = ::testing::AddGlobalTestEnvironment(new ThroughTheDaemon);

TEST(StalledDaemon, AListingEndsAfterOneProbeAndSaysWhy)
{
    ListeningDaemon daemon(Daemon::AnswersPingsOnly);
    Common common{nullptr};

    const auto started = std::chrono::steady_clock::now();
    tvCardInfo* list = nullptr;
    EXPECT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("the listing took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
    // One probe, which waits out its ceiling: a listing that probed on would send more opens.
    ASSERT_EQ(daemon.connections().size(), 1u);
    EXPECT_EQ(daemon.connections()[0]->opens(), 1u) << "slots probed";
    EXPECT_GE(took, devicehost::daemon::kOpenCeiling) << "the probe waited for its answer up to its ceiling";
    const std::string why = tvtest::DetailText(common.CheckCardFamilies());
    EXPECT_EQ(why.rfind("PCI-family cards cannot be reached: driver host stalled: ", 0), 0u) << why;

    // The daemon answers again (no card in any slot): every slot is probed, and nothing is missing.
    daemon.connections()[0]->answerFromNowOn(platform::toValue(platform::SystemError::FileNotFound));
    ASSERT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
    EXPECT_EQ(daemon.connections()[0]->opens(), 1u + 8u);
    EXPECT_EQ(tvtest::DetailText(common.CheckCardFamilies()).find("PCI-family"), std::string::npos);
}

} // namespace
} // namespace tvb
