/*
 * Keeps the process-wide tree of named tracers and turns log calls into finished lines. A trace
 * call first asks IsEnabled, which lets waiting settings apply and then checks the tracer's own
 * level and outputs; only then does WriteLine format the text and hand it to the outputs. Nodes
 * are made on demand by walking a dotted path from the root, and a new one copies its parent's
 * level and outputs. Later changes reach the children that follow their parent. Each node has its
 * own lock, and walks that hold several take the parent's before the child's.
 */
#include "cardapi/core/Tracer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

namespace tv {
namespace {

TraceTime LocalTimeOfDay()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec, int(ts.tv_nsec / 1'000'000)};
}

std::atomic<TraceClock> g_clock{&LocalTimeOfDay};

std::atomic<const uint8_t*> g_pending{nullptr};
std::atomic<ApplyPendingSettings> g_applyPending{nullptr};

// While nothing waits, one byte load; the byte's writers store it whole.
void TakePendingSettings()
{
    const uint8_t* pending = g_pending.load(std::memory_order_acquire);
    if (pending == nullptr || __atomic_load_n(pending, __ATOMIC_RELAXED) == 0)
        return;
    if (const ApplyPendingSettings apply = g_applyPending.load(std::memory_order_acquire))
        apply();
}

void TraceAt(Tracer* tracer, int32_t level, const char* format, va_list args)
{
    if (Tracer::IsEnabled(tracer, level))
        Tracer::WriteLine(tracer, LevelName(level), format, args);
}

} // namespace

