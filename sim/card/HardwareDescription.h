#pragma once

#include "sim/card/CanBus.h"
#include "sim/card/FlexRayBus.h"
#include "sim/card/ImageTable.h"

#include "platform/Expected.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class CardFamily { Pci, Usb };

// A FlexRay cluster: its timing, which a controller must be configured with to integrate, and the
// frames its other nodes send.
struct FlexRayClusterDescription {
    FlexRayTiming timing = kStandardFlexRayCluster;
    std::vector<RemoteFlexRayFrame> frames;
};

struct CanBusDescription {
    uint32_t bitrate = 500'000;
    std::vector<RemoteCanFrame> frames;
    uint32_t silentNodes = 0; // nodes that only acknowledge
};

struct ImageDescription {
    uint32_t slot = 0;
    uint32_t typeWord = 0;
    uint32_t versionWord = 0;
};

// One simulated card: what it reports about itself, its flash and the traffic on its buses.
struct CardDescription {
    CardFamily family = CardFamily::Pci;
    uint32_t type = 9; // 5, 7, 8 Cardbus/PMC, 9 PMC II, 14 USB
    std::string serial = "100001";
    uint32_t vendorId = 0x2042;
    uint32_t firmwareVersion = 0x00060301;
    uint32_t hardwareVersion = 0x00010000;
    uint32_t features = 0; // bits 28-31 of both feature registers
    uint32_t flexray = 2;
    uint32_t can = 4;
    uint32_t selfSync = 0;
    uint32_t canPresentMask = 0x0F;
    uint32_t flashBytes = 0x2000000;
    SlotLayout slots{0x20000, 0x380000, 9};
    std::vector<ImageDescription> images;
    uint32_t bootSlot = 1;
    std::vector<FlexRayClusterDescription> flexrayBuses; // one per FlexRay controller (missing: default)
    std::vector<CanBusDescription> canBuses;             // one per CAN controller
    // "traffic": "built-in" in place of the two lists gives every bus the built-in cards' steady
    // traffic.

    // The serial number as the card registers show it: the leading decimal digits of the text.
    uint64_t serialNumber() const;
    // The serial text reduced to characters that are safe in a file name.
    std::string fileStem() const;
};

// The simulated hardware of one run.
struct HardwareDescription {
    std::vector<CardDescription> cards;

    // One PCI-family card with two FlexRay and four CAN controllers and one USB card, with steady
    // traffic on every bus.
    static HardwareDescription builtIn();
    // Parses a description, or says where and why it is refused (SystemError::InvalidParameter).
    static platform::Expected<HardwareDescription> parse(std::string_view json);
    // The file named by TARVIC_SIM_HARDWARE, or the built-in description when the variable is unset.
    // A file that cannot be read (SystemError::FileNotFound) or parsed gives the reason, naming the file.
    static platform::Expected<HardwareDescription> load();
};

// Folder of the per-user simulated card state: $XDG_STATE_HOME/tarvic, else ~/.local/state/tarvic.
std::string simulationStateFolder();

} // namespace sim
