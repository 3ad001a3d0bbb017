#pragma once

// What the controller runs on a simulated PCI card share: the card of tests/data/pci_bus_cards.json
// opened and initialised through the driver, and the packets it receives, kept as plain values.

#include "cardapi/cards/CardPMC.h"
#include "cardapi/core/Error.h"
#include "cardapi/tests/PciTestSupport.h"
#include "protocol/CardWordFormat.h"
#include "protocol/PacketList.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace tvtest {

// The PMC II card of pci_bus_cards.json: 2 FlexRay and 4 CAN controllers. FlexRay controller 0
// shares its cluster with two coldstart nodes (frames 1 and 2) and a node sending frame 20 on
// channel A; controller 1 is alone. CAN controller 0 shares its bus with a node sending 0x123 and
// one that only acknowledges; controller 1 is alone.
inline constexpr uint32_t kBusCardSlot = 0;
inline constexpr uint32_t kPartnerFrame = 20;
inline constexpr uint32_t kPartnerCanId = 0x123;

struct FrameSeen {
    uint32_t header = 0;
    uint32_t channel = 0;
    uint32_t controller = 0;
    uint32_t id() const { return header & tv::cardword::FrameHeader::FrameId; }
};

struct AcknowledgeSeen {
    uint32_t bufferId = 0;
    uint32_t header = 0;
    uint32_t headerCrc = 0;
    uint32_t channel = 0;
    uint32_t controller = 0;
    std::vector<uint8_t> data;
    uint32_t id() const { return header & tv::cardword::TxAckHeader::FrameId; }
};

struct CanSeen {
    uint32_t identifier = 0;
    uint32_t flags = 0;
    uint32_t controller = 0;
    std::array<uint8_t, 8> data{};
    bool transmitted() const { return (flags & tv::cardword::CANFlags::Transmitted) != 0; }
    uint32_t dlc() const { return (flags & tv::cardword::CANFlags::DataLengthCode) >> 8; }
};

// Everything received since the collector was made.
struct PacketsSeen {
    std::vector<FrameSeen> frames;
    std::vector<AcknowledgeSeen> acknowledges;
    std::vector<CanSeen> can;

    void Take(const tvPacket* list)
    {
        for (const tvPacket* p = list; p != nullptr; p = p->next) {
            switch (p->type) {
            case tvPacketTypeFlexRay: {
                const auto* f = static_cast<const tvFlexRayFrame*>(p->payload);
                frames.push_back({f->header, f->channel, f->controllerIndex});
                break;
            }
            case tvPacketTypeTxAcknowledge: {
                const auto* a = static_cast<const tvTxAcknowledgePacket*>(p->payload);
                const uint32_t words = (a->header & tv::cardword::TxAckHeader::PayloadLength)
                                    >> tv::cardword::TxAckHeader::PayloadLengthShift;
                AcknowledgeSeen seen{a->bufferId, a->header, a->headerCrc, a->channel, a->controllerIndex, {}};
                if (a->data != nullptr)
                    seen.data.assign(a->data, a->data + 2 * words);
                acknowledges.push_back(std::move(seen));
                break;
            }
            case tvPacketTypeCAN: {
                const auto* c = static_cast<const tvCANPacket*>(p->payload);
                CanSeen seen{c->identifier, c->flags, c->controllerIndex, {}};
                std::memcpy(seen.data.data(), c->data, 8);
                can.push_back(seen);
                break;
            }
            default:
                break;
            }
        }
    }
};

// Receives from the card until `done` holds for what came in, or the guard time has passed.
template <typename Done>
bool ReceiveUntil(tvb::CardBase& card, PacketsSeen& seen, Done done)
{
    return AskUntil([&] {
        tvPacket* list = nullptr;
        if (card.Receive(&list) != 0)
            return false;
        seen.Take(list);
        tv::FreeBlock(list);
        return done(seen);
    });
}

// The card's model lists every request a real card would have ignored (a locked header written, a
// data section in the header partition, a transfer while busy); a run must leave none.
inline void ExpectNothingRefused(uint32_t slot)
{
    EXPECT_EQ(platform::Device::simulate(slot, "violations"), 0u) << "the card refused requests (standard error)";
}

// Waits until the card's time stamp has run past `us` microseconds; true when it has.
inline bool CardTimePast(tvb::CardBase& card, uint32_t us)
{
    return AskUntil([&] {
        uint32_t now = 0;
        uint64_t counter = 0;
        return card.GetCurrentTimeStamp(&now, &counter) == 0 && now > us;
    });
}

inline uint32_t CardTime(tvb::CardBase& card)
{
    uint32_t now = 0;
    uint64_t counter = 0;
    EXPECT_EQ(card.GetCurrentTimeStamp(&now, &counter), 0u);
    return now;
}

// A card of pci_bus_cards.json opened with access and initialised: its controllers are in their
// configuration state with cleared message RAMs.
class PciBusCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
        WatchWaiting waiting;
        ASSERT_EQ(card.Open(DevicePath(kBusCardSlot), nullptr, false), 0u);
        ASSERT_EQ(card.Init(), 0u);
        ASSERT_TRUE(waiting.Wait());
        platform::Device::simulate(kBusCardSlot, "violations"); // a test that failed early leaves some
    }
    void TearDown() override
    {
        ExpectNothingRefused(kBusCardSlot);
        card.Close();
    }

    tvb::CardPMC card{Descriptor(tvb::kCardTypePMC2, 2, 4)};
};

} // namespace tvtest
