/*
 * Gives tests a host side for the simulated card: a buffer that takes its bus writes, a line that
 * records interrupt levels, and a list of fault messages. Tests hand these to the code under test
 * and read the public fields afterwards. A separate helper adds CAN traffic to a card profile.
 */
#pragma once

#include "sim/pci/BusMemory.h"
#include "sim/pci/PciCardProfile.h"

#include <cstring>
#include <string>
#include <vector>

namespace sim::pci::testing {

// One host buffer behind a bus address, as a common buffer would be.
class FakeHostMemory : public BusMemory {
public:
    FakeHostMemory(uint64_t busAddress, size_t size) : base(busAddress), bytes(size, 0xCC) {}

    bool writeBus(uint64_t address, std::span<const uint8_t> data) override
    {
        // A write must fit as a whole: one that runs past the end changes neither the bytes nor
        // the count.
        if (!live || address < base || address + data.size() > base + bytes.size())
            return false;
        std::memcpy(bytes.data() + (address - base), data.data(), data.size());
        ++writes;
        return true;
    }

    uint32_t word(size_t offset) const
    {
        uint32_t w;
        std::memcpy(&w, bytes.data() + offset, 4);
        return w;
    }

    uint64_t base;
    std::vector<uint8_t> bytes;
    bool live = true;
    int writes = 0;
};

class RecordingLine : public InterruptLine {
public:
    void setLevel(bool asserted) override
    {
        level = asserted;
        changes.push_back(asserted);
    }
    bool level = false;
    std::vector<bool> changes;
};

struct FaultLog {
    FaultHandler handler()
    {
        // The handler keeps a pointer to this log, so the log must outlive whatever holds the
        // handler.
        return [this](const std::string& what) { faults.push_back(what); };
    }
    std::vector<std::string> faults;
};

// The profile with one simulated node on CAN bus 0 that sends `id` with 8 counting data bytes.
inline PciCardProfile withCanTraffic(PciCardProfile p, uint32_t id, uint64_t periodNs)
{
    sim::RemoteCanFrame node;
    node.frame.id = id;
    node.frame.dlc = 8;
    node.periodNs = periodNs;
    sim::CanBusDescription bus;
    bus.frames.push_back(node);
    p.description.canBuses = {bus};
    return p;
}

} // namespace sim::pci::testing
