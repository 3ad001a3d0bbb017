/*
 * Runs the shared E-Ray code against two callbacks instead of a card. The inherited logic reaches
 * registers through GetCcRegister and SetCcRegister, which first check for an armed failure, then
 * log the access and pass it to the callback. The two logs therefore show what got through, in
 * order, while a refused access leaves no entry. The controller index is dropped on the way, so
 * accesses for different indices end up in the same log.
 */
#pragma once

// The shared E-Ray logic over a register access a test provides (the simulated E-Ray, or plain
// memory), with a log of every access and a failure at a chosen access. Operations that the card
// families implement by their own means answer 127 and touch nothing.

#include "cardapi/controllers/CCFlexRay_BoschERay.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tvtest {

class ERayTestController : public BoschERay::CCFlexRay_BoschERay {
public:
    // Both functions must be set before the first access, because calling an empty std::function
    // throws.
    struct Access {
        std::function<uint32_t(uint32_t offset)> read;
        std::function<void(uint32_t offset, uint32_t value)> write;
    };
    // A fixed value, so a test can compare for it and tell the injected failure from an error the
    // shared logic produced itself.
    static constexpr tvErrorValue kAccessFailed = tv::MakeError(107);

    explicit ERayTestController(Access access, std::string name = "CCFlexRayPCI_BoschERay", uint32_t managers = 4)
        : CCFlexRay_BoschERay(uint64_t(0), managers), access_(std::move(access))
    {
        Name = std::move(name);
    }

    // 1-based: the n-th read or write from now fails and reaches nothing; 0 never.
    void FailRead(uint32_t n) { failRead_ = reads_ + n; }
    // Counts from the writes already logged. A test that clears the log must do so before arming,
    // or the chosen write moves. With 3 logged writes, FailWrite(2) sets 5: the fourth write
    // passes and the fifth fails.
    void FailWrite(uint32_t n) { failWrite_ = writes.size() + n; }
    void SetMrcWriteFailureText(const char* text) { MrcWriteFailureText = text; }

    std::vector<std::pair<uint32_t, uint32_t>> writes; // (offset, value) that reached the controller
    std::vector<uint32_t> reads;                       // offsets that reached the controller

    tvErrorValue GetCcRegister(uint32_t, uint32_t offset, uint32_t* value) override
    {
        // The counter moves on with refused reads too, so an armed failure strikes once and needs
        // no reset. After 5 reads FailRead(2) stores 7: the sixth read passes, the seventh fails
        // and leaves the caller's value untouched.
        if (++reads_ == failRead_)
            return kAccessFailed;
        reads.push_back(offset);
        *value = access_.read(offset);
        return 0;
    }
    tvErrorValue SetCcRegister(uint32_t, uint32_t offset, uint32_t value) override
    {
        if (writes.size() + 1 == failWrite_) {
            // Disarmed here because a refused write is not logged: the size of the log stays the
            // same, and without the reset each following write would match again and fail as well.
            failWrite_ = 0;
            return kAccessFailed;
        }
        writes.emplace_back(offset, value);
        access_.write(offset, value);
        return 0;
    }

    bool IsMonitoringStarted(uint32_t) override { return false; }
    // This and the other overrides that return none() answer 127 and leave their out parameters as
    // they were.
    tvErrorValue HardwareFilter(uint32_t, uint32_t, const std::vector<uint32_t>&, bool) override { return none(); }
    tvErrorValue HardwareTransmitConfig(uint32_t, uint32_t, const std::vector<uint32_t>&, bool, bool) override
    {
        return none();
    }
    tvErrorValue MonitoringStart(uint32_t, int32_t, bool, bool, bool, bool) override { return none(); }
    tvErrorValue MonitoringStop(uint32_t) override { return none(); }
    tvErrorValue InitRegister(uint32_t) override { return none(); }
    tvErrorValue GetBARRegister(uint32_t, uint32_t, uint32_t*) override { return none(); }
    tvErrorValue Transmit(uint32_t, const tvb::MessageBufferManagerItem&, const uint16_t*, uint8_t) override
    {
        return none();
    }
    tvErrorValue Filter(uint32_t, uint32_t, const std::vector<uint32_t>&) override { return none(); }
    tvErrorValue SetTransceiverState(uint32_t, uint32_t, uint32_t) override { return none(); }
    tvErrorValue GetTransceiverState(uint32_t, uint32_t*, uint32_t*) override { return none(); }
    tvErrorValue SetCcMessageBuffer(uint32_t, const tvb::MessageBufferManagerItem&) override { return none(); }
    tvErrorValue GetCcMessageBuffer(uint32_t, uint32_t, tvMsgBufCfg*) override { return none(); }
    tvErrorValue TransmitSelfSync(const tvb::MessageBufferManagerItem&, const uint16_t*, uint8_t) override
    {
        return none();
    }
    tvErrorValue SetCcMessageBufferSelfSync(const tvb::MessageBufferManagerItem&) override { return none(); }
    tvErrorValue GetCcMessageBufferSelfSync(uint32_t, tvMsgBufCfg*) override { return none(); }
    tvErrorValue SetCcTimerConfig(uint32_t, uint32_t, bool) override { return none(); }

private:
    static tvErrorValue none() { return tv::MakeError(127); }

    Access access_;
    // Kept apart from the size of reads, which lacks the refused reads and which a test may clear
    // without shifting an armed failure.
    uint64_t reads_ = 0;
    uint64_t failRead_ = 0;
    uint64_t failWrite_ = 0;
};

} // namespace tvtest
