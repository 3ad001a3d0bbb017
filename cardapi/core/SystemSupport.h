#pragma once

#include "platform/MessageModule.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tvb {

// A file loaded as a source of message texts; null stands for "the system's messages only".
using ModuleHandle = const platform::MessageModule*;

// The file version of a file as major, minor, build, revision; false when the file carries none.
bool GetFileVersion(uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision, const std::string& path);

// The full path of the library's own file as the loader reports it, or empty text when the library
// is not loaded as a module of its own (linked into a program, for instance).
std::string GetModulePath();

// The library's own version: the file version of its module, else the one compiled in (the library
// linked into a program has no file of its own); `fromFile` tells which.
std::array<uint32_t, 4> GetOwnVersion(bool* fromFile = nullptr);

// The upper-case path of the first loaded driver whose path contains the prefix (in any case),
// with the system-root part replaced by the system folder; empty text when no driver matches or
// the system folder cannot be read.
std::string GetDriverFilePath(const std::string& prefix);

// The text of a status from the module's and the system's message tables, without its line end;
// "No error description exists" when neither has one.
std::string GetErrorDescription(ModuleHandle module, uint32_t status);

// The PCI card driver's file, kept loaded as the source of the driver's status texts. One object
// per process, made by the first PCI card object.
class LoadSysModule {
public:
    LoadSysModule();
    virtual ~LoadSysModule();
    LoadSysModule(const LoadSysModule&) = delete;
    LoadSysModule& operator=(const LoadSysModule&) = delete;

    // Null when the driver is not loaded.
    ModuleHandle GetModule() const { return module_.get(); }

private:
    std::unique_ptr<platform::MessageModule> module_;
};

// Four version parts in one word, 8 bits each, the first part in the top byte: the form the
// cards' version checks compare.
constexpr uint32_t PackVersion(uint32_t part1, uint32_t part2, uint32_t part3, uint32_t part4)
{
    return part1 << 24 | (part2 & 0xFF) << 16 | (part3 & 0xFF) << 8 | (part4 & 0xFF);
}

// The parts of a card version word: bits 16-23 (selector true) or 24-31 (false), bits 8-15, 0 and
// bits 0-7. Card objects split their firmware version with it.
std::array<uint32_t, 4> SplitVersion(uint32_t word, bool firstPartFromBits16);

} // namespace tvb
