/*
 * Models the card's receive DMA: records handed to submit() reach a ring in host memory, through a
 * FIFO when they cannot pass straight on. In automatic mode pump() moves whole records, in manual
 * mode runBurst() moves the byte count the driver asked for, and both end in writeRingBytes().
 * There is no thread or timer: a stalled transfer goes on when a register write, a new record or a
 * change of bus mastering calls these methods again. The ring keeps one word free, so that equal
 * positions mean empty. Fill level and overflow set cause bits, from which interruptPending()
 * derives the interrupt. Misuse by the driver goes to the fault handler, and the code after it
 * must cope with a handler that returns.
 */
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

// An empty handler is replaced by the aborting one, so fault() can call it without a check. The
// memory is held by reference and must outlive the engine.
DmaEngine::DmaEngine(BusMemory& memory, FaultHandler onFault)
    : memory_(memory), onFault_(onFault ? std::move(onFault) : abortingFaultHandler())
{
}

// The list must match the cases of read() and write(): an offset missing there reads as 0 and
// ignores writes.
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

// The count is capped at the mask, so that a long queue cannot spill into the control bits it is
// combined with. A record that a burst has moved in part still counts.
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
        // An injected count other than 0 replaces the real one.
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
        // The start bit reads back as busy for as long as the burst has not run.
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

// Stores the value and at once does what it makes possible. All cases, rejected read positions
// included, leave through the level check at the end.
void DmaEngine::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case RegDataCount:
        break; // read-only
    case RegRxControl:
        // The reset comes first and leaves rxControl_ alone, so the control bits of the same write
        // take effect after it.
        if (value & RxControl::ResetStrobe)
            resetReceivePath();
        rxControl_ = value & RxControl::StoredMask;
        break;
    case RegRxControl2:
        rxControl2_ = value & ~RxControl::PendingMask;
        break;
    case RegDmaControl:
        // Held is not stored: read() derives it from the hold request.
        dmaControl_ = value & (DmaControl::Enable | DmaControl::Manual | DmaControl::HoldRequest);
        // A burst may have been started before the engine was enabled or switched to manual, and
        // this write can be what it was waiting for.
        if (burstPending_)
            runBurst();
        pump();
        break;
    case RegOverflowResume:
        // The pause must be lifted before pump(), which does nothing while it lasts. Pumping first
        // also empties the FIFO as far as possible before room for the mark is checked.
        if (value & OverflowResume::Resume) {
            paused_ = false;
            overflowEpisode_ = false;
            pump();
            // Writing again, the card first marks the gap, where it has room for the mark: a
            // reader that takes what follows the resume finds it, however long the next record
            // takes to come.
            if (gap_.open()) {
                const std::span<const uint32_t> mark =
                    gap_.record(version2Layout() ? sim::RecordLayout::PciV2 : sim::RecordLayout::PciV1);
                // If the mark does not fit, the gap stays open and submit() writes the mark with
                // the next record that fits.
                if (uint64_t(fifoBytes_) + mark.size_bytes() <= fifoCapacity_) {
                    take(mark);
                    gap_.close();
                }
            }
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
        // A smaller ring wraps the positions into its range: 6000 becomes 1904 in a ring of 4096
        // bytes. The test keeps the division away from a size of 0.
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
        // Arming here lets the check at the end report a level that was already reached when the
        // driver configured it.
        levelArmed_ = true;
        break;
    case RegCause2:
        // Writing a 1 clears that cause. It does not arm the level again: for a new notice the
        // level must first fall below the threshold, or the driver must write the threshold or the
        // configuration.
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
        // A position must lie inside the ring and on a word boundary, as the ring is filled in
        // whole words.
        if (value != 0 && (size == 0 || value >= size || (value & 3))) {
            fault("read position " + std::to_string(value) + " outside the ring of " + std::to_string(size) + " bytes");
            break;
        }
        // Zero is the reset the driver writes together with the write position; anything else must
        // stay within what the card has written.
        if (value != 0 && size != 0) {
            // The distance the reader moved, across the ring's end if need be: from 4000 to 100 in
            // 4096 bytes it is 196. More than the fill would mean that data not yet written was
            // read.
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
        // The space just freed lets waiting records follow.
        pump();
        break;
    }
    default:
        break;
    }
    checkLevel();
}

// Empties the card's side alone. Ring positions, cause bits and a waiting burst stay as they are.
void DmaEngine::resetReceivePath()
{
    fifo_.clear();
    recordWords_.clear();
    frontMoved_ = 0;
    fifoBytes_ = 0;
    dataCount_ = 0;
    paused_ = false;
    overflowEpisode_ = false;
    gap_.close(); // what was lost before the reset is no gap in what follows it
    injectedPending1_ = 0;
    injectedPending2_ = 0;
}

