#include "sim/card/Flash.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace sim {

using namespace FlashReg;

Flash::Flash(Scheduler& scheduler, uint32_t sizeBytes, std::filesystem::path file)
    : scheduler_(scheduler),
      size_(std::max<uint32_t>(kSectorBytes, sizeBytes / kSectorBytes * kSectorBytes)),
      file_(std::move(file)),
      sectors_(size_ / kSectorBytes),
      dirty_(size_ / kSectorBytes, false)
{
    load();
}

Flash::~Flash()
{
    flush();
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
        if (std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }))
            continue;
        auto s = std::make_unique<Sector>(kSectorBytes);
        std::transform(buffer.begin(), buffer.end(), s->begin(), [](uint8_t b) { return uint8_t(~b); });
        sectors_[i] = std::move(s);
    }
}

void Flash::flush()
{
    if (file_.empty() || std::none_of(dirty_.begin(), dirty_.end(), [](bool d) { return d; }))
        return;
    std::error_code ec;
    if (std::filesystem::create_directories(file_.parent_path(), ec))
        std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all, ec);
    if (!std::filesystem::exists(file_)) {
        std::ofstream create(file_, std::ios::binary);
        std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ec);
    }
    if (std::filesystem::file_size(file_, ec) != size_)
        std::filesystem::resize_file(file_, size_, ec);
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    if (!out)
        return;
    Sector buffer(kSectorBytes);
    for (size_t i = 0; i < sectors_.size(); ++i) {
        if (!dirty_[i])
            continue;
        if (sectors_[i])
            std::transform(sectors_[i]->begin(), sectors_[i]->end(), buffer.begin(),
                           [](uint8_t b) { return uint8_t(~b); });
        else
            std::fill(buffer.begin(), buffer.end(), 0);
        out.seekp(static_cast<std::streamoff>(i) * kSectorBytes);
        out.write(reinterpret_cast<const char*>(buffer.data()), kSectorBytes);
        dirty_[i] = false;
    }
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

void Flash::programWord(uint32_t address, uint32_t value)
{
    address &= ~3u;
    if (address > size_ - 4)
        return;
    Sector& s = writableSector(address);
    uint32_t old;
    std::memcpy(&old, s.data() + address % kSectorBytes, 4);
    old &= value; // NOR programming only clears bits
    std::memcpy(s.data() + address % kSectorBytes, &old, 4);
    dirty_[address / kSectorBytes] = true;
}

void Flash::eraseSector(uint32_t address)
{
    if (address >= size_)
        return;
    sectors_[address / kSectorBytes].reset();
    dirty_[address / kSectorBytes] = true;
}

bool Flash::sectorErased(uint32_t address) const
{
    const Sector* s = sector(address);
    return !s || std::all_of(s->begin(), s->end(), [](uint8_t b) { return b == 0xFF; });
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
        // Resetting the interface abandons a running operation; the array keeps what it got.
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
        eraseSector(address);
        start(Control::Erase, timing_.eraseNs);
    } else if (value & Control::Write) {
        if (block) {
            // A block that runs past the end of the array (or of the address range) loses its
            // tail; it never wraps around to the start of the flash.
            for (uint32_t i = 0; i < kBlockWords; ++i)
                if (uint64_t(address) + 4 * i < size_)
                    programWord(address + 4 * i, writeBlock_[i]);
        } else {
            programWord(address, secondForm ? writeBlock_[0] : writeData1_);
        }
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
