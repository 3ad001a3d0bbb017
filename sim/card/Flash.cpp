#include "sim/card/Flash.h"

#include "sim/card/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

using namespace FlashReg;

namespace {

constexpr uint32_t kRecordMagic = 0x4A465654; // "TVFJ"
constexpr uint32_t kRecordHeaderWords = 4;    // magic, kind, address, word count; then words, checksum

// CRC-32 (the reflected 0xEDB88320 polynomial) of a journal record.
uint32_t checksum(const uint32_t* words, size_t count)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    for (size_t i = 0; i < count * 4; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Whether every byte of the sector is `value`. A sector is megabytes of a card's flash, looked at
// whenever a card is made (a USB card at each open): the library's memcmp of the sector against
// itself shifted by a byte costs little in any build, where a loop over iterators costs much in a
// build without optimisation.
bool allBytes(const std::vector<uint8_t>& sector, uint8_t value)
{
    return sector.empty()
        || (sector[0] == value && std::memcmp(sector.data(), sector.data() + 1, sector.size() - 1) == 0);
}

// The sector's bytes inverted into `to`, as the file holds them.
void invert(const std::vector<uint8_t>& from, std::vector<uint8_t>& to)
{
    const uint8_t* in = from.data();
    uint8_t* out = to.data();
    for (size_t i = 0, n = std::min(from.size(), to.size()); i < n; ++i)
        out[i] = uint8_t(~in[i]);
}

} // namespace

std::filesystem::path Flash::journalOf(const std::filesystem::path& file)
{
    return std::filesystem::path(file) += ".journal";
}

Flash::Flash(Scheduler& scheduler, uint32_t sizeBytes, std::filesystem::path file)
    : scheduler_(scheduler),
      size_(std::max<uint32_t>(kSectorBytes, sizeBytes / kSectorBytes * kSectorBytes)),
      file_(std::move(file)),
      sectors_(size_ / kSectorBytes)
{
    load();
    if (!replay())
        return;
    // A fold that fails leaves the journal; what a host that died inside a write left after its
    // whole records is cut off, so that the next record follows them.
    if (journalEnd_ == 0)
        dropJournal();
    else if (!fold())
        (void)::truncate(journalOf(file_).c_str(), off_t(journalEnd_));
}

Flash::~Flash()
{
    flush();
    closeJournal();
}

// On disk every byte is stored inverted, so that a sparse file's holes read as erased flash and an
// untouched card costs no disk space.
void Flash::load()
{
    if (file_.empty())
        return;
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return;
    Sector buffer(kSectorBytes);
    for (size_t i = 0; i < sectors_.size(); ++i) {
        in.read(reinterpret_cast<char*>(buffer.data()), kSectorBytes);
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0)
            break;
        std::fill(buffer.begin() + got, buffer.end(), 0);
        if (allBytes(buffer, 0))
            continue;
        auto s = std::make_unique<Sector>(kSectorBytes);
        invert(buffer, *s);
        sectors_[i] = std::move(s);
    }
}

bool Flash::replay()
{
    journalEnd_ = 0;
    if (file_.empty())
        return false;
    std::ifstream in(journalOf(file_), std::ios::binary);
    if (!in)
        return false;
    std::vector<uint32_t> record;
    for (;;) {
        record.assign(kRecordHeaderWords, 0);
        if (!in.read(reinterpret_cast<char*>(record.data()), kRecordHeaderWords * 4))
            break;
        const uint32_t count = record[3];
        if (record[0] != kRecordMagic || count > kBlockWords)
            break;
        record.resize(kRecordHeaderWords + count + 1);
        if (!in.read(reinterpret_cast<char*>(record.data() + kRecordHeaderWords), (count + 1) * 4))
            break;
        if (record.back() != checksum(record.data(), kRecordHeaderWords + count))
            break; // torn: its host died inside the write, and nothing came after it
        const uint32_t address = record[2];
        if (Record(record[1]) == Record::Program)
            program(address, record.data() + kRecordHeaderWords, count, false);
        else if (Record(record[1]) == Record::Erase)
            erase(address, false);
        else
            break;
        journalEnd_ += record.size() * 4;
    }
    return true;
}

