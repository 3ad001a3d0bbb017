#pragma once

#include <QMetaType>

#include <cstdint>

// One bit-timing configuration of a CAN controller clocked at 16 MHz, passed by value between the
// card plug-in and the calculator. The register fields hold what the controller's bit-timing
// register takes: lengths in time quanta minus one.
struct TimingRegister {
    int64_t baudRate = 0;    // bit/s
    uint8_t samplePoint = 0; // percent of the bit time
    uint16_t brp = 0;        // prescaler - 1
    uint16_t tseg1 = 0;      // time segment 1 in quanta - 1
    uint16_t tseg2 = 0;      // time segment 2 in quanta - 1
    uint16_t sjw = 0;        // synchronisation jump width register value
    uint8_t reserved8 = 0;   // carried, never interpreted
    uint32_t reserved32 = 0; // carried, never interpreted

    friend bool operator==(const TimingRegister&, const TimingRegister&) = default;
};

// Both sides of the plug-in boundary compile this record; they must agree on its layout.
static_assert(sizeof(TimingRegister) == 24);

Q_DECLARE_METATYPE(TimingRegister)
