#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim::pocklet {

// Everything the device answers with, settable by tests; the set commands change it too.
struct PockletState {
    std::array<uint8_t, 4> version{2, 1, 0, 7};

    // Connected hardware: payload byte 0, byte 1, bytes 4-7 and bytes 8-11.
    uint8_t connectedKind = 1;
    uint8_t connectedCount = 4;
    uint32_t connectedId = 0x0A0B0C0D;
    uint32_t connectedFlag = 1;

    bool locked = false;
    uint8_t lockValue = 0;

    uint64_t serial = 0x00000001'20304050ull;
    std::array<uint8_t, 6> mac{0x00, 0x50, 0xC2, 0x7A, 0x10, 0x01};
    std::array<uint8_t, 12> nicConfig{127, 0, 0, 1, 255, 0, 0, 0, 127, 0, 0, 254};
    uint16_t transferControl = 0;

    // Hardware configuration (the serial number above travels in front of it).
    std::array<uint8_t, 4> hardwareVersion{1, 2, 0, 0};
    std::array<uint8_t, 16> baseConfig{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Elements 0-3 are the module type codes of the four module slots.
    std::array<uint8_t, 32> moduleConfig{0x11, 0x22, 0x00, 0x31};
    uint8_t configValue = 3;
    bool configFlag = true;

    uint8_t softwareFlags = 0x05; // bits 0-6
    uint32_t softwareValue1 = 0x00020001;
    uint32_t softwareValue2 = 0x00000010;

    struct FpgaEntry {
        uint32_t id = 0;
        std::array<uint8_t, 4> version{};
        uint32_t size = 0;
        std::array<uint8_t, 4> extra{};
    };
    std::vector<FpgaEntry> fpga{{0x00010001, {1, 0, 2, 0}, 0x00020000, {'F', 'R', '0', '1'}},
                                {0x00020001, {1, 1, 0, 0}, 0x00010000, {'C', 'A', 'N', '1'}}};

    bool appRunning = false;
    uint8_t statusState = 1;
    std::vector<uint8_t> statusValues{0, 1, 2};

    uint8_t rbsState = 0;
    // Six raw bytes per entry, as they go on the wire.
    std::vector<std::array<uint8_t, 6>> rbsEntries{{1, 0x85, 0x01, 0x00, 0x00, 0x64}};

    uint64_t timeStamp = 0x00000002'00000010ull;
    std::array<char, 16> versionString{'P', 'o', 'c', 'k', 'l', 'e', 't', ' ', 'V', '2', '.', '1', '.', '0', '.', '7'};
    uint8_t manipulationActive = 0;
};

} // namespace sim::pocklet
