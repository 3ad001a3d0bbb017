#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The four-part version our shared objects and programs carry (major, minor, build, revision).
struct FileVersion {
    std::array<uint16_t, 4> parts{};

    // "major.minor.build.revision"
    std::string text() const;
    bool operator==(const FileVersion&) const = default;
};

// The record a file carries in its ELF section ".tarvic_version". Put there by
// TV_EMBED_FILE_VERSION, once per shared object or program.
struct EmbeddedVersionRecord {
    char magic[8]; // kEmbeddedVersionMagic
    uint16_t parts[4];
};
static_assert(sizeof(EmbeddedVersionRecord) == 16);

inline constexpr char kEmbeddedVersionMagic[8] = {'T', 'V', 'F', 'I', 'L', 'E', 'V', '1'};
inline constexpr const char* kEmbeddedVersionSection = ".tarvic_version";

// The version record of an ELF image held in memory (the bytes of a whole file), or std::nullopt
// when the image is not a 64-bit little-endian ELF file or has no valid record. Reads nothing
// outside the span.
std::optional<FileVersion> parseEmbeddedVersion(std::span<const uint8_t> image);

// The version of a file: a loaded driver named by its system path (see LoadedDrivers.h) gives
// its own version, any other file the record embedded in it.
std::optional<FileVersion> readFileVersion(const std::string& path);

// The further entries of a file's version resource (product version, revision, compiler, ...):
// key and value texts in the ELF section ".tarvic_version_strings" after the magic, each text
// ending with a zero byte, the list with an empty key. Put there by TV_EMBED_VERSION_STRINGS,
// once per shared object or program.
using VersionStrings = std::map<std::string, std::string>;
inline constexpr char kVersionStringsMagic[8] = {'T', 'V', 'F', 'I', 'L', 'E', 'S', '1'};
inline constexpr const char* kVersionStringsSection = ".tarvic_version_strings";

// The entries of an ELF image held in memory, or std::nullopt when it has no valid list (no
// section, another magic, a text without its zero byte). Reads nothing outside the span.
std::optional<VersionStrings> parseEmbeddedVersionStrings(std::span<const uint8_t> image);
std::optional<VersionStrings> readFileVersionStrings(const std::string& path);

} // namespace platform

#define TV_EMBED_FILE_VERSION(major, minor, build, revision)                                                           \
    extern "C" __attribute__((section(".tarvic_version"), used, visibility("hidden")))                                 \
    const ::platform::EmbeddedVersionRecord tvEmbeddedFileVersion = {{'T', 'V', 'F', 'I', 'L', 'E', 'V', '1'},         \
                                                                     {(major), (minor), (build), (revision)}}

// One entry of TV_EMBED_VERSION_STRINGS: a key and its value, both string literals.
#define TV_VERSION_STRING(key, value) key "\0" value "\0"

// TV_EMBED_VERSION_STRINGS(TV_VERSION_STRING("Revision", "2138") TV_VERSION_STRING(...) ...); the
// literal's own zero byte is the empty key that ends the list. Header-only, so the Qt side can
// embed its entries without linking the platform layer.
#define TV_EMBED_VERSION_STRINGS(entries)                                                                              \
    extern "C" __attribute__((section(".tarvic_version_strings"), used, visibility("hidden")))                         \
    const char tvEmbeddedVersionStrings[] = "TVFILES1" entries
