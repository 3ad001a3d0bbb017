#pragma once

// The configuration-text grammars (CHI texts, register descriptions) share one error type, so
// their fuzz targets hold a failed parse to one rule: the error says something and points into
// the text it was given.

#include "cardapi/core/Lexer.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace fuzz {

// Traps unless a failed parse carries a message, a line of the text and a column no further than
// one past the text's length (reading may stop at its very end). A successful parse passes.
inline void checkParseError(const Lexer::ParseResult& result, const std::string& text)
{
    if (result.ok)
        return;
    const auto lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const auto& error = result.error;
    if (error.message().empty() || error.line() < 1 || error.line() > lines || error.column() < 1
        || error.column() > text.size() + 1)
        __builtin_trap();
}

} // namespace fuzz
