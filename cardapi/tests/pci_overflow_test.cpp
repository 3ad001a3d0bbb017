// The PCI card's overflow as the card library's caller sees it: a PMC II card of pci_cards.json
// behind the driver in this process, on the host's virtual clock, numbering its timer packets. A
// caller that stops receiving while the card keeps producing finds, when it reads on, every receive
// succeeding and in the list the packets before the gap, the card's overflow packet (an error packet
// of type 1, TarvicOverflow) counting the packets the card dropped, then the packets after it.

#include "cardapi/cards/CardPMC.h"
#include "cardapi/core/Error.h"
#include "cardapi/tests/PciTestSupport.h"
#include "devicehost/SimClockHooks.h"
#include "protocol/PacketList.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace tvtest;

// A hook of the driver host library this process loads from the build tree.
void* HostHook(const char* name)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return nullptr;
    std::string path(self, size_t(n));
    path = path.substr(0, path.rfind('/')) + "/../lib/tarvic/libTVK310Host.so";
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return library ? ::dlsym(library, name) : nullptr;
}

// The cards of pci_cards.json, on the host's virtual clock (chosen before the first open).
class VirtualClockCards : public SimulatedPciCards {
public:
    void SetUp() override
    {
        if (chosen_)
            return; // a repeated run: the host stays as it was built
        SimulatedPciCards::SetUp();
        const auto useVirtual = reinterpret_cast<devicehost::SimPciUseVirtualClockFn>(HostHook("tvSimPciUseVirtualClock"));
        ASSERT_NE(useVirtual, nullptr);
        ASSERT_EQ(useVirtual(1'000'000'000), 1) << "the host was built before its clock was chosen";
        chosen_ = true;
    }

private:
    bool chosen_ = false;
};
const auto* const gCards = ::testing::AddGlobalTestEnvironment(new VirtualClockCards);

void Advance(uint64_t ns)
{
    static const auto advance = reinterpret_cast<devicehost::SimPciAdvanceClockFn>(HostHook("tvSimPciAdvanceClock"));
    ASSERT_NE(advance, nullptr);
    advance(ns);
}

// What the card dropped since the host was built.
uint64_t Dropped(uint32_t card)
{
    static const auto counts = reinterpret_cast<devicehost::SimPciRecordCountsFn>(HostHook("tvSimPciRecordCounts"));
    uint64_t accepted = 0, dropped = 0;
    EXPECT_EQ(counts(card, &accepted, &dropped), 1);
    return dropped;
}

TEST(PciOverflow, ACallerThatStopsReadingFindsTheGapMarkedAndReadsOn)
{
    const uint64_t droppedBefore = Dropped(kSlotPmc2);
    tvb::CardPMC card{Descriptor(tvb::kCardTypePMC2, 2, 4)};
    ASSERT_EQ(card.Open(DevicePath(kSlotPmc2), nullptr, false), 0u);
    ASSERT_EQ(card.Init(), 0u);
    ASSERT_EQ(card.SetTimer(true, 20), 0u); // a numbered timer packet every 20 units

    std::vector<uint32_t> counters, stamps;
    struct Gap {
        size_t at;
        tvErrorPacket packet;
    };
    std::vector<Gap> gaps;
    const auto readFor = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            Advance(1'000'000);
            tvPacket* list = nullptr;
            ASSERT_EQ(card.Receive(&list), 0u) << "round " << round;
            for (const tvPacket* p = list; p; p = p->next) {
                const auto* words = static_cast<const uint32_t*>(p->payload);
                if (p->type == tvPacketTypeTriggerLegacy) {
                    stamps.push_back(words[2]);
                    counters.push_back(words[3]); // the card's count of its timer packets
                } else if (p->type == tvPacketTypeError) {
                    gaps.push_back({counters.size(), *static_cast<const tvErrorPacket*>(p->payload)});
                } else {
                    ADD_FAILURE() << "packet type " << p->type;
                }
            }
            tv::FreeBlock(list);
        }
    };
    readFor(20);
    ASSERT_FALSE(counters.empty());
    ASSERT_TRUE(gaps.empty());
    ASSERT_EQ(Dropped(kSlotPmc2), droppedBefore);

    Advance(5'000'000'000ull); // the caller stops reading: the card's ring and memory fill
    ASSERT_GT(Dropped(kSlotPmc2), droppedBefore) << "the card overflowed";
    readFor(200);
    ASSERT_EQ(card.SetTimer(false, 0), 0u);

    ASSERT_EQ(gaps.size(), 1u);
    const Gap& gap = gaps[0];
    ASSERT_GT(gap.at, 0u);
    ASSERT_LT(gap.at, counters.size()) << "packets after the gap";
    for (size_t i = 1; i < counters.size(); ++i)
        if (i != gap.at)
            ASSERT_EQ(counters[i], counters[i - 1] + 1) << "nothing lost but at the gap, at " << i;
    EXPECT_EQ(gap.packet.errorType, 1u);
    EXPECT_EQ(gap.packet.details[0], counters[gap.at] - counters[gap.at - 1] - 1) << "the packets lost";
    EXPECT_EQ(gap.packet.details[0], Dropped(kSlotPmc2) - droppedBefore) << "every one the card dropped";
    EXPECT_LT(stamps[gap.at - 1], gap.packet.timeStamp) << "the first lost";
    EXPECT_LE(gap.packet.timeStamp, gap.packet.details[1]);
    EXPECT_LT(gap.packet.details[1], stamps[gap.at]) << "the last lost";
    EXPECT_EQ(gap.packet.cycle, 0u);
    EXPECT_EQ(gap.packet.controllerIndex, 0u);
    EXPECT_EQ(gap.packet.detail, 0u);
    card.Close();
}

} // namespace
