#pragma once

#include <cstdint>

// The window message through which the card API library tells the tracer control program that
// its tracer block may have changed. The library posts it (never sends it: it does not wait) to
// the window titled kTracerControlTitle; with no such window nothing is posted.
namespace tvnotify {

// The title the library looks the window up by, which is also the dialog's title.
inline constexpr const char* kTracerControlTitle = "tvTracerControl";

// WM_USER, the message number the library posts.
inline constexpr uint32_t WM_TVB_NOTIFY = 0x0400;

// lParam: marks the library as the sender. A receiver ignores the message when lParam differs.
inline constexpr uint32_t kSenderMarker = 0x5476424E;

// wParam: high 16 bits non-zero, a process has the library in use and the level list may be
// edited; low 16 bits non-zero, bring the window to the front.
inline constexpr uint32_t kInUseMask = 0xFFFF0000;
inline constexpr uint32_t kToFrontMask = 0x0000FFFF;

// The wParam values the library posts.
inline constexpr uint32_t kLibraryLoaded = 0x10001;
inline constexpr uint32_t kLibraryUnloaded = 0;     // also when monitoring starts
inline constexpr uint32_t kLibraryCalled = 0x10000; // enumeration, open, close, monitoring stop, reconfiguration

// The parts of a notification as the receiver reads them.
constexpr bool isFromLibrary(int64_t lParam)
{
    return lParam == int64_t(kSenderMarker);
}
constexpr bool libraryInUse(uint64_t wParam)
{
    return (wParam & kInUseMask) != 0;
}
constexpr bool bringToFront(uint64_t wParam)
{
    return (wParam & kToFrontMask) != 0;
}

} // namespace tvnotify
