#pragma once

#include "cardapi/core/Tracer.h"

#include <string>

// Logs the start and the end of a scope at DEBUG: "<scope> started." when Begin formats the scope
// text and "<scope> finished." when the scope ends.
class TraceEntry {
public:
    explicit TraceEntry(tv::Tracer* tracer) : tracer_(tracer) {}
    virtual ~TraceEntry();
    TraceEntry(const TraceEntry&) = delete;
    TraceEntry& operator=(const TraceEntry&) = delete;

    // The scope text is cut to 1023 characters.
    void Begin(const char* format, ...) TV_PRINTF_FORMAT(2, 3);

private:
    std::string scope_;
    tv::Tracer* tracer_;
};
