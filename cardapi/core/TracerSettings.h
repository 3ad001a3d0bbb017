#pragma once

#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/core/TracerSettingsBlock.h"
#include "cardapi/core/TracerSettingsRecord.h"

#include <cstdint>
#include <vector>

// The exchange of tracer settings through the shared tracer block. Every process with the library
// publishes its tracer tree there; the tracer control program edits the records and sets the
// changed flag; the next process that synchronises applies them and publishes its tree again with
// the flag cleared.
namespace tv {

// Applies the records to this process's tracers, last to first, making tracers it does not know
// yet. Always true.
bool ApplyTracerSettings(uint32_t count, const TracerSettingsRecord* records);

// Publishes this process's tracer tree with the changed flag cleared: the first 42 tracers in
// pre-order, so the block stays readable however many tracers there are. True when every tracer
// was published.
bool WriteTracerSettings(SharedMemory& block);

// Fills records for the tracer and its subtree in pre-order, skipping the root (empty full name),
// at most capacity records; counter counts the records filled.
void FillTracerSettings(Tracer* tracer, uint32_t& counter, TracerSettingsRecord* records, uint32_t capacity);

// One synchronisation, holding the block's mutex from the read to the end of the write-back: apply
// the records when the changed flag is set, then publish this process's tree in every case.
void SyncTracerSettings(SharedMemory& block);

// Applies what the tracer control program writes as soon as this process judges its next message,
// not only at its next synchronisation: while a watch lives, the logging entry points look at the
// block's changed flag (Tracer::IsEnabled), and the first message of any thread that finds it set
// synchronises. One watch per process, the library's; a later one takes over, and a watch that
// ends stops watching only while it is the one in place. It must end before its block does, at a
// time no other thread logs through it any more.
class TracerSettingsWatch {
public:
    explicit TracerSettingsWatch(SharedMemory& block);
    ~TracerSettingsWatch();
    TracerSettingsWatch(const TracerSettingsWatch&) = delete;
    TracerSettingsWatch& operator=(const TracerSettingsWatch&) = delete;

private:
    SharedMemory* block_ = nullptr;
};

} // namespace tv
