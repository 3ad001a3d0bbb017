#include "sim/pci/DmaEngine.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::pci {

FaultHandler abortingFaultHandler()
{
    return [](const std::string& what) {
        std::fprintf(stderr, "simulated PCI card: %s\n", what.c_str());
        std::abort();
    };
}

DmaEngine::DmaEngine(BusMemory& memory, FaultHandler onFault)
    : memory_(memory), onFault_(onFault ? std::move(onFault) : abortingFaultHandler())
{
}

bool DmaEngine::handles(uint32_t offset)
{
    switch (offset) {
    case RegDataCount:
    case RegRxControl:
    case RegRxControl2:
    case RegDmaControl:
    case RegOverflowResume:
    case RegBufferLow:
    case RegBufferHigh:
    case RegBufferSize:
    case RegManualBurst:
    case RegIrqConfig:
    case RegCause2:
    case RegThreshold:
    case RegWritePos:
    case RegReadPos:
        return true;
    default:
        return false;
    }
}

uint32_t DmaEngine::pendingRecords() const
{
    return std::min<uint32_t>(static_cast<uint32_t>(recordWords_.size()), RxControl::PendingMask);
}

uint32_t DmaEngine::read(uint32_t offset) const
{
    switch (offset) {
    case RegDataCount:
        return dataCount_;
    case RegRxControl:
        return rxControl_ | (injectedPending1_ ? injectedPending1_ : pendingRecords());
    case RegRxControl2:
        return rxControl2_ | injectedPending2_;
    case RegDmaControl: {
        uint32_t v = dmaControl_;
        // The engine copies synchronously, so it is idle whenever the driver can look.
        if ((v & DmaControl::HoldRequest) && !neverHeld_)
            v |= DmaControl::Held;
        return v;
    }
    case RegOverflowResume:
        return 0;
    case RegBufferLow:
        return bufferLow_;
    case RegBufferHigh:
        return bufferHigh_;
    case RegBufferSize:
        return bufferSize_;
    case RegManualBurst:
        return burstLength_ | (burstPending_ ? ManualBurst::Start : 0);
    case RegIrqConfig:
        return irqConfig_;
    case RegCause2:
        return cause2_;
    case RegThreshold:
        return threshold_;
    case RegWritePos:
        return writePos_;
    case RegReadPos:
        return readPos_;
    default:
        return 0;
    }
}

void DmaEngine::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case RegDataCount:
        break; // read-only
    case RegRxControl:
        if (value & RxControl::ResetStrobe)
            resetReceivePath();
        rxControl_ = value & RxControl::StoredMask;
        break;
    case RegRxControl2:
        rxControl2_ = value & ~RxControl::PendingMask;
        break;
    case RegDmaControl:
        dmaControl_ = value & (DmaControl::Enable | DmaControl::Manual | DmaControl::HoldRequest);
        if (burstPending_)
            runBurst();
        pump();
        break;
    case RegOverflowResume:
        if (value & OverflowResume::Resume) {
            paused_ = false;
            overflowEpisode_ = false;
            pump();
        }
        break;
    case RegBufferLow:
        bufferLow_ = value;
        break;
    case RegBufferHigh:
        bufferHigh_ = value;
        break;
    case RegBufferSize:
        bufferSize_ = value;
        if (ringSize() != 0) {
            writePos_ %= ringSize();
            readPos_ %= ringSize();
        }
        break;
    case RegManualBurst:
        burstLength_ = value & ManualBurst::LengthMask;
        if (value & ManualBurst::Start) {
            if (burstPending_)
                fault("manual burst started while the previous one is still running");
            burstPending_ = true;
            runBurst();
        }
        break;
    case RegIrqConfig:
        irqConfig_ = value;
        levelArmed_ = true;
        break;
    case RegCause2:
        cause2_ &= ~value;
        break;
    case RegThreshold:
        threshold_ = value;
        levelArmed_ = true;
        break;
    case RegWritePos:
        writePos_ = value;
        break;
    case RegReadPos: {
        const uint32_t size = ringSize();
        if (value != 0 && (size == 0 || value >= size || (value & 3))) {
            fault("read position " + std::to_string(value) + " outside the ring of " + std::to_string(size) + " bytes");
            break;
        }
        // Zero is the reset the driver writes together with the write position; anything else must
        // stay within what the card has written.
        if (value != 0 && size != 0) {
            const uint32_t consumed = (value - readPos_ + size) % size;
            if (consumed > ringFill()) {
                fault("read position " + std::to_string(value) + " passes the write position "
                      + std::to_string(writePos_));
                break;
            }
        }
        readPos_ = value;
        if (burstPending_)
            runBurst();
        pump();
        break;
    }
    default:
        break;
    }
    checkLevel();
}

