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

} // namespace tv