bool Flash::keep(Record kind, uint32_t address, const uint32_t* words, uint32_t count)
{
    if (file_.empty())
        return true;
    std::vector<uint32_t> record{kRecordMagic, uint32_t(kind), address, count};
    record.insert(record.end(), words, words + count);
    record.push_back(checksum(record.data(), record.size()));
    owed_.push_back(std::move(record));
    if (writeOwed())
        return true;
    const int error = errno;
    char what[128];
    std::snprintf(what, sizeof what, "the %s of 0x%X fails, and nothing more is kept until a reset finds room",
                  kind == Record::Erase ? "erase" : "program", address);
    tell(what, error, journalOf(file_));
    return false;
}

// In order, each after the one before it or not at all: the files never hold an operation without
// every one before it.
bool Flash::writeOwed()
{
    while (!owed_.empty()) {
        if (!writeRecord(owed_.front()))
            return false;
        owed_.pop_front();
        if (journalEnd_ >= foldAt_)
            fold();
    }
    return true;
}

bool Flash::writeRecord(const std::vector<uint32_t>& record)
{
    if (!openJournal())
        return false;
    const size_t bytes = record.size() * 4;
    if (statefile::writeAt(journal_, record.data(), bytes, off_t(journalEnd_))) {
        journalEnd_ += bytes;
        return true;
    }
    // What part of the record got out is cut off again; a journal that cannot be cut is opened
    // (and cut) anew before the next record.
    const int error = errno;
    if (::ftruncate(journal_, off_t(journalEnd_)) != 0)
        closeJournal();
    errno = error;
    return false;
}

