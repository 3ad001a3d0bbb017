#pragma once

#include "sim/card/CardRegisterFile.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

// One register access, for tests that check sequences.
struct RegisterAccess {
    Space space;
    uint32_t offset;
    uint32_t value;
    bool write;
    uint64_t timeNs;
};

// What a test does to a card's register access and presence: it logs the accesses, scripts the
// values of the next reads of a register, fails the k-th access as a broken transport would, and
// takes the card away (removal, stand-by). Not locked: the card calls it under its own lock.
class FaultInjector {
public:
    // Counts an access; false when it is the one an injected failure hits.
    bool countAccess();
    // The next scripted value of a register, taken off its script.
    std::optional<uint32_t> takeScriptedRead(Space space, uint32_t offset);
    void logAccess(Space space, uint32_t offset, uint32_t value, bool write, uint64_t timeNs);

    void enableAccessLog(bool on) { logAccesses_ = on; }
    const std::vector<RegisterAccess>& accessLog() const { return accessLog_; }
    void clearAccessLog() { accessLog_.clear(); }
    void scriptReads(Space space, uint32_t offset, std::vector<uint32_t> values);
    // The k-th access from now (1 = the next) fails; 0 cancels.
    void failAccessAt(uint64_t k) { failAt_ = k == 0 ? 0 : accesses_ + k; }
    uint64_t accessCount() const { return accesses_; }

    void setRemoved(bool removed) { removed_ = removed; }
    void setStandby(bool standby) { standby_ = standby; }
    bool present() const { return !removed_ && !standby_; }

private:
    bool logAccesses_ = false;
    std::vector<RegisterAccess> accessLog_;
    std::map<std::pair<Space, uint32_t>, std::vector<uint32_t>> scripted_;
    uint64_t accesses_ = 0;
    uint64_t failAt_ = 0;
    bool removed_ = false, standby_ = false;
};

} // namespace sim
