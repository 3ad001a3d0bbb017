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

// NOR flash of a card: bits only go from 1 to 0 when written, a sector erase sets them all to 1
// again. Contents persist in a file per card; busy times run on model time, and a command started
// while the interface is busy is ignored (only the reset bit is heard). The reset bit abandons what
// runs and holds the interface in reset until it is cleared; a pulse shorter than
// kFlashResetPulseNs, the second form on firmware that lacks it and a block read on firmware
// before block reads are listed as violations and do nothing.
class Flash {
public:
    static constexpr uint32_t kSectorBytes = 0x20000;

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

    // Writes changed sectors to the file.
    void flush();

private:
    using Sector = std::vector<uint8_t>;
    Sector* sector(uint32_t address) const;
    Sector& writableSector(uint32_t address);
    void load();
    void start(uint32_t busyBits, uint64_t durationNs);
    uint32_t busyBits() const;
    void control(uint32_t value, bool secondForm);
    void violation(const std::string& what);

    Scheduler& scheduler_;
    uint32_t size_;
    std::filesystem::path file_;
    std::vector<std::unique_ptr<Sector>> sectors_; // null: erased
    std::vector<bool> dirty_;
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