void DmaEngine::resetReceivePath()
{
    fifo_.clear();
    recordWords_.clear();
    frontMoved_ = 0;
    fifoBytes_ = 0;
    dataCount_ = 0;
    paused_ = false;
    overflowEpisode_ = false;
    injectedPending1_ = 0;
    injectedPending2_ = 0;
}

bool DmaEngine::submit(std::span<const uint32_t> record)
{
    if (record.empty())
        return true;
    const uint32_t bytes = static_cast<uint32_t>(record.size() * 4);
    if (paused_) {
        ++dropped_;
        return false;
    }
    pump();
    if (uint64_t(fifoBytes_) + bytes > fifoCapacity_) {
        ++dropped_;
        if (!overflowEpisode_) {
            overflowEpisode_ = true;
            cause2_ |= Cause2::Overflow;
            if (!(rxControl_ & RxControl::ContinueOnOverflow))
                paused_ = true;
        }
        checkLevel();
        return false;
    }
    overflowEpisode_ = false;
    if (recordWords_.empty() && automaticRunning() && ringFill() + bytes + 4 <= ringSize()) {
        // Nothing waits in the FIFO and the ring has room: the record passes straight through,
        // as it would through the FIFO, without being held there.
        if (writeRing(record)) {
            dataCount_ += bytes; // wraps like the card's counter
            checkLevel();
            return true;
        }
        // The write failed and stopped the engine; the record stays in the FIFO as it would.
    }
    fifo_.insert(fifo_.end(), record.begin(), record.end());
    recordWords_.push_back(static_cast<uint32_t>(record.size()));
    fifoBytes_ += bytes;
    dataCount_ += bytes; // wraps like the card's counter
    pump();
    checkLevel();
    return true;
}

void DmaEngine::setBusMasterAllowed(bool allowed)
{
    busMasterAllowed_ = allowed;
    if (allowed) {
        if (burstPending_)
            runBurst();
        pump();
        checkLevel();
    }
}

void DmaEngine::injectBurstStuck(bool on)
{
    burstStuck_ = on;
    if (!on && burstPending_) {
        runBurst();
        checkLevel();
    }
}

bool DmaEngine::engineRunning() const
{
    return busMasterAllowed_ && (dmaControl_ & DmaControl::Enable) && ringSize() != 0;
}

bool DmaEngine::automaticRunning() const
{
    return engineRunning() && !(dmaControl_ & DmaControl::Manual) && !(dmaControl_ & DmaControl::HoldRequest)
        && !paused_;
}

uint32_t DmaEngine::ringFill() const
{
    const uint32_t size = ringSize();
    if (size == 0)
        return 0;
    return (writePos_ + size - readPos_ % size) % size;
}

void DmaEngine::pump()
{
    while (automaticRunning() && !recordWords_.empty()) {
        const uint32_t words = recordWords_.front() - frontMoved_;
        const uint32_t bytes = words * 4;
        if (ringFill() + bytes + 4 > ringSize())
            break;
        if (!writeRing(fifo_.begin(), words))
            break;
        fifo_.erase(fifo_.begin(), fifo_.begin() + words);
        recordWords_.pop_front();
        frontMoved_ = 0;
        fifoBytes_ -= bytes;
    }
}

