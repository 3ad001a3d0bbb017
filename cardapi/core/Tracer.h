#pragma once

#include "cardapi/core/Lock.h"
#include "cardapi/core/TracerOutput.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define TV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

namespace tv {

// Levels of a tracer and of a message. A message is written when its level is at least the
// tracer's level; 5 and 6 write nothing.
enum TraceLevel : int32_t {
    LevelDebug = 0,
    LevelInfo = 1,
    LevelWarn = 2,
    LevelError = 3,
    LevelFatal = 4,
    LevelNone = 5, // the tracer control program's "None"
    LevelOff = 6,  // every new tracer
};

// "DEBUG" .. "FATAL" for 0..4, "" for anything else.
const char* LevelName(int32_t level);
// Output kind names of the tracer settings records: 0 "None", 1 "Debug", 2 "File", else "None".
const char* OutputKindName(int32_t index);

// One node of the process-wide tree of named tracers. A tracer's full name is the dotted path of
// short names from the root ("tvBase.COMMON"). Tracers live until the process ends, so a pointer
// obtained once stays valid. The operations are static and take the tracer, as callers hold raw
// tracer pointers; a null tracer is ignored.
class Tracer {
public:
    virtual ~Tracer();
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // The tracer of that full name, made on demand with every missing tracer on the path; the
    // empty name gives the root. Never fails.
    static Tracer* Get(const std::string& fullName);
    static Tracer* GetRoot();
    static Tracer* GetChild(Tracer* tracer, const std::string& shortName);
    static Tracer* GetDescendant(Tracer* tracer, const std::string& path);

    static int32_t GetLevel(Tracer* tracer);
    // Passed on to every child whose follow-parent flag is set, and on down from there.
    static void SetLevel(Tracer* tracer, int32_t level);
    static bool GetFollowParent(Tracer* tracer);
    static void SetFollowParent(Tracer* tracer, bool follow);

    // Appends the output unless listed already; passed on to children that follow their parent
    // in either case.
    static void AddOutput(Tracer* tracer, const std::shared_ptr<TracerOutput>& output);
    // Takes the output off this one tracer only.
    static void RemoveOutput(Tracer* tracer, const TracerOutput* output);

    static std::string GetFullName(Tracer* tracer);
    static std::vector<std::shared_ptr<TracerOutput>> GetOutputs(Tracer* tracer);
    // Full names of the children, in creation order.
    static std::vector<std::string> GetChildNames(Tracer* tracer);
    // Number of tracers below this one, all levels.
    static size_t CountDescendants(Tracer* tracer);
    // Visits the tracer and its subtree in pre-order, children in creation order.
    template <typename Visitor>
    static void VisitPreOrder(Tracer* tracer, Visitor&& visit);

    // Formats and writes one line to every output, whatever the levels.
    static void WriteLine(Tracer* tracer, const char* levelName, const char* format, va_list args);

    // True when a message of this level would be written: the tracer's level lets it through and
    // the tracer has an output. Applies new settings first when they wait (WatchPendingSettings).
    // Costs no formatting and no time query.
    static bool IsEnabled(Tracer* tracer, int32_t level);

private:
    Tracer(std::string shortName, Tracer* parent);
    std::vector<Tracer*> ChildrenSnapshot();

    Tracer* parent_;
    std::vector<std::unique_ptr<Tracer>> children_;
    std::vector<std::shared_ptr<TracerOutput>> outputs_;
    std::string name_;
    std::string fullName_;
    int32_t level_ = LevelOff;
    bool followParent_ = false;
    tvThreading::Lock lock_;
};

template <typename Visitor>
void Tracer::VisitPreOrder(Tracer* tracer, Visitor&& visit)
{
    if (!tracer)
        return;
    visit(tracer);
    for (Tracer* child : tracer->ChildrenSnapshot())
        VisitPreOrder(child, visit);
}

// New tracer settings that wait to be applied: `pending` points at a byte that is non-zero while
// they wait (the changed flag of the shared tracer block, which the tracer control program sets),
// and `apply` applies them. Every message passes Tracer::IsEnabled before it is judged, and
// IsEnabled looks at the byte first, in the thread that logs: a level chosen in the tracer control
// program counts from the next message on, however long the process goes without a call that
// synchronises (a measurement only receives). Null for either ends the watch; the byte must stay
// readable until then.
using ApplyPendingSettings = void (*)();
void WatchPendingSettings(const uint8_t* pending, ApplyPendingSettings apply);

// The wall-clock time of day that starts each line. Tests inject their own clock.
struct TraceTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
using TraceClock = TraceTime (*)();
// Sets the clock of every line; null restores local time. Returns the clock it replaced.
TraceClock SetTraceClock(TraceClock clock);

// Line length limits: a line is at most kMaxLineText characters before its newline.
inline constexpr size_t kLineBufferSize = 1024;
inline constexpr size_t kMaxLineText = kLineBufferSize - 2;

// The logging entry points: nothing happens unless the tracer lets the level through and has an
// output. Nothing is reported to the caller.
void TraceDebug(Tracer* tracer, const char* format, ...) TV_PRINTF_FORMAT(2, 3);
void TraceInfo(Tracer* tracer, const char* format, ...) TV_PRINTF_FORMAT(2, 3);
void TraceWarn(Tracer* tracer, const char* format, ...) TV_PRINTF_FORMAT(2, 3);
void TraceError(Tracer* tracer, const char* format, ...) TV_PRINTF_FORMAT(2, 3);
void TraceFatal(Tracer* tracer, const char* format, ...) TV_PRINTF_FORMAT(2, 3);

// printf-style formatting, cut to 511 characters.
std::string FormatString(const char* format, ...) TV_PRINTF_FORMAT(1, 2);

} // namespace tv

namespace tvb {

// "tvBase": the first component of the library's channel names.
const char* GetLibraryBaseName();
// "tvBase.COMMON": the API layer.
tv::Tracer* GetCommonTracer();
// "tvBase.TARVIC": card and controller objects.
tv::Tracer* GetCardTracer();
// "tvBase.FTDI_ApiWrap": the FTDI library binding.
tv::Tracer* GetFtdiTracer();

} // namespace tvb
