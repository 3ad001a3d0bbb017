#pragma once

#include "plugins/mantlet/CardApiEntryPoints.h"

#include <utility>

namespace mantlet {

// Calls a looked-up card API function with the operation's arguments, or answers
// kNotImplemented without touching them when the library lacks it. The arguments convert to the
// card API's own parameter types here: flags (bool) and 8-bit lengths to its 32-bit ones.
template <class Entry, class... Args>
tvErrorValue forward(Entry entry, Args&&... args)
{
    if (entry == nullptr)
        return kNotImplemented;
    return entry(std::forward<Args>(args)...);
}

} // namespace mantlet
