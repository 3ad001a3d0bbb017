// A shutdown signals the driver-host daemon while this program has an image selection open on the
// PMC II: the daemon serves this program's work on the flash to its end and holds the start lock
// meanwhile, so that nobody starts a second daemon over the same cards. Another program waits for
// none of it: the listing of one that was connected, and of one started meanwhile, ends at once
// without the PCI-family cards and says that the driver host is ending; once the daemon has gone,
// their next listing has the cards again. The selection is kept.

#include "cardapi/api/Common.h"
#include "cardapi/tests/TestSupport.h"
#include "devicehost/DaemonSocket.h"
#include "devicehost/tests/LinePeer.h"
#include "devicehost/tests/ProcessEnds.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tvb {
namespace {

using devicehost::daemon::test::endsWithin;
using devicehost::daemon::test::LinePeer;
using devicehost::daemon::test::removedWithin;

constexpr uint32_t kOpenForReconfiguration = 0x20000000;
constexpr uint32_t kCardTypeUsb = 14;
constexpr uint32_t kSlot = 2;

// Before the card library first reaches the driver.
class ThroughTheDaemon : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("TVK310_BACKEND", "daemon", 1); }
};
const auto* const gThroughTheDaemon = ::testing::AddGlobalTestEnvironment(new ThroughTheDaemon);

std::string ownFolder()
{
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&ownFolder), &info);
    const std::string path = info.dli_fname;
    return path.substr(0, path.rfind('/'));
}

// A program linked to libtvBase.so that lists the cards at each "list" (tests/list_program).
class Lister : public LinePeer {
public:
    Lister() : LinePeer(ownFolder() + "/list_cards") {}

    struct Listing {
        unsigned all = 0, pci = 0;
        std::string reason; // "-" when both families are reached
        std::chrono::milliseconds took{};
    };
    Listing list()
    {
        const auto started = std::chrono::steady_clock::now();
        const auto words = ask("list");
        Listing listing;
        listing.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_GE(words.size(), 3u);
        if (words.size() < 3)
            return listing;
        listing.all = unsigned(std::stoul(words[0]));
        listing.pci = unsigned(std::stoul(words[1]));
        for (size_t i = 2; i < words.size(); ++i)
            listing.reason += (i > 2 ? " " : "") + words[i];
        return listing;
    }
};

uint32_t pciCard(Common& common)
{
    tvCardInfo* list = nullptr;
    EXPECT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
    uint32_t card = 0;
    for (const tvCardInfo* c = list; c != nullptr; c = c->Next)
        if (card == 0 && c->CardType != kCardTypeUsb)
            card = c->CardId;
    EXPECT_EQ(FreeMemory(tvMemoryCardInfoList, list), 0u);
    return card;
}

TEST(EndingDaemon, NoProgramWaitsForItAndTheSelectionIsKept)
{
    Common common{nullptr};
    Lister connected;
    const auto before = connected.list();
    ASSERT_GE(before.pci, 1u) << before.reason;

    const uint32_t card = pciCard(common);
    ASSERT_NE(card, 0u);
    tvHandle selection = nullptr;
    ASSERT_EQ(common.OpenInternal(&selection, card, kOpenForReconfiguration), 0u);
    ASSERT_EQ(common.FWSelectImage(selection, kSlot), 0u);

    const auto folder = devicehost::daemon::daemonFolder();
    ASSERT_TRUE(folder) << folder.error().text();
    const pid_t daemon = devicehost::daemon::servingDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(removedWithin(*folder, devicehost::daemon::kSocketName, tvtest::guard(),
                              [&] { ::kill(daemon, SIGTERM); }))
        << "the daemon lets go of its socket at once";

    const std::string ending = "PCI-family cards cannot be reached: driver host ending: the driver-host daemon (process "
                               + std::to_string(daemon) + ")";
    Lister startedMeanwhile;
    for (Lister* program : {&connected, &startedMeanwhile}) {
        SCOPED_TRACE(program == &connected ? "connected before" : "started meanwhile");
        const auto during = program->list();
        std::printf("a listing while the daemon ends took %lld ms\n", static_cast<long long>(during.took.count()));
        EXPECT_EQ(during.pci, 0u);
        EXPECT_EQ(during.all, before.all - before.pci) << "the USB card is listed";
        EXPECT_NE(during.reason.find(ending), std::string::npos) << during.reason;
    }
    EXPECT_FALSE(endsWithin(daemon, std::chrono::milliseconds(0))) << "the daemon serves the selection";

    EXPECT_EQ(common.Close(selection, 0), 0u);
    ASSERT_TRUE(endsWithin(daemon, tvtest::guard())) << "the daemon ends once the selection is closed";
    for (Lister* program : {&connected, &startedMeanwhile}) {
        const auto after = program->list();
        EXPECT_EQ(after.pci, before.pci) << after.reason;
        EXPECT_EQ(after.reason, "-");
    }

    tvHandle reopened = nullptr;
    ASSERT_EQ(common.OpenInternal(&reopened, card, kOpenForReconfiguration), 0u);
    tvFWImageInfo info{};
    EXPECT_EQ(common.FWGetImageInfo(reopened, kSlot, &info), 0u);
    EXPECT_EQ(info.Flags & 1, 1u) << "the card starts from the slot selected";
    EXPECT_EQ(common.Close(reopened, 0), 0u);
}

} // namespace
} // namespace tvb
