#pragma once

#include "driver/kernel/Interrupt.h"
#include "sim/pci/BusMemory.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace devicehost {

// A level-triggered bus interrupt line that several devices may share: the line is asserted while
// any of its sources is. Each simulated card is one source; a test may add a foreign device that
// asserts the same line, so that the card's interrupt routine must tell its own interrupts apart.
class SharedInterruptLine {
public:
    explicit SharedInterruptLine(tvk::InterruptLine& line) : line_(line) {}
    SharedInterruptLine(const SharedInterruptLine&) = delete;
    SharedInterruptLine& operator=(const SharedInterruptLine&) = delete;

    // A new source, deasserted; valid as long as this line.
    sim::pci::InterruptLine& addSource();
    tvk::InterruptLine& line() { return line_; }

private:
    class Source : public sim::pci::InterruptLine {
    public:
        Source(SharedInterruptLine& owner) : owner_(owner) {}
        void setLevel(bool asserted) override { owner_.set(this, asserted); }
        bool level = false;

    private:
        SharedInterruptLine& owner_;
    };
    void set(Source* source, bool asserted);

    tvk::InterruptLine& line_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Source>> sources_;
};

} // namespace devicehost