// Returns whether the card took the record. A record is taken whole or dropped whole, and an empty
// one counts as taken without leaving a trace.
bool DmaEngine::submit(std::span<const uint32_t> record, uint32_t timestampUs)
{
    if (record.empty())
        return true;
    if (paused_) {
        drop(timestampUs);
        return false;
    }
    // Whatever can move to the ring goes first, so that a record is not dropped for space that is
    // about to be free.
    pump();
    // After a gap the card first writes its overflow record, and only together with this one.
    const std::span<const uint32_t> mark =
        gap_.open() ? gap_.record(version2Layout() ? sim::RecordLayout::PciV2 : sim::RecordLayout::PciV1)
                    : std::span<const uint32_t>{};
    // Mark and record must fit together. With 60 of 100 bytes used, a mark of 16 and a record of
    // 32 need 108: the record is dropped, although alone it would fit.
    if (uint64_t(fifoBytes_) + mark.size_bytes() + record.size_bytes() > fifoCapacity_) {
        drop(timestampUs);
        // The first drop of an episode sets the cause; further drops do not set it again after the
        // driver has cleared it. An accepted record, a resume or a reset ends the episode.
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
    // The mark goes in before the record, so the reader meets the gap where it happened.
    if (!mark.empty()) {
        take(mark);
        gap_.close();
    }
    take(record);
    checkLevel();
    return true;
}

void DmaEngine::drop(uint32_t timestampUs)
{
    ++dropped_;
    gap_.dropped(timestampUs);
}

// The caller has checked the FIFO's capacity. Gap marks come through here too, so they count as
// accepted records and in the data count.
void DmaEngine::take(std::span<const uint32_t> record)
{
    const uint32_t bytes = static_cast<uint32_t>(record.size() * 4);
    ++accepted_;
    dataCount_ += bytes; // wraps like the card's counter
    // The shortcut needs an empty FIFO, or the record would overtake older ones. The extra 4 bytes
    // are the free word: at a fill of 4080 in 4096 bytes, 12 bytes still fit and 16 do not.
    if (recordWords_.empty() && automaticRunning() && ringFill() + bytes + 4 <= ringSize()) {
        // Nothing waits in the FIFO and the ring has room: the record passes straight through,
        // as it would through the FIFO, without being held there.
        if (writeRing(record))
            return;
        // The write failed and stopped the engine; the record stays in the FIFO as it would.
    }
    // Words, record lengths and byte count change together: fifoBytes_ is four times the sum of
    // the lengths less what frontMoved_ says has already left.
    fifo_.push(record);
    recordWords_.push_back(static_cast<uint32_t>(record.size()));
    fifoBytes_ += bytes;
    pump();
}

// Withdrawing permission just stops later transfers. Granting it resumes what had to wait, the
// burst before automatic records.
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

// The pause after an overflow stops automatic transfer alone: runBurst() asks engineRunning() and
// so can still empty the FIFO.
bool DmaEngine::automaticRunning() const
{
    return engineRunning() && !(dmaControl_ & DmaControl::Manual) && !(dmaControl_ & DmaControl::HoldRequest)
        && !paused_;
}

// Unread bytes, counted across the ring's end: write position 100 and read position 4000 in 4096
// bytes give 196.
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
        // A burst may have taken the start of this record before the mode changed. Of 8 words with
        // 3 moved, 5 remain to be written.
        const uint32_t words = recordWords_.front() - frontMoved_;
        const uint32_t bytes = words * 4;
        // The first record that does not fit ends the loop, so that no later one overtakes it.
        if (ringFill() + bytes + 4 > ringSize())
            break;
        if (!writeFifoFront(words))
            break;
        // Words leave the FIFO after the write has succeeded; a failed write keeps them for a
        // later attempt.
        fifo_.pop(words);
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
    // Cleared before the checks, so that a rejected burst ends as well and does not stay busy.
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
    if (!writeFifoFront(words))
        return;
    fifo_.pop(words);
    fifoBytes_ -= length;
    // A burst moves a byte stream: it may end inside a record.
    while (words > 0) {
        // Record lengths follow the words that left. A burst of 10 words over records of 4, 4 and
        // 8 removes two of them and sets frontMoved_ to 2. The check against fifoBytes_ guarantees
        // that a record is there in each round.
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

// The ring holds little-endian words on any host. A big-endian host swaps them in staging_ first.
bool DmaEngine::writeRing(std::span<const uint32_t> words)
{
    if constexpr (std::endian::native == std::endian::little)
        return writeRingBytes(std::as_bytes(words));
    staging_.resize(words.size());
    std::transform(words.begin(), words.end(), staging_.begin(), [](uint32_t w) { return __builtin_bswap32(w); });
    return writeRingBytes(std::as_bytes(std::span<const uint32_t>(staging_)));
}

// Copies the oldest words to the ring without removing them; the caller does that on success.
// Where they wrap in the FIFO, the two pieces are joined in staging_, so that the ring sees one
// write.
bool DmaEngine::writeFifoFront(uint32_t words)
{
    const auto [first, second] = fifo_.front(words);
    if (second.empty())
        return writeRing(first);
    staging_.assign(first.begin(), first.end());
    staging_.insert(staging_.end(), second.begin(), second.end());
    if constexpr (std::endian::native != std::endian::little)
        for (uint32_t& w : staging_)
            w = __builtin_bswap32(w);
    return writeRingBytes(std::as_bytes(std::span<const uint32_t>(staging_)));
}

void DmaEngine::WordFifo::push(std::span<const uint32_t> words)
{
    if (words.empty())
        return;
    // Growing at least doubles the storage. The old content is laid out from index 0 in its order,
    // which is why head_ starts there again.
    if (size_ + words.size() > words_.size()) {
        std::vector<uint32_t> grown(std::max<size_t>({words_.size() * 2, size_ + words.size(), 1024}));
        const auto [first, second] = front(size_);
        std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), grown.begin()));
        words_.swap(grown);
        head_ = 0;
    }
    const size_t capacity = words_.size();
    const size_t tail = (head_ + size_) % capacity;
    // The words may wrap: with capacity 1024 and the tail at 1010, 20 words go as 14 to the end
    // and 6 to the start.
    const size_t first = std::min(words.size(), capacity - tail);
    std::copy(words.begin(), words.begin() + first, words_.begin() + tail);
    std::copy(words.begin() + first, words.end(), words_.begin());
    size_ += words.size();
}

