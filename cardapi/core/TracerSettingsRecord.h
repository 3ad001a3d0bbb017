#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// One tracer of a process as published in the shared tracer block "tvBaseAPI", and read and
// edited there by the tracer control program. Byte-exact: 1544 bytes, little-endian, unaligned
// in the block.
#pragma pack(push, 1)
struct TracerSettingsRecord {
    static constexpr size_t kTextSize = 512;

    char outputKind[kTextSize]; // tracerblock::kOutputKind*, NUL-padded
    char fullName[kTextSize];   // NUL-padded; no terminating NUL when it fills the field
    char filePath[kTextSize];   // with kind "File"; all zero otherwise
    int32_t level;              // 0 DEBUG .. 4 FATAL, 5 none, 6 off
    uint8_t followParent;       // 0 false, anything else true
    uint8_t reserved[3];
};
#pragma pack(pop)

static_assert(sizeof(TracerSettingsRecord) == 1544);
static_assert(offsetof(TracerSettingsRecord, fullName) == 512);
static_assert(offsetof(TracerSettingsRecord, filePath) == 1024);
static_assert(offsetof(TracerSettingsRecord, level) == 1536);
static_assert(offsetof(TracerSettingsRecord, followParent) == 1540);
static_assert(std::endian::native == std::endian::little, "the block's numbers are little-endian");

// Layout of the block: the record count, the changed flag, then the records back to back.
namespace tracerblock {
inline constexpr const char* kName = "tvBaseAPI";
inline constexpr uint64_t kSize = 0xFFFF;
inline constexpr uint64_t kCountOffset = 0;
inline constexpr uint64_t kChangedOffset = 4;
inline constexpr uint64_t kRecordsOffset = 5;
inline constexpr uint32_t kMaxRecords = 42;
// The output kinds a record names: no output, the debugger output, a log file.
inline constexpr const char* kOutputKindNone = "None";
inline constexpr const char* kOutputKindDebug = "Debug";
inline constexpr const char* kOutputKindFile = "File";
static_assert(kRecordsOffset + kMaxRecords * sizeof(TracerSettingsRecord) <= kSize);
static_assert(kRecordsOffset + (kMaxRecords + 1) * sizeof(TracerSettingsRecord) > kSize);
} // namespace tracerblock
