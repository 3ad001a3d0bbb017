/*
 * Answers device calls without any device: each open succeeds with the same dummy handle, and each
 * control request is passed to the handler last installed through the exported setter. The loader
 * reaches these functions through the exported backend table. With no handler installed, a request
 * succeeds and reports zero bytes returned.
 */
#include "cardapi/tests/recording_host/RecordingHost.h"
#include "platform/DeviceBackend.h"

#include <atomic>

namespace {

std::atomic<RecordingHandler> handler{nullptr};
int token;

uint32_t openDevice(const char*, uint32_t, void** handle)
{
    *handle = &token;
    return 0;
}

uint32_t control(void*, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                 uint32_t* bytesReturned)
{
    *bytesReturned = 0;
    // Loaded once, so the null test and the call use the same pointer even if the handler is
    // swapped in between.
    const RecordingHandler current = handler.load();
    return current ? current(code, in, inLength, out, outLength, bytesReturned) : 0;
}

void closeDevice(void*) {}

uint32_t simulate(uint32_t, const char*)
{
    return 2; // no such card
}

void cancel(void*) {}

uint32_t unreachableReason(char* buffer, uint32_t size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    return 0;
}

const platform::DeviceBackend backend{platform::kDeviceBackendAbiVersion, openDevice, control, closeDevice, simulate,
                                      cancel, unreachableReason, nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) const platform::DeviceBackend* tvDeviceBackend()
{
    return &backend;
}

extern "C" __attribute__((visibility("default"))) void tvRecordingHostSetHandler(RecordingHandler current)
{
    handler.store(current);
}
