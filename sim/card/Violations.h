#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

// A request the hardware ignored because it came at a wrong time or named something the hardware
// refuses (a transfer while its busy bit was set, a locked header write, a data section past the
// RAM). A real card says nothing about most of these; the model lists them so that a test can
// assert that a register sequence made none.
struct Violation {
    uint64_t timeNs = 0;
    std::string what;
};

inline std::string hexWord(uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

class Violations {
public:
    void report(uint64_t timeNs, std::string what) { list_.push_back(Violation{timeNs, std::move(what)}); }
    const std::vector<Violation>& list() const { return list_; }
    void clear() { list_.clear(); }
    bool empty() const { return list_.empty(); }

private:
    std::vector<Violation> list_;
};

} // namespace sim
