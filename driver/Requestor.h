#pragma once

#include <cstdint>

// Who is asking. The owner id in an opened name must be the opener's own process id; the
// requestor is that process. Requests of this build come from the process the driver runs in,
// unless a caller acting for another process says so for the duration of its calls (the test
// scripts of several "processes", a future host serving other processes over sockets).

uint32_t tvdRequestorProcessId();
// Whether an open must carry its own process id. On by default.
bool tvdOwnerBindingEnabled();
void tvdSetOwnerBinding(bool enabled);

// Makes the calling thread act for process `pid` until destroyed.
class TvdScopedRequestor {
public:
    explicit TvdScopedRequestor(uint32_t pid);
    ~TvdScopedRequestor();
    TvdScopedRequestor(const TvdScopedRequestor&) = delete;
    TvdScopedRequestor& operator=(const TvdScopedRequestor&) = delete;

private:
    uint32_t previous_;
    bool hadPrevious_;
};
