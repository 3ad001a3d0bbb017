#pragma once

// What the exported functions share: the library's one card table and the notice to the tracer
// program. Defined in Exports.cpp, which owns the library's static objects; the export files of
// the operation groups include this header and nothing else of the library's start-up.

#include "cardapi/api/Common.h"

#include <cstdint>

namespace tvb {

// The library's one card table.
Common& Library();

// Tells the tracer program that the library was loaded, called or unloaded.
void NotifyTracerControl(uint32_t wParam);

// A flag argument of an export: only its low byte counts.
inline bool FlagArgument(uint32_t value)
{
    return (value & 0xFF) != 0;
}

} // namespace tvb
