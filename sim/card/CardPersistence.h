#pragma once

#include "sim/card/HardwareDescription.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sim {

// Model time a register access takes (our choices). Polls without a pause thereby see busy bits
// clear, as on the hardware.
struct RegisterAccessCost {
    uint64_t readNs = 0;
    uint64_t writeNs = 0;
};
// A PCI read waits for the card's answer across the bus and the card's bridge. A PCI write is
// posted: the host goes on once the bus has taken it, four clocks of the 33 MHz bus. That is less
// than the shortest busy time of a controller, so a write that does not wait for a busy bit
// lands while the bit is still set, as it can on the hardware.
inline constexpr RegisterAccessCost kPciRegisterAccess{500, 120};
// A USB request, read or write, is a round trip through the transport: one high-speed microframe.
inline constexpr RegisterAccessCost kUsbRegisterAccess{125'000, 125'000};

// Options that are not part of the description.
struct SimCardOptions {
    bool persist = true;     // keep flash, image selection and user card id in the state folder
    std::string stateFolder; // empty: simulationStateFolder()
    std::optional<RegisterAccessCost> registerAccess; // empty: the card family's
    // The most model time one catch-up with the clock replays; 0 replays all of it. A card on the
    // real clock whose host gave it no time for longer (a process stopped, a machine far too busy)
    // skips the rest, as a card that was off the bus meanwhile, rather than replaying it all at
    // the next access.
    uint64_t maxCatchUpNs = 0;
};

// What a card keeps per user from one run to the next, in files named after its serial in the
// state folder: the flash contents (a file the flash keeps itself), the image slot selected for the
// next start and the user card id. A card that does not persist keeps all of it in memory.
class CardPersistence {
public:
    struct State {
        uint32_t userCardId = 0;
        uint32_t selectedSlot = 0;
    };

    CardPersistence(const CardDescription& description, SimCardOptions options);

    // The flash's file; empty when nothing persists.
    std::filesystem::path flashFile() const;
    // True when the flash has no contents from an earlier run.
    bool freshFlash() const;
    // The saved state, or user card id 0 and `bootSlot` when there is none.
    State load(uint32_t bootSlot) const;
    void save(const State& state) const;

private:
    std::filesystem::path file(const char* extension) const;

    std::string stem_;
    SimCardOptions options_;
};

} // namespace sim