const char* LevelName(int32_t level)
{
    static const char* const names[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    return level >= 0 && level < 5 ? names[level] : "";
}

const char* OutputKindName(int32_t index)
{
    static const char* const names[] = {tracerblock::kOutputKindNone, tracerblock::kOutputKindDebug,
                                        tracerblock::kOutputKindFile};
    return index >= 0 && index < 3 ? names[index] : tracerblock::kOutputKindNone;
}

void WatchPendingSettings(const uint8_t* pending, ApplyPendingSettings apply)
{
    if (pending != nullptr && apply != nullptr) {
        // The callback goes in first: a thread that sees the byte's address through its acquire
        // load then also sees the callback. Ending a watch takes them out in the reverse order.
        g_applyPending.store(apply, std::memory_order_release);
        g_pending.store(pending, std::memory_order_release);
    } else {
        g_pending.store(nullptr, std::memory_order_release);
        g_applyPending.store(nullptr, std::memory_order_release);
    }
}

TraceClock SetTraceClock(TraceClock clock)
{
    // g_clock never holds null, so WriteLine calls it unchecked.
    return g_clock.exchange(clock ? clock : &LocalTimeOfDay);
}

Tracer::Tracer(std::string shortName, Tracer* parent) : parent_(parent), name_(std::move(shortName)), fullName_(name_)
{
    // Puts each ancestor's name in front until the root's empty one stops the walk: COMMON under
    // tvBase becomes "tvBase.COMMON".
    for (Tracer* a = parent_; a && !a->name_.empty(); a = a->parent_)
        fullName_ = a->name_ + "." + fullName_;
    if (!parent_)
        return;
    // A new tracer starts with its parent's level and outputs whatever its own flag says.
    int32_t level;
    std::vector<std::shared_ptr<TracerOutput>> outputs;
    {
        // Copied under the parent's lock and applied afterwards. GetChild already holds that lock
        // when it constructs a child, so the lock has to be re-entrant.
        tvThreading::ScopedLock lock(parent_->lock_);
        level = parent_->level_;
        outputs = parent_->outputs_;
    }
    SetLevel(this, level);
    for (const auto& o : outputs)
        AddOutput(this, o);
}

Tracer::~Tracer() = default;

Tracer* Tracer::GetRoot()
{
    // Made on first use; the first use happens while the library loads, so it outlives every
    // static object of the library that logs.
    static Tracer root(std::string(), nullptr);
    return &root;
}

Tracer* Tracer::Get(const std::string& fullName)
{
    if (fullName.empty())
        return GetRoot();
    return GetDescendant(GetRoot(), fullName);
}

Tracer* Tracer::GetChild(Tracer* tracer, const std::string& shortName)
{
    if (!tracer)
        return nullptr;
    // Held over both search and insertion, so two threads asking for the same name get one node.
    // The list owns its nodes through pointers, so growing it leaves addresses handed out earlier
    // valid.
    tvThreading::ScopedLock lock(tracer->lock_);
    for (const auto& c : tracer->children_)
        if (c->name_ == shortName)
            return c.get();
    tracer->children_.push_back(std::unique_ptr<Tracer>(new Tracer(shortName, tracer)));
    return tracer->children_.back().get();
}

Tracer* Tracer::GetDescendant(Tracer* tracer, const std::string& path)
{
    Tracer* current = tracer;
    size_t start = 0;
    while (current) {
        // "tvBase.COMMON" gives head "tvBase" with the dot at 6, then "COMMON" from 7 with no dot
        // left, which returns. A trailing dot, as in "a.", ends in a child with an empty name.
        size_t dot = path.find('.', start);
        std::string head = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        Tracer* child = GetChild(current, head);
        // An empty component names a child with an empty short name and ends the walk.
        if (head.empty() || dot == std::string::npos)
            return child;
        current = child;
        start = dot + 1;
    }
    return nullptr;
}

int32_t Tracer::GetLevel(Tracer* tracer)
{
    if (!tracer)
        return LevelOff;
    tvThreading::ScopedLock lock(tracer->lock_);
    return tracer->level_;
}

void Tracer::SetLevel(Tracer* tracer, int32_t level)
{
    if (!tracer)
        return;
    // This lock stays held while the call descends, so no child can be added midway and miss the
    // level. A child that does not follow shields its whole subtree, even descendants whose own
    // flag is set.
    tvThreading::ScopedLock lock(tracer->lock_);
    tracer->level_ = level;
    for (const auto& c : tracer->children_)
        if (GetFollowParent(c.get()))
            SetLevel(c.get(), level);
}

bool Tracer::GetFollowParent(Tracer* tracer)
{
    if (!tracer)
        return false;
    tvThreading::ScopedLock lock(tracer->lock_);
    return tracer->followParent_;
}

void Tracer::SetFollowParent(Tracer* tracer, bool follow)
{
    if (!tracer)
        return;
    tvThreading::ScopedLock lock(tracer->lock_);
    // Only the flag changes: the tracer keeps its level and outputs until the parent's next
    // SetLevel or AddOutput.
    tracer->followParent_ = follow;
}

void Tracer::AddOutput(Tracer* tracer, const std::shared_ptr<TracerOutput>& output)
{
    if (!tracer || !output)
        return;
    tvThreading::ScopedLock lock(tracer->lock_);
    auto& outs = tracer->outputs_;
    if (std::find(outs.begin(), outs.end(), output) == outs.end())
        outs.push_back(output);
    for (const auto& c : tracer->children_)
        if (GetFollowParent(c.get()))
            AddOutput(c.get(), output);
}

void Tracer::RemoveOutput(Tracer* tracer, const TracerOutput* output)
{
    if (!tracer)
        return;
    // Declared before the lock and so destroyed after it: if this was the last holder, the
    // output's destructor runs with the tracer unlocked.
    std::shared_ptr<TracerOutput> released;
    tvThreading::ScopedLock lock(tracer->lock_);
    auto& outs = tracer->outputs_;
    auto it = std::find_if(outs.begin(), outs.end(), [&](const auto& o) { return o.get() == output; });
    if (it == outs.end())
        return;
    // A file output ends here when this was its last holder; the debug output never ends.
    released = std::move(*it);
    outs.erase(it);
}

std::string Tracer::GetFullName(Tracer* tracer)
{
    return tracer ? tracer->fullName_ : std::string();
}

std::vector<std::shared_ptr<TracerOutput>> Tracer::GetOutputs(Tracer* tracer)
{
    if (!tracer)
        return {};
    tvThreading::ScopedLock lock(tracer->lock_);
    return tracer->outputs_;
}

std::vector<std::string> Tracer::GetChildNames(Tracer* tracer)
{
    std::vector<std::string> names;
    if (!tracer)
        return names;
    tvThreading::ScopedLock lock(tracer->lock_);
    for (const auto& c : tracer->children_)
        names.push_back(c->fullName_);
    return names;
}

// Lets VisitPreOrder call its visitor with no lock held; the copied pointers stay good because
// nodes are not removed from the list.
std::vector<Tracer*> Tracer::ChildrenSnapshot()
{
    tvThreading::ScopedLock lock(lock_);
    std::vector<Tracer*> children;
    children.reserve(children_.size());
    for (const auto& c : children_)
        children.push_back(c.get());
    return children;
}

size_t Tracer::CountDescendants(Tracer* tracer)
{
    size_t count = 0;
    VisitPreOrder(tracer, [&](Tracer*) { ++count; });
    // Leaves out the tracer itself; a null tracer is visited zero times and the unsigned count
    // must not wrap below zero.
    return count == 0 ? 0 : count - 1;
}

bool Tracer::IsEnabled(Tracer* tracer, int32_t level)
{
    if (!tracer)
        return false;
    // Comes before the lock, because applying settings may change this tracer's level and lock
    // other tracers from the root down; doing that under a child's lock would reverse the lock
    // order.
    TakePendingSettings();
    tvThreading::ScopedLock lock(tracer->lock_);
    return tracer->level_ <= level && !tracer->outputs_.empty();
}

void Tracer::WriteLine(Tracer* tracer, const char* levelName, const char* format, va_list args)
{
    if (!tracer)
        return;
    const TraceTime t = g_clock.load()();
    char line[kLineBufferSize];

    tvThreading::ScopedLock lock(tracer->lock_);
    int prefix = std::snprintf(line, sizeof line, "TARVIC: [%.2d:%.2d:%.2d.%.3d] %s %s - ", t.hour, t.minute, t.second,
                               t.millisecond, levelName ? levelName : "", tracer->fullName_.c_str());
    size_t length = 0;
    if (prefix >= 0 && size_t(prefix) < sizeof line - 1) {
        const size_t room = sizeof line - size_t(prefix);
        int message = format ? std::vsnprintf(line + prefix, room, format, args) : 0;
        // A failed message formatting leaves the prefix alone; one that does not fit is cut.
        length = size_t(prefix) + (message < 0 ? 0 : std::min(size_t(message), room - 1));
    } else if (prefix >= 0) {
        length = sizeof line - 1; // a prefix that fills the buffer leaves the message no room
    }
    // Keeps two bytes for the newline and the NUL. With a 40-character prefix and a 2000-character
    // message, room is 984, the message counts 983, and the sum of 1023 is cut to 1022: newline at
    // index 1022, NUL at 1023.
    length = std::min(length, kMaxLineText);
    line[length] = '\n';
    line[length + 1] = '\0';
    for (const auto& o : tracer->outputs_)
        o->Write(line);
}

#define TV_TRACE_ENTRY(name, level)                                                                                    \
    void name(Tracer* tracer, const char* format, ...)                                                                 \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        TraceAt(tracer, level, format, args);                                                                          \
        va_end(args);                                                                                                  \
    }

