#pragma once

#include "sim/card/Scheduler.h"
#include "sim/card/Violations.h"

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Card registers of the two flash interfaces.
namespace FlashReg {
enum Register : uint32_t {
    // First form: one word at a time.
    Address1 = 0x160,
    WriteData1 = 0x164,
    Control1 = 0x168,
    ReadData1 = 0x16C,
    // Second form: words or 16-word blocks.
    Address2 = 0x900,
    Control2 = 0x908,
    ReadData2 = 0x90C,
    WriteBlock2 = 0x910, // .. 0x94C
    ReadBlock2 = 0x950,  // .. 0x98C
};
namespace Control {
inline constexpr uint32_t Read = 0x1, Write = 0x2, Erase = 0x4, BusyMask = 0x7, Reset = 0x8000;
inline constexpr uint32_t BlockModeMask = 0xF0000000, BlockMode = 0xF0000000;
} // namespace Control
inline constexpr uint32_t kBlockWords = 16;
inline constexpr uint32_t kSizeQuery = 0xFFFFFFFF; // written to an address register: reads back the size
} // namespace FlashReg

// Busy times of the flash (our choices from typical NOR parts; the driver polls an erase every
// 100 ms and a write or read without a pause, at most 1001 times).
inline constexpr uint64_t kSectorEraseNs = 500'000'000; // one 128 KiB sector
inline constexpr uint64_t kWordProgramNs = 10'000;      // one word; a 16-word block takes 16 times as long
inline constexpr uint64_t kFlashReadNs = 1'000;         // one word or block into the read registers
inline constexpr uint64_t kFlashResetPulseNs = 1'000;   // the reset bit must stay set this long

// The journal of a flash's file past this size is folded into the file itself. A PMC II image slot
// written whole (0x380000 bytes in 64-byte blocks) journals some 4.8 MB, so one update never
// waits for a fold, and a fold (the sectors that hold data, written to a new file) comes at most
// about once per update after it.
inline constexpr uint64_t kFlashJournalFoldBytes = 8u << 20;

// After a fold that failed, the journal grows by this much before a record tries again. A fold
// writes every sector that holds data (up to the whole 32 MiB of a PMC II card), and on a disk
// without room for it fails only once it has filled the disk: tried at every record, it would cost
// each block written many times the block's own write. 4 MiB of journal is most of an image slot,
// so a slot's write tries about once; flush() tries whatever the journal's length.
inline constexpr uint64_t kFlashJournalFoldRetryBytes = 4u << 20;

// Room of the disk taken for the journal at each reset of the flash interface, past its end: the
// records of a PMC II slot's erase (28 sectors, 20 bytes each) and some dozens of programs. A
// reconfiguration starts with that reset, so a disk without room fails the start at once, before
// the slot is erased.
inline constexpr uint64_t kFlashJournalReserveBytes = 4096;

// NOR flash of a card: bits only go from 1 to 0 when written, a sector erase sets them all to 1
// again. Busy times run on model time, and a command started while the interface is busy is
// ignored (only the reset bit is heard). The reset bit abandons what runs and holds the interface
// in reset until it is cleared; a pulse shorter than kFlashResetPulseNs, the second form on
// firmware that lacks it and a block read on firmware before block reads are listed as violations
// and do nothing.
//
// The contents persist in a file per card, as flash holds what was written once the write ends,
// whenever and however the card's host ends afterwards. Each erase and each program (a word or a
// block) is written as one checked record to a journal beside the file the moment the model
// takes it, with one write at the end of the journal's whole records: once written it survives a
// crash or kill of the host. A start replays the journal onto the file and stops at the first
// record that is not whole (what a host that died inside that write left), so every operation is
// kept whole or not at all. The journal is folded into the file, written anew beside it and
// renamed over it (statefile::replace), at a start that found one, when it has grown past
// kFlashJournalFoldBytes, at flush() and when the flash goes. Replaying a journal onto the file
// it was already folded into changes nothing (an erase and the programs after it give the same
// words again; programs before it are erased again), so a host that dies between the rename and
// the journal's removal loses nothing either. A fold that fails (a full disk) leaves the file and
// the journal as they were, and the records go on after the journal's last whole one; the next
// record tries again only once the journal has grown by kFlashJournalFoldRetryBytes (flush() at
// once), and each kind of failure is told once until a fold succeeds.
//
// The files always hold the flash after some prefix of its operations. An operation changes the
// array whatever the disk does, as the chip did the erase or program; a record that cannot be
// written (a full disk, the folder gone) is cut off the journal again and owed, and every later
// record waits behind it: none is ever written behind one that is lost. An operation whose record
// is not written with it fails as a NOR part reports a failed erase or program, its busy bit
// stays set until a reset of the interface. The reset's release writes what is owed and takes
// kFlashJournalReserveBytes of room past the journal's end; where either fails the interface
// stays busy after the reset, so the driver's next start fails at once and leaves the slot as it
// was. Nothing owed is folded into the file: a host that ends while a record is owed leaves the
// files before the operation that failed.
class Flash {
public:
    static constexpr uint32_t kSectorBytes = 0x20000;

