#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>

namespace sim::statefile {

// Writing the files of a card's state so that its host may end at any moment, by a crash or a
// kill as much as by its own end, and the next start still finds each file old or new but whole.

// Every byte written to a state file goes through here: `offset` < 0 writes at the file's end (a
// descriptor opened to append). Loops over short writes; false with errno on a failure.
bool writeAt(int fd, const void* data, size_t size, off_t offset);

// Tests: the write itself, in place of pwrite/write (nullptr: those again). A hook that writes part
// of what it is given and ends the process shows what a crash in the middle of a write leaves.
using WriteHook = ssize_t (*)(int fd, const void* data, size_t size, off_t offset);
void setWriteHook(WriteHook hook);

// Allocates `size` bytes of the disk for the file at `offset` without changing its length, so that
// writes there later need no more room. True when done, and where the file system cannot do it (the
// writes then take their chance); false with errno when the disk has no room or the file fails.
bool reserve(int fd, off_t offset, off_t size);

// Tests: the allocation itself, in place of fallocate (nullptr: that again); answers 0 or -1 with
// errno, as fallocate does.
using ReserveHook = int (*)(int fd, off_t offset, off_t size);
void setReserveHook(ReserveHook hook);

// The user's state folder, made readable by the user only when it is made here.
bool makeFolder(const std::filesystem::path& folder);

// Puts a new file in place of `path` in one step: `fill` writes it into "<path>.new" (left by a
// crash, it is written anew), which is flushed to the disk and then renamed over `path`, and the
// folder is flushed. Until the rename `path` holds the old contents; after it the new ones. False
// (nothing replaced) when a step fails or `fill` answers false. The file is the user's alone.
bool replace(const std::filesystem::path& path, const std::function<bool(int fd)>& fill);

} // namespace sim::statefile
