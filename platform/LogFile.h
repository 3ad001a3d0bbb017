#pragma once

#include <string_view>
#include <sys/types.h>

namespace platform {

// Opens a log file for appending: only a regular file or a new one (created with `mode`), never
// through a final symbolic link, and without hanging on a FIFO that has no reader. -1 on refusal.
int openLogFile(const char* path, mode_t mode);

// Writes all of `text`, retrying short writes; a full disk loses the text, never the process.
void writeAll(int fd, std::string_view text);

} // namespace platform