    // The journal of the flash's file `file`.
    static std::filesystem::path journalOf(const std::filesystem::path& file);

    struct Timing {
        uint64_t eraseNs = kSectorEraseNs;
        uint64_t writeNs = kWordProgramNs;
        uint64_t readNs = kFlashReadNs;
    };

    // An empty path keeps the contents in memory only.
    Flash(Scheduler& scheduler, uint32_t sizeBytes, std::filesystem::path file = {});
    ~Flash();
    Flash(const Flash&) = delete;
    Flash& operator=(const Flash&) = delete;

    uint32_t size() const { return size_; }
    void setTiming(const Timing& timing) { timing_ = timing; }
    void setStuckBusy(bool stuck) { stuckBusy_ = stuck; }
    void setViolations(Violations* violations) { violations_ = violations; }
    // What the running firmware offers: the second form, and its 16-word block read.
    void setInterfaces(bool secondForm, bool blockRead)
    {
        secondForm_ = secondForm;
        blockRead_ = blockRead;
    }

    // The array itself. An erase or program answers whether it is kept in the flash's file (always
    // without one).
    uint32_t readWord(uint32_t address) const;
    bool programWord(uint32_t address, uint32_t value);
    bool eraseSector(uint32_t address);
    bool sectorErased(uint32_t address) const;

    // Card registers of both interfaces.
    static bool isRegister(uint32_t offset);
    uint32_t readRegister(uint32_t offset);
    void writeRegister(uint32_t offset, uint32_t value);

    // Folds the journal into the flash's file; with a record owed, writes that first and folds
    // only once it is written.
    void flush();

private:
    using Sector = std::vector<uint8_t>;
    enum class Record : uint32_t { Program = 1, Erase = 2 };
    Sector* sector(uint32_t address) const;
    Sector& writableSector(uint32_t address);
    void load();
    bool replay(); // true when there was a journal; counts its whole records' bytes
    // Change the array and answer whether the change is kept; `journal` false when replaying.
    bool program(uint32_t address, const uint32_t* words, uint32_t count, bool journal);
    bool erase(uint32_t address, bool journal);
    // The operation's record owed, then everything owed written in order.
    bool keep(Record kind, uint32_t address, const uint32_t* words, uint32_t count);
    bool writeOwed();
    bool writeRecord(const std::vector<uint32_t>& record);
    bool openJournal();
    bool fold();
    void dropJournal();
    void closeJournal();
    // At a reset's release: what is owed written, and room taken for what comes.
    bool keepable();
    // A failure, on standard error.
    static void tell(const std::string& what, int error, const std::filesystem::path& file);
    void start(uint32_t busyBits, uint64_t durationNs);
    uint32_t busyBits() const;
    void control(uint32_t value, bool secondForm);
    void violation(const std::string& what);

    Scheduler& scheduler_;
    uint32_t size_;
    std::filesystem::path file_;
    std::vector<std::unique_ptr<Sector>> sectors_; // null: erased
    int journal_ = -1;                             // open to write once the first record is written
    // The bytes of the journal's whole records: its true length, where the next record goes.
    uint64_t journalEnd_ = 0;
    // The journal's length at which a record folds it: kFlashJournalFoldBytes, or further after a
    // fold that failed.
    uint64_t foldAt_ = kFlashJournalFoldBytes;
    // The errors of the folds that failed since the last one that did not, each told once.
    std::vector<int> foldErrorsTold_;
    std::deque<std::vector<uint32_t>> owed_; // records not yet written, oldest first
    // The busy bits of an operation that could not be kept, until a reset finds the flash keepable.
    uint32_t failedBusy_ = 0;
    Timing timing_;
    Violations* violations_ = nullptr;
    bool stuckBusy_ = false;
    bool secondForm_ = true, blockRead_ = true;
    bool inReset_ = false;
    uint64_t resetSince_ = 0;
    uint32_t pendingBusy_ = 0;
    uint64_t busyUntil_ = 0;

    uint32_t address1_ = 0, writeData1_ = 0, readData1_ = 0;
    uint32_t address2_ = 0, readData2_ = 0;
    bool sizeQuery1_ = false, sizeQuery2_ = false;
    std::array<uint32_t, FlashReg::kBlockWords> writeBlock_{}, readBlock_{};
};

} // namespace sim
