/*
 * Logs a DEBUG line when a scope starts and when it ends; both print the text Begin formats once,
 * so later argument changes don't show.
 */
#include "cardapi/core/TraceEntry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

TraceEntry::~TraceEntry()
{
    tv::TraceDebug(tracer_, "%s finished.", scope_.c_str());
}

void TraceEntry::Begin(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    scope_.assign(buffer, n < 0 ? 0 : std::min(size_t(n), sizeof buffer - 1));
    tv::TraceDebug(tracer_, "%s started.", scope_.c_str());
}
