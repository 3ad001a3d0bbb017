#pragma once

#include "sim/card/Scheduler.h"
#include "sim/card/Violations.h"

#include <array>
#include <cstdint>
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

// NOR flash of a card: bits only go from 1 to 0 when written, a sector erase sets them all to 1
// again. Busy times run on model time, and a command started while the interface is busy is
// ignored (only the reset bit is heard). The reset bit abandons what runs and holds the interface
// in reset until it is cleared; a pulse shorter than kFlashResetPulseNs, the second form on
// firmware that lacks it and a block read on firmware before block reads are listed as violations
// and do nothing.
//
// The contents persist in a file per card, as flash holds what was written once the write ends,
// whenever and however the card's host ends afterwards. Each erase and each program (a word or a
// block) is appended as one checked record to a journal beside the file the moment the model
// takes it, with one write: once written it survives a crash or kill of the host. A start replays
// the journal onto the file and stops at the first record that is not whole (what a host that died
// inside that write left), so every operation is kept whole or not at all. The journal is folded
// into the file, written anew beside it and renamed over it (statefile::replace), at a start that
// found one, when it has grown past kFlashJournalFoldBytes, at flush() and when the flash goes.
// Replaying a journal onto the file it was already folded into changes nothing (an erase and the
// programs after it give the same words again; programs before it are erased again), so a host
// that dies between the rename and the journal's removal loses nothing either.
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

    // The array itself.
    uint32_t readWord(uint32_t address) const;
    void programWord(uint32_t address, uint32_t value);
    void eraseSector(uint32_t address);
    bool sectorErased(uint32_t address) const;

    // Card registers of both interfaces.
    static bool isRegister(uint32_t offset);
    uint32_t readRegister(uint32_t offset);
    void writeRegister(uint32_t offset, uint32_t value);

    // Folds the journal into the flash's file.
    void flush();

private:
    using Sector = std::vector<uint8_t>;
    enum class Record : uint32_t { Program = 1, Erase = 2 };
    Sector* sector(uint32_t address) const;
    Sector& writableSector(uint32_t address);
    void load();
    bool replay(); // true when there was a journal
    // Changes the array; `journal` false when replaying.
    void program(uint32_t address, const uint32_t* words, uint32_t count, bool journal);
    void erase(uint32_t address, bool journal);
    void append(Record kind, uint32_t address, const uint32_t* words, uint32_t count);
    bool fold();
    void closeJournal();
    void start(uint32_t busyBits, uint64_t durationNs);
    uint32_t busyBits() const;
    void control(uint32_t value, bool secondForm);
    void violation(const std::string& what);

    Scheduler& scheduler_;
    uint32_t size_;
    std::filesystem::path file_;
    std::vector<std::unique_ptr<Sector>> sectors_; // null: erased
    int journal_ = -1;          // open to append once the first record is written
    uint64_t journalBytes_ = 0; // records of the journal not yet folded into the file
    bool foldPending_ = false;  // a record could not be journaled: only a fold keeps it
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