void DmaEngine::runBurst()
{
    if (burstStuck_ || !engineRunning() || !(dmaControl_ & DmaControl::Manual))
        return; // stays busy until the engine can run
    const uint32_t length = burstLength_;
    burstPending_ = false;
    if (length & 3) {
        fault("manual burst of " + std::to_string(length) + " bytes is not a whole number of words");
        return;
    }
    if (length > fifoBytes_) {
        fault("manual burst of " + std::to_string(length) + " bytes, but the card holds only "
              + std::to_string(fifoBytes_));
        return;
    }
    if (ringFill() + length + 4 > ringSize()) {
        fault("manual burst of " + std::to_string(length) + " bytes would overwrite unread ring data (fill "
              + std::to_string(ringFill()) + " of " + std::to_string(ringSize()) + ")");
        return;
    }
    uint32_t words = length / 4;
    if (!writeRing(fifo_.begin(), words))
        return;
    fifo_.erase(fifo_.begin(), fifo_.begin() + words);
    fifoBytes_ -= length;
    // A burst moves a byte stream: it may end inside a record.
    while (words > 0) {
        const uint32_t rest = recordWords_.front() - frontMoved_;
        if (words >= rest) {
            words -= rest;
            recordWords_.pop_front();
            frontMoved_ = 0;
        } else {
            frontMoved_ += words;
            words = 0;
        }
    }
}

bool DmaEngine::writeRing(std::span<const uint32_t> words)
{
    if constexpr (std::endian::native == std::endian::little)
        return writeRingBytes(std::as_bytes(words));
    staging_.resize(words.size());
    std::copy(words.begin(), words.end(), staging_.begin());
    return writeRingBytes(littleEndianStaging());
}

bool DmaEngine::writeRing(std::deque<uint32_t>::const_iterator from, uint32_t words)
{
    staging_.resize(words);
    std::copy(from, from + words, staging_.begin());
    return writeRingBytes(littleEndianStaging());
}

std::span<const std::byte> DmaEngine::littleEndianStaging()
{
    if constexpr (std::endian::native != std::endian::little)
        for (uint32_t& w : staging_)
            w = __builtin_bswap32(w);
    return std::as_bytes(std::span<const uint32_t>(staging_));
}

bool DmaEngine::writeRingBytes(std::span<const std::byte> data)
{
    const uint32_t size = ringSize();
    const uint64_t base = (uint64_t(bufferHigh_) << 32) | bufferLow_;
    const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(all.size()), size - writePos_);
    if (!memory_.writeBus(base + writePos_, all.first(first))
        || (first < all.size() && !memory_.writeBus(base, all.subspan(first)))) {
        char text[128];
        std::snprintf(text, sizeof text, "DMA write of %zu bytes at bus address 0x%llx outside a live common buffer",
                      all.size(), static_cast<unsigned long long>(base + writePos_));
        // Stop bus mastering rather than retry the same write forever.
        dmaControl_ &= ~DmaControl::Enable;
        fault(text);
        return false;
    }
    writePos_ = static_cast<uint32_t>((uint64_t(writePos_) + all.size()) % size);
    return true;
}

void DmaEngine::checkLevel()
{
    if (!(irqConfig_ & IrqConfig::Level) || threshold_ == 0)
        return; // a threshold of 0 never notifies: the level cannot cross it
    const uint64_t level = uint64_t(ringFill()) + fifoBytes_;
    if (level >= threshold_) {
        if (levelArmed_) {
            cause2_ |= Cause2::Level;
            levelArmed_ = false;
        }
    } else {
        levelArmed_ = true;
    }
}

bool DmaEngine::interruptPending() const
{
    if (!(irqConfig_ & IrqConfig::Global))
        return false;
    return (cause2_ & irqConfig_ & (IrqConfig::Overflow | IrqConfig::Level)) != 0;
}

void DmaEngine::fault(const std::string& what)
{
    onFault_(what);
}

} // namespace sim::pci