// The journal is written at the end of its whole records, whatever a host before left behind them.
bool Flash::openJournal()
{
    if (journal_ >= 0)
        return true;
    if (!statefile::makeFolder(file_.parent_path()))
        return false;
    const int fd = ::open(journalOf(file_).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    if (::ftruncate(fd, off_t(journalEnd_)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    journal_ = fd;
    return true;
}

// Only what the journal holds is folded: with a record owed the array is ahead of the files, and a
// host that died between the new file's rename and the journal's removal would replay the journal
// onto operations that came after it.
bool Flash::fold()
{
    if (file_.empty())
        return true;
    if (!owed_.empty())
        return false;
    if (journalEnd_ == 0) {
        dropJournal();
        return true;
    }
    const bool replaced = statefile::replace(file_, [this](int fd) {
        if (::ftruncate(fd, off_t(size_)) != 0)
            return false;
        Sector buffer(kSectorBytes);
        for (size_t i = 0; i < sectors_.size(); ++i) {
            if (!sectors_[i] || allBytes(*sectors_[i], 0xFF))
                continue; // a hole: erased
            invert(*sectors_[i], buffer);
            if (!statefile::writeAt(fd, buffer.data(), kSectorBytes, off_t(i) * kSectorBytes))
                return false;
        }
        return true;
    });
    if (!replaced) {
        const int error = errno;
        foldAt_ = std::max(journalEnd_ + kFlashJournalFoldRetryBytes, kFlashJournalFoldBytes);
        if (std::find(foldErrorsTold_.begin(), foldErrorsTold_.end(), error) == foldErrorsTold_.end()) {
            foldErrorsTold_.push_back(error);
            tell("the journal is not folded into the file, it keeps the operations and is folded again later", error,
                 file_);
        }
        errno = error;
        return false;
    }
    dropJournal();
    foldAt_ = kFlashJournalFoldBytes;
    foldErrorsTold_.clear();
    return true;
}

void Flash::dropJournal()
{
    closeJournal();
    ::unlink(journalOf(file_).c_str());
    journalEnd_ = 0;
}

void Flash::closeJournal()
{
    if (journal_ >= 0)
        ::close(journal_);
    journal_ = -1;
}

void Flash::flush()
{
    if (file_.empty())
        return;
    if (!owed_.empty() && !writeOwed()) {
        tell("the files keep the flash as before the operation that failed", errno, journalOf(file_));
        return;
    }
    fold();
}

bool Flash::keepable()
{
    if (file_.empty())
        return true;
    if (writeOwed() && openJournal()
        && statefile::reserve(journal_, off_t(journalEnd_), off_t(kFlashJournalReserveBytes)))
        return true;
    tell("the interface stays busy after its reset", errno, journalOf(file_));
    return false;
}

// One line in one write, the reason before the file's name: on a disk with no room it is the line's
// end that is lost.
void Flash::tell(const std::string& what, int error, const std::filesystem::path& file)
{
    const std::string line =
        "simulated flash: " + what + " (" + std::strerror(error) + "): cannot write " + file.string() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

Flash::Sector* Flash::sector(uint32_t address) const
{
    return address < size_ ? sectors_[address / kSectorBytes].get() : nullptr;
}

Flash::Sector& Flash::writableSector(uint32_t address)
{
    auto& s = sectors_[address / kSectorBytes];
    if (!s)
        s = std::make_unique<Sector>(kSectorBytes, 0xFF);
    return *s;
}

uint32_t Flash::readWord(uint32_t address) const
{
    address &= ~3u;
    if (address > size_ - 4)
        return 0xFFFFFFFF;
    const Sector* s = sector(address);
    if (!s)
        return 0xFFFFFFFF;
    uint32_t value;
    std::memcpy(&value, s->data() + address % kSectorBytes, 4);
    return value;
}

bool Flash::programWord(uint32_t address, uint32_t value)
{
    return program(address, &value, 1, true);
}

bool Flash::program(uint32_t address, const uint32_t* words, uint32_t count, bool journal)
{
    address &= ~3u;
    // A block that runs past the end of the array (or of the address range) loses its tail; it
    // never wraps around to the start of the flash.
    bool changed = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t(address) + 4 * i;
        if (at > size_ - 4)
            break;
        Sector& s = writableSector(uint32_t(at));
        uint32_t old;
        std::memcpy(&old, s.data() + at % kSectorBytes, 4);
        old &= words[i]; // NOR programming only clears bits
        std::memcpy(s.data() + at % kSectorBytes, &old, 4);
        changed = true;
    }
    return !changed || !journal || keep(Record::Program, address, words, count);
}

bool Flash::eraseSector(uint32_t address)
{
    return erase(address, true);
}

bool Flash::erase(uint32_t address, bool journal)
{
    if (address >= size_)
        return true;
    sectors_[address / kSectorBytes].reset();
    return !journal || keep(Record::Erase, address, nullptr, 0);
}

bool Flash::sectorErased(uint32_t address) const
{
    const Sector* s = sector(address);
    return !s || allBytes(*s, 0xFF);
}

bool Flash::isRegister(uint32_t offset)
{
    return (offset >= Address1 && offset <= ReadData1) || (offset >= Address2 && offset < ReadBlock2 + 4 * kBlockWords);
}

void Flash::start(uint32_t busy, uint64_t durationNs)
{
    pendingBusy_ = busy;
    busyUntil_ = scheduler_.now() + durationNs;
}

uint32_t Flash::busyBits() const
{
    if (stuckBusy_)
        return pendingBusy_ ? pendingBusy_ : Control::BusyMask;
    if (failedBusy_)
        return failedBusy_;
    return scheduler_.now() < busyUntil_ ? pendingBusy_ : 0;
}

void Flash::violation(const std::string& what)
{
    if (violations_)
        violations_->report(scheduler_.now(), "flash: " + what);
}

void Flash::control(uint32_t value, bool secondForm)
{
    if (value & Control::Reset) {
        // Resetting the interface abandons a running operation; the array keeps what it got. An
        // operation that failed keeps the interface busy until the release finds it can keep more.
        pendingBusy_ = 0;
        busyUntil_ = 0;
        if (!inReset_)
            resetSince_ = scheduler_.now();
        inReset_ = true;
        return;
    }
    if (inReset_) {
        inReset_ = false;
        if (scheduler_.now() - resetSince_ < kFlashResetPulseNs) {
            violation("reset released after " + std::to_string(scheduler_.now() - resetSince_) + " ns");
            return;
        }
        failedBusy_ = keepable() ? 0 : Control::BusyMask;
    }
    if ((value & Control::BusyMask) && busyBits() != 0) {
        violation("command " + hexWord(value) + " while the interface is busy");
        return;
    }
    const uint32_t address = (secondForm ? address2_ : address1_) & ~3u;
    const bool block = secondForm && (value & Control::BlockModeMask) == Control::BlockMode;
    if (block && (value & Control::Read) && !(value & (Control::Write | Control::Erase)) && !blockRead_) {
        violation("block read " + hexWord(value) + " on firmware without block reads");
        return;
    }
    if (value & Control::Erase) {
        if (!eraseSector(address))
            failedBusy_ = Control::Erase;
        start(Control::Erase, timing_.eraseNs);
    } else if (value & Control::Write) {
        const uint32_t word = secondForm ? writeBlock_[0] : writeData1_;
        if (!(block ? program(address, writeBlock_.data(), kBlockWords, true) : program(address, &word, 1, true)))
            failedBusy_ = Control::Write;
        start(Control::Write, timing_.writeNs * (block ? kBlockWords : 1));
    } else if (value & Control::Read) {
        if (block) {
            for (uint32_t i = 0; i < kBlockWords; ++i)
                readBlock_[i] = uint64_t(address) + 4 * i < size_ ? readWord(address + 4 * i) : 0xFFFFFFFF;
            readData2_ = readBlock_[0];
        } else if (secondForm) {
            readData2_ = readWord(address);
        } else {
            readData1_ = readWord(address);
        }
        start(Control::Read, timing_.readNs);
    }
}

uint32_t Flash::readRegister(uint32_t offset)
{
    if (offset >= Address2 && !secondForm_)
        return 0;
    if (offset >= WriteBlock2 && offset < WriteBlock2 + 4 * kBlockWords)
        return writeBlock_[(offset - WriteBlock2) / 4];
    if (offset >= ReadBlock2 && offset < ReadBlock2 + 4 * kBlockWords)
        return readBlock_[(offset - ReadBlock2) / 4];
    switch (offset) {
    case Address1:
        return sizeQuery1_ ? size_ : address1_;
    case WriteData1:
        return writeData1_;
    case Control1:
    case Control2:
        return busyBits();
    case ReadData1:
        return readData1_;
    case Address2:
        return sizeQuery2_ ? size_ : address2_;
    case ReadData2:
        return readData2_;
    default:
        return 0;
    }
}

void Flash::writeRegister(uint32_t offset, uint32_t value)
{
    if (offset >= Address2 && !secondForm_) {
        violation("second interface register " + hexWord(offset) + " written on firmware without it");
        return;
    }
    if (offset >= WriteBlock2 && offset < WriteBlock2 + 4 * kBlockWords) {
        writeBlock_[(offset - WriteBlock2) / 4] = value;
        return;
    }
    switch (offset) {
    case Address1:
        address1_ = value;
        sizeQuery1_ = value == kSizeQuery;
        break;
    case WriteData1:
        writeData1_ = value;
        break;
    case Control1:
        control(value, false);
        break;
    case Address2:
        address2_ = value;
        sizeQuery2_ = value == kSizeQuery;
        break;
    case Control2:
        control(value, true);
        break;
    default:
        break;
    }
}

} // namespace sim
