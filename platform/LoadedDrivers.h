#pragma once

#include "platform/FileVersion.h"

#include "platform/MessageEntry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What a driver stand-in module exports (as the C symbol "tvDriverImage") to appear in the list
// of loaded drivers while it is loaded in the process. A driver names itself as the kernel would:
// "\SystemRoot\system32\drivers\TVK310.sys".
extern "C" struct TvDriverImage {
    uint32_t abiVersion; // kDriverImageAbiVersion
    const char* reportedPath;
    uint16_t version[4];                    // all 0: take the version embedded in the module's file
    const platform::MessageEntry* messages; // may be null
    size_t messageCount;
};

namespace platform {

inline constexpr uint32_t kDriverImageAbiVersion = 1;
inline constexpr const char* kDriverImageSymbol = "tvDriverImage";

// The system folder that a driver's "\SystemRoot\" stands for: the root of the install tree (the
// folder above the running program's folder), or std::nullopt when it cannot be found.
std::optional<std::string> systemDirectory();
// Replaces what systemDirectory() reports (std::nullopt: as if it cannot be read); for tests.
void overrideSystemDirectory(std::optional<std::string> directory);
void clearSystemDirectoryOverride();

struct LoadedDriver {
    std::string reportedPath;           // as the driver names itself
    std::string filePath;               // the module file behind it; empty for a registered one
    std::optional<FileVersion> version; // std::nullopt: the one embedded in filePath
    std::span<const platform::MessageEntry> messages;
};

// Every loaded driver, in load order: the registered ones first, then the driver modules loaded in
// the process.
std::vector<LoadedDriver> loadedDrivers();

// The loaded driver that a file path names: its reported path with "\SystemRoot\" replaced by the
// system folder and '\' read as '/', compared without regard to case.
std::optional<LoadedDriver> findLoadedDriver(const std::string& path);

// Enters a driver into the list for the life of the registration (stand-ins that are not modules
// of their own, tests).
class DriverRegistration {
public:
    explicit DriverRegistration(LoadedDriver driver);
    ~DriverRegistration();
    DriverRegistration(const DriverRegistration&) = delete;
    DriverRegistration& operator=(const DriverRegistration&) = delete;

private:
    uint64_t id_;
};

} // namespace platform
