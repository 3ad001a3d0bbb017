#pragma once

#include "cardapi/api/tvBase.h"
#include "cardapi/core/Field.h"
#include "cardapi/core/Lock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

// tvErrorValue (cardapi/api/tvBase.h), the result of every card API operation, is 0 for success,
// else a composed failure value:
//   bits  0-15  code          (texts in tv::Error's static table)
//   bits 16-24  message index (of a detailed message; only with the dynamic flag)
//   bit  25     dynamic flag  (the value carries a detailed message)
//   bits 26-28  type          (3 for every value of this library)
//   bits 29-31  origin        (1 for every value of this library)

namespace tv {

inline constexpr uint32_t kCodeMask = 0x0000FFFF;
inline constexpr uint32_t kMessageIndexMask = 0x01FF0000;
inline constexpr uint32_t kDynamicFlagMask = 0x02000000;
inline constexpr uint32_t kTypeMask = 0x1C000000;
inline constexpr uint32_t kOriginMask = 0xE0000000;

// Origin and type of every value this library makes.
inline constexpr int32_t kLibraryOrigin = 1;
inline constexpr int32_t kLibraryType = 3;

// Detailed messages kept at most: one more than the largest message index.
inline constexpr uint32_t kDetailedMessageLimit = GetField(kMessageIndexMask, kMessageIndexMask) + 1;
static_assert(kDetailedMessageLimit == 512);

// Composes a failure value. A code above 0xFFFF keeps its low 16 bits.
constexpr tvErrorValue MakeError(int32_t code, int32_t origin = kLibraryOrigin, int32_t type = kLibraryType)
{
    tvErrorValue value = 0;
    value = SetField(value, uint32_t(code), kCodeMask);
    value = SetField(value, uint32_t(origin), kOriginMask);
    value = SetField(value, uint32_t(type), kTypeMask);
    return value;
}

// Composes a failure value that carries a detailed message: the text is registered and the value
// names it, so that the text lookup gives this text instead of the code's fixed one. A null text is
// registered as an empty one.
tvErrorValue MakeErrorText(int32_t code, const char* text, int32_t origin = kLibraryOrigin,
                           int32_t type = kLibraryType);
tvErrorValue MakeErrorText(int32_t code, std::string text, int32_t origin = kLibraryOrigin,
                           int32_t type = kLibraryType);

constexpr uint32_t ErrorCode(tvErrorValue value)
{
    return GetField(value, kCodeMask);
}
constexpr uint32_t ErrorType(tvErrorValue value)
{
    return GetField(value, kTypeMask);
}
constexpr uint32_t ErrorOrigin(tvErrorValue value)
{
    return GetField(value, kOriginMask);
}
constexpr bool HasDetailedMessage(tvErrorValue value)
{
    return GetField(value, kDynamicFlagMask) != 0;
}
constexpr uint32_t MessageIndex(tvErrorValue value)
{
    return GetField(value, kMessageIndexMask);
}

// A block handed to callers that they give back through FreeBlock (texts, received packet lists).
// Null when the memory is not available.
char* AllocateBlock(size_t bytes);
// Releases a block from AllocateBlock. A null pointer fails with 101 and releases nothing.
tvErrorValue FreeBlock(void* block);

// The error registry: the fixed texts of the codes and the most recent detailed messages.
class Error {
public:
    struct Row {
        int32_t key; // the code in the static table, the message index in the detailed list
        std::string text;
    };

    // The one registry of the process, made on first use.
    static Error& Instance();

    virtual ~Error();
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    // The value's text as a new block owned by the caller (released with FreeBlock).
    // Fails with 101 for a null text pointer (left untouched), with 109 when the code or message
    // has no text and 103 when the copy cannot be allocated; *text is null after every failure.
    tvErrorValue GetText(tvErrorValue value, char** text);

    // Registers a detailed message for the composed value and returns it with the message's index
    // and the dynamic flag set.
    tvErrorValue AddMessage(tvErrorValue value, std::string text);

    // The fixed table in the order it was built (which is also the order the codes are shown in).
    std::span<const Row> StaticTable() const { return staticTable_; }

private:
    Error();

    tvThreading::Lock lock_;
    std::vector<Row> staticTable_; // built once, read without the lock afterwards
    std::deque<Row> messages_;     // oldest first, at most kDetailedMessageLimit rows
    uint32_t counter_ = 0;
};

} // namespace tv
