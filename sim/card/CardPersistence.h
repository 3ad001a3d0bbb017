#pragma once

#include "sim/card/HardwareDescription.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sim {

// Options that are not part of the description.
// Model time one register access takes (our choices): a read or write across the PCI bus, and a
// round trip through the USB transport (one high-speed microframe). Polls without a pause thereby
// see busy bits clear, as on the hardware.
inline constexpr uint64_t kPciRegisterAccessNs = 500;
inline constexpr uint64_t kUsbRegisterAccessNs = 125'000;

struct SimCardOptions {
    bool persist = true;                      // keep flash, image selection and user card id in the state folder
    std::string stateFolder;                  // empty: simulationStateFolder()
    std::optional<uint64_t> registerAccessNs; // empty: the card family's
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
