#pragma once

#include "platform/Clock.h"
#include "sim/card/ERay.h"
#include "sim/card/SimCard.h"

#include <memory>
#include <vector>

namespace sim::test {

// Collects every record the card produces, one word vector per record.
class RecordCollector : public RecordSink {
public:
    void onRecord(std::span<const uint32_t> words) override { records.emplace_back(words.begin(), words.end()); }
    std::vector<std::vector<uint32_t>> ofKind(uint32_t kind) const
    {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& r : records)
            if (!r.empty() && r[0] == kind)
                out.push_back(r);
        return out;
    }
    std::vector<std::vector<uint32_t>> records;
};

// The body of a record: its words after the header.
inline std::vector<uint32_t> body(const std::vector<uint32_t>& record, RecordLayout layout)
{
    return {record.begin() + headerWords(layout), record.end()};
}

// A card on a virtual clock that keeps nothing on disk; the buses carry only what the test adds.
struct CardFixture {
    explicit CardFixture(CardDescription d, bool persist = false, std::string folder = {}) : description(std::move(d))
    {
        SimCardOptions options;
        options.persist = persist;
        options.stateFolder = std::move(folder);
        card = std::make_unique<SimCard>(description, clock, options);
        card->setRecordSink(&records);
    }
    static CardDescription quietUsb()
    {
        CardDescription d = *HardwareDescription::parse(R"({"cards":[{"family":"usb"}]})")->cards.begin();
        d.images = {{1, imageTypeWord(d.flexray, d.can), d.firmwareVersion}};
        return d;
    }
    static CardDescription quietPci()
    {
        CardDescription d =
            *HardwareDescription::parse(R"({"cards":[{"family":"pci","flexray":2,"can":2}]})")->cards.begin();
        d.images = {{1, imageTypeWord(d.flexray, d.can), d.firmwareVersion}};
        return d;
    }
    // A Vorudar II: a Cardbus card with one FlexRay and two CAN controllers.
    static CardDescription quietCardbus()
    {
        CardDescription d =
            *HardwareDescription::parse(R"({"cards":[{"family":"pci","type":5,"flexray":1,"can":2}]})")->cards.begin();
        d.images = {{1, 0x05, d.firmwareVersion}};
        return d;
    }
    // The description with remote coldstart nodes (ids 1, 2, ...) on every FlexRay bus: two keep
    // the cluster running by themselves, one needs a coldstart partner.
    static CardDescription withColdstartNodes(CardDescription d, uint32_t nodes)
    {
        d.flexrayBuses.resize(d.flexray);
        for (FlexRayClusterDescription& bus : d.flexrayBuses)
            for (uint32_t id = 1; id <= nodes; ++id) {
                RemoteFlexRayFrame f;
                f.id = id;
                f.sync = f.startup = true;
                bus.frames.push_back(f);
            }
        return d;
    }
    // Configures the cluster registers of an E-Ray (block offset) for the standard cluster.
    void configureCluster(uint32_t block = 0)
    {
        const FlexRayClusterRegisters c = clusterRegisters(kStandardFlexRayCluster);
        wr(Space::Controllers, block + BoschERay::GTUC1, c.gtuc1);
        wr(Space::Controllers, block + BoschERay::GTUC2, c.gtuc2);
        wr(Space::Controllers, block + BoschERay::GTUC7, c.gtuc7);
        wr(Space::Controllers, block + BoschERay::GTUC8, c.gtuc8);
        wr(Space::Controllers, block + BoschERay::MHDC, c.mhdc);
    }
    // A CHI command written the way the drivers do: read SUCC1, replace CMD, write back.
    void chi(ChiCommand cmd, uint32_t block = 0)
    {
        const uint32_t succ1 = rd(Space::Controllers, block + BoschERay::SUCC1);
        wr(Space::Controllers, block + BoschERay::SUCC1, (succ1 & ~0xFu) | static_cast<uint32_t>(cmd));
    }
    // Unlock, READY, RUN (optionally with ALLOW_COLDSTART), then the integration time.
    void startController(bool coldstart = false, uint32_t block = 0)
    {
        wr(Space::Controllers, block + BoschERay::LCK, 0xCE);
        wr(Space::Controllers, block + BoschERay::LCK, 0x31);
        chi(ChiCommand::Ready, block);
        if (coldstart)
            chi(ChiCommand::AllowColdstart, block);
        chi(ChiCommand::Run, block);
        integrate();
    }
    // Long enough for a started controller to integrate into a running cluster.
    void integrate() { run((kIntegrationCycles + 1) * kStandardFlexRayCluster.cycleNs); }
    // Runs the card for ns of model time from where it is (its register accesses have taken model
    // time of their own, so the model may be ahead of the clock).
    void run(uint64_t ns)
    {
        clock.advance(ns);
        card->advanceTo(card->now() + ns);
    }
    uint32_t rd(Space s, uint32_t offset) { return card->read(s, offset); }
    // Polls a register back to back until the busy bits read 0, as the drivers wait for a busy bit
    // before the next request; false when they are still set after `reads` reads.
    bool waitWhileSet(Space s, uint32_t offset, uint32_t busyBits, int reads = 999)
    {
        for (int i = 0; i < reads; ++i)
            if (!(rd(s, offset) & busyBits))
                return true;
        return false;
    }
    void wr(Space s, uint32_t offset, uint32_t value) { card->write(s, offset, value); }

    CardDescription description;
    platform::VirtualClock clock{1'000'000'000};
    RecordCollector records;
    std::unique_ptr<SimCard> card;
};

} // namespace sim::test
