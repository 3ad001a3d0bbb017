#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace sim::pci {

// Host memory as a bus master sees it: the card writes through bus addresses only.
class BusMemory {
public:
    virtual ~BusMemory() = default;
    // Copies the bytes to the bus address. False when no live host buffer covers the whole range;
    // nothing is written then.
    virtual bool writeBus(uint64_t busAddress, std::span<const uint8_t> bytes) = 0;
};

// The card's interrupt pin. Level-triggered: the card holds it asserted while a cause is pending.
class InterruptLine {
public:
    virtual ~InterruptLine() = default;
    virtual void setLevel(bool asserted) = 0;
};

// Called for misuse that a correct driver never commits (a DMA write outside a live common buffer,
// a burst longer than the data the card holds). The default aborts with the message, so that such
// a fault can never pass silently; tests install their own handler to assert on it.
using FaultHandler = std::function<void(const std::string& what)>;
FaultHandler abortingFaultHandler();

} // namespace sim::pci
