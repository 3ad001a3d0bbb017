#pragma once

#include "platform/Clock.h"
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

// A card on a virtual clock that keeps nothing on disk; the buses carry only what the test adds.
struct CardFixture {
    explicit CardFixture(CardDescription d, bool persist = false, std::string folder = {})
        : description(std::move(d))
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
        d.images = {{1, 0x0E, d.firmwareVersion}};
        return d;
    }
    static CardDescription quietPci()
    {
        CardDescription d = *HardwareDescription::parse(R"({"cards":[{"family":"pci","flexray":2,"can":2}]})")->cards.begin();
        d.images = {{1, 0x09, d.firmwareVersion}};
        return d;
    }
    void run(uint64_t ns)
    {
        clock.advance(ns);
        card->pump();
    }
    uint32_t rd(Space s, uint32_t offset) { return card->read(s, offset); }
    void wr(Space s, uint32_t offset, uint32_t value) { card->write(s, offset, value); }

    CardDescription description;
    platform::VirtualClock clock{1'000'000'000};
    RecordCollector records;
    std::unique_ptr<SimCard> card;
};

} // namespace sim::test
