#pragma once

#include "sim/card/OverflowMark.h"
#include "sim/pci/BusMemory.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace sim::pci {

// Receive path of a PCI-family card: the card's own record memory (a bounded FIFO), the bus-master
// engine that moves records into the host's ring, and the registers that steer both.
//
// Automatic mode moves whole records whenever the ring has room; manual mode keeps them in the
// FIFO until the driver starts a burst of a given byte length. The ring never fills completely:
// 4 bytes always stay free, so equal positions always mean empty.
class DmaEngine {
public:
    enum Register : uint32_t {
        RegDataCount = 0x0F8,
        RegRxControl = 0x100,
        RegRxControl2 = 0x104,
        RegDmaControl = 0x500,
        RegOverflowResume = 0x504,
        RegBufferLow = 0x510,
        RegBufferHigh = 0x514,
        RegBufferSize = 0x518,
        RegManualBurst = 0x51C,
        RegIrqConfig = 0x520,
        RegCause2 = 0x524,
        RegThreshold = 0x550,
        RegWritePos = 0x570,
        RegReadPos = 0x574,
    };
    struct RxControl {
        static constexpr uint32_t ContinueOnOverflow = 1u << 31;
        static constexpr uint32_t ResetStrobe = 1u << 30;
        static constexpr uint32_t Version2 = 1u << 27;
        static constexpr uint32_t PendingMask = 0x1FFFFF;
        static constexpr uint32_t StoredMask = ~(ResetStrobe | PendingMask);
    };
    struct DmaControl {
        static constexpr uint32_t Enable = 1u << 0;
        static constexpr uint32_t Manual = 1u << 1;
        static constexpr uint32_t HoldRequest = 1u << 16;
        static constexpr uint32_t Held = 1u << 17;
    };
    struct ManualBurst {
        static constexpr uint32_t LengthMask = 0x3FFFFFFF;
        static constexpr uint32_t Start = 1u << 31;
    };
    struct OverflowResume {
        static constexpr uint32_t Resume = 1u << 31;
    };
    struct IrqConfig {
        static constexpr uint32_t Overflow = 1u << 0;
        static constexpr uint32_t Level = 1u << 5;
        static constexpr uint32_t Global = 1u << 31;
    };
    struct Cause2 {
        static constexpr uint32_t Overflow = 1u << 0;
        static constexpr uint32_t Level = 1u << 5;
    };

    static constexpr uint32_t kDefaultFifoBytes = 0x200000;

    DmaEngine(BusMemory& memory, FaultHandler onFault);

    static bool handles(uint32_t offset);
    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);

    // A record from the card's sources, made at card time `timestampUs`. False when it was
    // dropped (FIFO full or paused after an overflow). The card counts what it drops; the first
    // record it takes after a gap follows the gap's overflow record (sim::OverflowMark), which it
    // takes only together with that record.
    bool submit(std::span<const uint32_t> record, uint32_t timestampUs = 0);

    // Bus mastering is possible only in D0, with the bus-master enable of the configuration space
    // set and the card present. Taking it away stops the engine where it is.
    void setBusMasterAllowed(bool allowed);

    bool interruptPending() const;
    bool version2Layout() const { return (rxControl_ & RxControl::Version2) != 0; }

    uint32_t ringFill() const;
    uint32_t fifoBytes() const { return fifoBytes_; }
    uint64_t droppedRecords() const { return dropped_; }
    // Records taken since the card was made, whether moved to the ring yet or not: the sources'
    // and the card's own overflow records.
    uint64_t acceptedRecords() const { return accepted_; }
    // Records dropped since the last record taken, which the next one taken follows the overflow
    // record of.
    uint32_t gapRecords() const { return gap_.lost(); }
    bool paused() const { return paused_; }

    // Fault injection.
    void setFifoCapacity(uint32_t bytes) { fifoCapacity_ = bytes; }
    void injectNeverHeld(bool on) { neverHeld_ = on; }
    void injectBurstStuck(bool on);
    void injectPendingCounts(uint32_t first, uint32_t second)
    {
        injectedPending1_ = first & RxControl::PendingMask;
        injectedPending2_ = second & RxControl::PendingMask;
    }

private:
    void resetReceivePath();
    void drop(uint32_t timestampUs);
    // Into the FIFO, or straight into the ring when nothing waits before it.
    void take(std::span<const uint32_t> record);
    void pump();
    void runBurst();
    // Records go out as little-endian words; the front words of the FIFO, in one piece or two.
    bool writeRing(std::span<const uint32_t> words);
    bool writeFifoFront(uint32_t words);
    bool writeRingBytes(std::span<const std::byte> bytes);
    void checkLevel();
    void fault(const std::string& what);
    bool automaticRunning() const;
    bool engineRunning() const;
    uint32_t ringSize() const { return bufferSize_ & ~3u; }
    uint32_t pendingRecords() const;

    BusMemory& memory_;
    FaultHandler onFault_;

    // Registers.
    uint32_t rxControl_ = 0;
    uint32_t rxControl2_ = 0;
    uint32_t dmaControl_ = 0;
    uint32_t bufferLow_ = 0;
    uint32_t bufferHigh_ = 0;
    uint32_t bufferSize_ = 0;
    uint32_t burstLength_ = 0;
    bool burstPending_ = false;
    uint32_t irqConfig_ = 0;
    uint32_t cause2_ = 0;
    uint32_t threshold_ = 0;
    uint32_t writePos_ = 0;
    uint32_t readPos_ = 0;
    uint32_t dataCount_ = 0;

    // The card's record memory: words in arrival order, with the record lengths so that automatic
    // mode moves whole records. A manual burst may leave the front record partly moved.
    class WordFifo {
    public:
        size_t size() const { return size_; }
        void clear() { head_ = size_ = 0; }
        void push(std::span<const uint32_t> words);
        // The first n words, in at most two pieces (the second empty unless they wrap).
        std::pair<std::span<const uint32_t>, std::span<const uint32_t>> front(size_t n) const;
        void pop(size_t n);

    private:
        std::vector<uint32_t> words_; // circular; grows as needed, keeps its size
        size_t head_ = 0;
        size_t size_ = 0;
    };
    WordFifo fifo_;
    std::deque<uint32_t> recordWords_;
    uint32_t frontMoved_ = 0; // words of the front record already moved
    std::vector<uint32_t> staging_; // a wrapped FIFO front made contiguous
    uint32_t fifoBytes_ = 0;
    uint32_t fifoCapacity_ = kDefaultFifoBytes;

    bool busMasterAllowed_ = true;
    bool paused_ = false;          // overflow without continue: nothing moves until resumed
    bool overflowEpisode_ = false; // cause raised once per overflow
    bool levelArmed_ = true;
    uint64_t dropped_ = 0;
    uint64_t accepted_ = 0;
    sim::OverflowMark gap_;

    bool neverHeld_ = false;
    bool burstStuck_ = false;
    uint32_t injectedPending1_ = 0;
    uint32_t injectedPending2_ = 0;
};

} // namespace sim::pci
