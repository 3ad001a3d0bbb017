#include "cardapi/core/TracerSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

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

} // namespace tv
