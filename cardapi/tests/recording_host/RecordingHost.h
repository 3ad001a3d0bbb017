#pragma once

// A device backend for request tests: every device opens, and every request goes to the handler a
// test installs, which records it and answers with the status and reply the test scripted. Built
// as libTVK310Host.so in a folder of its own, beside the test programs that use it, so that
// platform::Device loads it in place of the driver host.

#include <cstdint>

using RecordingHandler = uint32_t (*)(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                                      uint32_t* bytesReturned);

// Looked up with dlsym in the loaded host.
inline constexpr const char* kRecordingHostSetHandler = "tvRecordingHostSetHandler";
using RecordingHostSetHandler = void (*)(RecordingHandler handler);
