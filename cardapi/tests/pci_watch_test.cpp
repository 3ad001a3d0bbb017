// The removal watch of the PCI cards against the driver and the simulated cards: a surprise
// removal or a stand-by hands the card back to the card layer, whose release deletes it on a
// thread of its own; a card deleted by its owner while the system takes it away is deleted once,
// without a deadlock and without waiting out a time-out.

#include "cardapi/cards/CardPMC.h"
#include "cardapi/cards/CardVorudar.h"
#include "cardapi/core/Lock.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/tests/PciTestSupport.h"
#include "platform/Device.h"
#include "platform/Event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvb;
using namespace tvtest;
using namespace std::chrono_literals;

// A PMC II card in slot 0, a Vorudar II card in slot 1 and Vorudar II cards in slots 2 to 4, each
// for one surprise removal.
const auto* const gCards =
    ::testing::AddGlobalTestEnvironment(new SimulatedPciCards("pci_watch_cards.json"));

constexpr uint32_t kFirstSpareVorudar = 2;
constexpr uint32_t kSpareVorudars = 3;

// Only guards a failing test against hanging; a passing one never waits it out.
const auto kGuard = tvtest::guard();

// The card layer as the watch meets it: a table of cards with their locks, and a release that
// queues the hand-back to a worker of its own, which takes the table lock, then the card's lock,
// and deletes the card. A card its owner took back first is not found and left alone.
class CardTable : public CardRelease {
public:
    CardTable() : worker_([this] { Run(); }) {}
    ~CardTable() override
    {
        {
            std::lock_guard lock(queueMutex_);
            stop_ = true;
        }
        queueChanged_.notify_all();
        worker_.join();
        // Cards a failed test left behind: their watches must end while the table still exists.
        for (auto& [card, lock] : table_) {
            tvThreading::ScopedLock cardLock(*lock);
            delete card;
        }
    }

    // Enters an opened card. From here on only the table's own steps touch the card: they take the
    // table lock, which also orders what the test did with the card before.
    void Add(CardBase* card)
    {
        std::lock_guard lock(tableMutex_);
        table_[card] = std::make_unique<tvThreading::Lock>();
    }

    // The owner's close: out of the table, then deleted under the card's lock. A release that got
    // the table lock first has deleted the card already, as the card table's close then finds no
    // handle.
    void Close(CardBase* card)
    {
        std::lock_guard table(tableMutex_);
        auto it = table_.find(card);
        if (it == table_.end())
            return;
        {
            tvThreading::ScopedLock cardLock(*it->second);
            delete card;
        }
        table_.erase(it);
    }

    void cleanUpSpecificCommonHelper(CardBase* card, uint32_t reason) override
    {
        {
            std::lock_guard lock(queueMutex_);
            queue_.push_back({card, reason});
            ++queued_;
        }
        queueChanged_.notify_all();
    }

    // Waits until the worker has dealt with everything queued so far.
    void Drain()
    {
        std::unique_lock lock(queueMutex_);
        ASSERT_TRUE(queueChanged_.wait_for(lock, kGuard, [&] { return handled_ == queued_; }));
    }

    std::vector<uint32_t> Released()
    {
        std::lock_guard lock(queueMutex_);
        return released_;
    }
    platform::Event& releasedEvent() { return releasedEvent_; }

private:
    void Run()
    {
        std::unique_lock lock(queueMutex_);
        for (;;) {
            queueChanged_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            const auto [card, reason] = queue_.front();
            queue_.pop_front();
            lock.unlock();
            bool deleted = false;
            {
                std::lock_guard table(tableMutex_);
                if (auto it = table_.find(card); it != table_.end()) {
                    {
                        tvThreading::ScopedLock cardLock(*it->second);
                        delete card;
                    }
                    table_.erase(it);
                    deleted = true;
                }
            }
            lock.lock();
            if (deleted) {
                released_.push_back(reason);
                releasedEvent_.set();
            }
            ++handled_;
            queueChanged_.notify_all();
        }
    }

    std::mutex tableMutex_;
    std::map<CardBase*, std::unique_ptr<tvThreading::Lock>> table_;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::pair<CardBase*, uint32_t>> queue_;
    uint64_t queued_ = 0, handled_ = 0;
    std::vector<uint32_t> released_;
    platform::Event releasedEvent_{platform::Event::Reset::Auto};
    bool stop_ = false;
    std::thread worker_;
};

std::atomic<int> gCardsDeleted{0};

class CountedVorudar : public CardVorudar {
public:
    using CardVorudar::CardVorudar;
    ~CountedVorudar() override { ++gCardsDeleted; }
};

