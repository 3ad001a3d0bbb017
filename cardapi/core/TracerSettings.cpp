#include "cardapi/core/TracerSettings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace tv {
namespace {

// Text fields may arrive without a terminating NUL: never read past the field.
std::string FieldText(const char (&field)[TracerSettingsRecord::kTextSize])
{
    return std::string(field, strnlen(field, sizeof field));
}

void CopyField(char (&field)[TracerSettingsRecord::kTextSize], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

void ApplyRecord(const TracerSettingsRecord& record)
{
    const std::string kind = FieldText(record.outputKind);
    const std::string path = FieldText(record.filePath);
    Tracer* tracer = Tracer::Get(FieldText(record.fullName));
    Tracer::SetLevel(tracer, record.level);
    Tracer::SetFollowParent(tracer, record.followParent != 0);

    bool handled = false;
    for (const auto& output : Tracer::GetOutputs(tracer)) {
        if (kind == output->GetKindName()) {
            // A file output moves to the record's file, for every tracer sharing it.
            output->Open(path.c_str());
            handled = true;
        } else if (kind == OutputKindName(0)) {
            Tracer::RemoveOutput(tracer, output.get());
            handled = true;
        }
    }
    if (handled)
        return;
    if (kind == OutputKindName(1)) {
        Tracer::AddOutput(tracer, DebugOutput::Instance());
    } else if (kind == OutputKindName(2)) {
        auto file = std::make_shared<FileOutput>();
        file->Open(path.c_str());
        Tracer::AddOutput(tracer, file);
    }
}

// The block of the watch in place, and the thread that applies what waits there while it holds the
// block's mutex. (No thread-local storage: the library is loaded with dlopen and may be unloaded
// again, and the leak checker trips over the thread-local blocks of an unloaded library.)
std::atomic<SharedMemory*> g_watched{nullptr};
std::atomic<std::thread::id> g_applying{};

void ApplyWatchedSettings()
{
    // A message written while this thread applies: the flag stays set until the write-back.
    if (g_applying.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return;
    SharedMemory* block = g_watched.load(std::memory_order_acquire);
    if (block == nullptr)
        return;
    // The block's mutex serialises the threads that saw the flag. Another thread or process may
    // have applied the change since: then this process's tree stays as the block holds it, and
    // nothing is written.
    SharedMemoryHold hold(*block);
    uint8_t changed = 0;
    if (block->Read(&changed, sizeof changed, tracerblock::kChangedOffset) != sizeof changed || changed == 0)
        return;
    const std::thread::id outer = g_applying.exchange(std::this_thread::get_id(), std::memory_order_relaxed);
    SyncTracerSettings(*block);
    g_applying.store(outer, std::memory_order_relaxed);
}

void FillRecord(Tracer* tracer, TracerSettingsRecord& record)
{
    std::memset(&record, 0, sizeof record);
    record.followParent = Tracer::GetFollowParent(tracer) ? 1 : 0;
    record.level = Tracer::GetLevel(tracer);
    CopyField(record.fullName, Tracer::GetFullName(tracer));
    const auto outputs = Tracer::GetOutputs(tracer);
    const std::string kind = outputs.empty() ? "" : outputs.front()->GetKindName();
    if (kind == OutputKindName(2)) {
        CopyField(record.outputKind, kind);
        CopyField(record.filePath, outputs.front()->GetFileName());
    } else if (kind == OutputKindName(1)) {
        CopyField(record.outputKind, kind);
    } else {
        CopyField(record.outputKind, OutputKindName(0));
    }
}

} // namespace

bool ApplyTracerSettings(uint32_t count, const TracerSettingsRecord* records)
{
    // Last to first: the writer lays parents before children, so a parent's level then reaches
    // the children that follow it.
    for (uint32_t i = count; records && i-- > 0;)
        ApplyRecord(records[i]);
    return true;
}

void FillTracerSettings(Tracer* tracer, uint32_t& counter, TracerSettingsRecord* records, uint32_t capacity)
{
    Tracer::VisitPreOrder(tracer, [&](Tracer* t) {
        if (counter < capacity && !Tracer::GetFullName(t).empty())
            FillRecord(t, records[counter++]);
    });
}

bool WriteTracerSettings(SharedMemory& block)
{
    Tracer* root = Tracer::Get("");
    const size_t total = Tracer::CountDescendants(root);
    const uint32_t capacity = uint32_t(std::min<size_t>(total, tracerblock::kMaxRecords));
    std::vector<TracerSettingsRecord> records(capacity);
    uint32_t counter = 0;
    FillTracerSettings(root, counter, records.data(), capacity);
    // Tracers made by other threads since the count are published next time.
    return StoreTracerSettings(block, counter, records.data(), 0) && counter == total;
}

void SyncTracerSettings(SharedMemory& block)
{
    SharedMemoryHold hold(block);
    uint32_t count = 0;
    uint8_t changed = 0;
    std::vector<TracerSettingsRecord> records;
    if (ReadTracerSettings(block, count, records, changed) && changed != 0)
        ApplyTracerSettings(count, records.data());
    WriteTracerSettings(block);
}

TracerSettingsWatch::TracerSettingsWatch(SharedMemory& block)
{
    const uint8_t* changed = block.WatchedByte(tracerblock::kChangedOffset);
    if (changed == nullptr || !block.IsValid())
        return; // a block without mutex or memory never holds a change
    block_ = &block;
    g_watched.store(block_, std::memory_order_release);
    WatchPendingSettings(changed, &ApplyWatchedSettings);
}

TracerSettingsWatch::~TracerSettingsWatch()
{
    SharedMemory* mine = block_;
    if (mine != nullptr && g_watched.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel))
        WatchPendingSettings(nullptr, nullptr);
}

} // namespace tv