TV_TRACE_ENTRY(TraceDebug, LevelDebug)
TV_TRACE_ENTRY(TraceInfo, LevelInfo)
TV_TRACE_ENTRY(TraceWarn, LevelWarn)
TV_TRACE_ENTRY(TraceError, LevelError)
TV_TRACE_ENTRY(TraceFatal, LevelFatal)
#undef TV_TRACE_ENTRY

std::string FormatString(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts, so 600 characters give 511; a
    // formatting error gives empty text.
    return n < 0 ? std::string() : std::string(buffer, std::min(size_t(n), sizeof buffer - 1));
}

} // namespace tv

namespace tvb {

const char* GetLibraryBaseName()
{
    return "tvBase";
}

// Looks the path up from the root on each call, as do the two getters below; the first call makes
// the missing nodes, later ones return the same pointer.
tv::Tracer* GetCommonTracer()
{
    return tv::Tracer::Get(std::string(GetLibraryBaseName()) + ".COMMON");
}

tv::Tracer* GetCardTracer()
{
    return tv::Tracer::Get(std::string(GetLibraryBaseName()) + ".TARVIC");
}

tv::Tracer* GetFtdiTracer()
{
    return tv::Tracer::Get(std::string(GetLibraryBaseName()) + ".FTDI_ApiWrap");
}

} // namespace tvb