TEST(PciRemovalWatch, CloseEndsTheWatchAtOnce)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_SET_EVENT_HANDLE);
    WatchWaiting waiting;
    CardPMC card(Descriptor(kCardTypePMC2, 2, 4));
    ASSERT_EQ(card.Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
    ASSERT_TRUE(card.HasWatchThread());
    ASSERT_EQ(card.Init(), 0u);
    ASSERT_TRUE(waiting.Wait());
    EXPECT_EQ(card.Close(), 0u);
    EXPECT_FALSE(card.HasWatchThread());
    // A new open starts a new watch.
    ASSERT_EQ(card.Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
    EXPECT_TRUE(card.HasWatchThread());
}

// A second open of the same card object ends the watch of the first before it replaces the device
// that watch registers its events on; the watch starts registering as soon as the card is
// initialised, and the second open follows at once (ThreadSanitizer reports the race otherwise).
TEST(PciRemovalWatch, ASecondOpenEndsTheFirstWatchBeforeItsDeviceGoes)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_SET_EVENT_HANDLE);
    CardPMC card(Descriptor(kCardTypePMC2, 2, 4));
    ASSERT_EQ(card.Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
    ASSERT_EQ(card.Init(), 0u);
    LineSeen ended(GetCardTracer(), "[CardBasePCI::Open] DeleteCardObject-Thread still present. Deleting it.");
    ASSERT_EQ(card.Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
    EXPECT_TRUE(ended.Wait());
    // The new watch registers on the new device.
    WatchWaiting waiting;
    ASSERT_TRUE(card.HasWatchThread());
    ASSERT_EQ(card.Init(), 0u);
    EXPECT_TRUE(waiting.Wait());
    EXPECT_EQ(card.Close(), 0u);
}

TEST(PciRemovalWatch, StandbyReleasesThePmcCard)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_SET_EVENT_HANDLE);
    CardTable table;
    WatchWaiting waiting;
    auto* card = new CardPMC(Descriptor(kCardTypePMC2, 2, 4));
    card->SetCardRelease(&table);
    ASSERT_EQ(card->Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
    ASSERT_EQ(card->Init(), 0u);
    ASSERT_TRUE(waiting.Wait());
    table.Add(card);
    // A second opener that watches the card go down; "Debug" = 1 lets it share the device.
    auto probe = platform::Device::open(DevicePath(kSlotPmc2));
    ASSERT_TRUE(probe);
    // The driver tells of the stand-by when the card is back.
    ASSERT_EQ(platform::Device::simulate(kSlotPmc2, "sleep"), 0u);
    // The card takes no requests once it is down; only then does a wake bring it back.
    ASSERT_TRUE(AskUntil([&] {
        tvd::MemorySizesReply sizes{};
        return !probe->control(tvd::IOCTL_TVD_GET_MEMORY_SIZES, nullptr, 0, &sizes, sizeof sizes).ok();
    }));
    ASSERT_EQ(platform::Device::simulate(kSlotPmc2, "wake"), 0u);
    ASSERT_TRUE(table.releasedEvent().wait(kGuard));
    EXPECT_THAT(table.Released(), ::testing::ElementsAre(uint32_t(kReleaseStandby)));
}

TEST(PciRemovalWatch, DestructorRacingRemovalDeletesTheCardOnce)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_SET_EVENT_HANDLE);
    CardTable table;
    gCardsDeleted = 0;
    for (uint32_t round = 0; round < kSpareVorudars; ++round) {
        SCOPED_TRACE(round);
        const uint32_t slot = kFirstSpareVorudar + round;
        WatchWaiting waiting;
        auto* card = new CountedVorudar(Descriptor(kCardTypeVorudar, 1, 0));
        card->SetCardRelease(&table);
        ASSERT_EQ(card->Open(DevicePath(slot), nullptr, false), 0u);
        ASSERT_EQ(card->Init(), 0u);
        ASSERT_TRUE(waiting.Wait());
        table.Add(card);
        std::thread system([slot] { EXPECT_EQ(platform::Device::simulate(slot, "surprise-remove"), 0u); });
        if (round % 2 == 0)
            std::this_thread::yield();
        table.Close(card);
        system.join();
        table.Drain();
        EXPECT_EQ(gCardsDeleted.load(), int(round + 1));
    }
}

// Last: the Vorudar card stays removed for the rest of the process.
TEST(PciRemovalWatch, SurpriseRemovalReleasesTheVorudarCard)
{
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
    TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_SET_EVENT_HANDLE);
    CardTable table;
    WatchWaiting waiting;
    auto* card = new CardVorudar(Descriptor(kCardTypeVorudar, 1, 2));
    card->SetCardRelease(&table);
    ASSERT_EQ(card->Open(DevicePath(kSlotVorudar), nullptr, false), 0u);
    ASSERT_EQ(card->Init(), 0u);
    ASSERT_TRUE(waiting.Wait());
    table.Add(card);
    ASSERT_EQ(platform::Device::simulate(kSlotVorudar, "surprise-remove"), 0u);
    ASSERT_TRUE(table.releasedEvent().wait(kGuard));
    EXPECT_THAT(table.Released(), ::testing::ElementsAre(uint32_t(kReleaseSurpriseRemoval)));
}

} // namespace
