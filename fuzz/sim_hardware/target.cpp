#include "platform/Clock.h"
#include "sim/card/HardwareDescription.h"
#include "sim/card/SimCard.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

class NullSink : public sim::RecordSink {
public:
    void onRecord(std::span<const uint32_t>) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto hw = sim::HardwareDescription::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!hw) {
        if (hw.error().reason().empty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    // A description that parses must give cards that run.
    for (const sim::CardDescription& description : hw->cards) {
        platform::VirtualClock clock;
        sim::SimCardOptions options;
        options.persist = false;
        sim::SimCard card(description, clock, options);
        NullSink sink;
        card.setRecordSink(&sink);
        // Starts a USB card's stream; a PCI card takes the same bit as the choice of layout 2.
        card.write(sim::Space::Card, sim::CardReg::ReceiveControl,
                   description.family == sim::CardFamily::Usb ? sim::CardReg::Gidx::Start
                                                              : sim::CardReg::Receive::Version2);
        card.write(sim::Space::Card, sim::CardReg::PassiveMode, 0xF);
        card.write(sim::Space::Card, sim::CardReg::Enable, 0x60000000);
        card.advanceTo(card.now() + 20'000'000);
    }
    return 0;
}
