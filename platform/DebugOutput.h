#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The process's debug output: the place where a debugger would show the lines a program writes
// for it. Standard error by default. When the environment variable below names a file, lines are
// appended to that file instead, so a program's debug lines can be collected while it runs
// detached from a terminal.
inline constexpr const char* kDebugOutputFileVariable = "TARVIC_DEBUG_OUTPUT";

// Writes text (normally one finished line ending in a newline) as one unit: concurrent writers,
// threads or processes, do not interleave inside it. Never fails; text that cannot be written is
// dropped.
void writeDebugOutput(std::string_view text);

// A hook receives every text instead of the normal target; tests use it to capture lines. It may
// be called from any thread, so it must serialise itself. An empty hook restores the normal
// target. Returns the hook it replaced.
using DebugOutputHook = std::function<void(std::string_view)>;
DebugOutputHook setDebugOutputHook(DebugOutputHook hook);

// Reads the environment variable again and reopens the target. The variable is read once, at the
// first write, otherwise.
void reloadDebugOutputTarget();

} // namespace platform
