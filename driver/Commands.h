#pragma once

// The driver's commands: what a handler is, the table that names the handler of every control
// code, and the handlers by area. The length and owner rules of each code live in
// protocol/TVK310Protocol.h (tvd::kCommandTable); this table holds what runs once a request
// passed them.

#include "driver/DeviceExtension.h"
#include "driver/kernel/Irp.h"
#include "driver/kernel/Status.h"

#include <cstdint>
#include <span>

// A command's outcome: its status and the bytes of its reply.
struct TvdCommandResult {
    tvk::Status status;
    uint32_t bytes;
};
// Handler of one command. Queued commands run in the start-I/O routine after the owner check;
// a code the protocol marks as not queued runs in the device-control routine.
using TvdCommandHandler = TvdCommandResult (*)(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);

// A code whose command has no handler yet; it answers STATUS_INVALID_DEVICE_REQUEST, as an
// unknown code does.
inline constexpr TvdCommandHandler tvdNotAssigned = nullptr;

struct TvdCommandEntry {
    uint32_t code;
    TvdCommandHandler handler; // or tvdNotAssigned
};

// One entry for every code of tvd::kCommandTable, grouped by the file that holds the handlers.
std::span<const TvdCommandEntry> tvdCommandTable();
// The handler of a code; nullptr for an unknown code or one not yet assigned.
TvdCommandHandler tvdFindHandler(uint32_t code);
// Test seam: handlers looked up here first (nullptr: the driver's own). Lets tests run a command
// that acts while it executes, as another thread would meanwhile on a real system.
using TvdHandlerLookup = TvdCommandHandler (*)(uint32_t code);
void tvdSetHandlerOverride(TvdHandlerLookup lookup);

// ---- receive ring (ReceiveCommands.cpp) ----------------------------------------------------
TvdCommandResult tvdIoctlSetRxBufLevelNotification(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp);