// The caller must not ask for more than is held. The spans point into the storage, so the next
// push() can invalidate them.
std::pair<std::span<const uint32_t>, std::span<const uint32_t>> DmaEngine::WordFifo::front(size_t n) const
{
    const std::span<const uint32_t> all(words_);
    const size_t first = std::min(n, words_.size() - head_);
    return {all.subspan(head_, first), all.first(n - first)};
}

void DmaEngine::WordFifo::pop(size_t n)
{
    size_ -= n;
    // An emptied FIFO starts at 0 again, which keeps later content in one piece and avoids
    // dividing by the size of unused storage.
    head_ = size_ == 0 ? 0 : (head_ + n) % words_.size();
}

bool DmaEngine::writeRingBytes(std::span<const std::byte> data)
{
    const uint32_t size = ringSize();
    const uint64_t base = (uint64_t(bufferHigh_) << 32) | bufferLow_;
    const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    // The part up to the ring's end goes first, the rest to its start: 40 bytes at 4080 of 4096 go
    // as 16 and 24, and the new position is 24. Callers have checked that the data fits.
    const uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(all.size()), size - writePos_);
    if (!memory_.writeBus(base + writePos_, all.first(first))
        || (first < all.size() && !memory_.writeBus(base, all.subspan(first)))) {
        char text[128];
        std::snprintf(text, sizeof text, "DMA write of %zu bytes at bus address 0x%llx outside a live common buffer",
                      all.size(), static_cast<unsigned long long>(base + writePos_));
        // Stop bus mastering rather than retry the same write forever.
        dmaControl_ &= ~DmaControl::Enable;
        // The engine is already stopped when the handler runs. The write position has not moved,
        // so a first part that did get written does not count as data.
        fault(text);
        return false;
    }
    writePos_ = static_cast<uint32_t>((uint64_t(writePos_) + all.size()) % size);
    return true;
}

// Sets the cause when the level reaches the threshold, not while it stays there. With a threshold
// of 1000, going from 900 to 1100 sets it, 1200 adds nothing, and a fall to 300 arms it again.
// Bytes in the ring and in the FIFO both count.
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
    // Each cause shares its bit position with its enable. An overflow is recorded even while
    // disabled, so enabling it later makes it pending at once.
    return (cause2_ & irqConfig_ & (IrqConfig::Overflow | IrqConfig::Level)) != 0;
}

void DmaEngine::fault(const std::string& what)
{
    onFault_(what);
}

} // namespace sim::pci
