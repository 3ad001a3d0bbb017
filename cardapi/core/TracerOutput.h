#pragma once

#include "cardapi/core/Lock.h"
#include "cardapi/core/TracerSettingsRecord.h"

#include <memory>
#include <string>

namespace tv {

// Where a tracer's finished lines go. One output may be shared by many tracers; each holds it
// through a shared pointer, so a file output ends once no tracer holds it any more.
class TracerOutput {
public:
    virtual ~TracerOutput() = default;
    // Writes one finished line; it already ends with a newline.
    virtual void Write(const char* line) = 0;
    // Points the output at a file for appending; always true (a file that cannot be opened
    // leaves the output dropping its lines).
    virtual bool Open(const char* path) = 0;
    // "Debug" or "File".
    virtual const char* GetKindName() const = 0;
    virtual std::string GetFileName() const = 0;
};

// The process's debug output. One instance, never destroyed: tracers of static objects may log
// until the very end of the process.
class DebugOutput final : public TracerOutput {
public:
    static std::shared_ptr<TracerOutput> Instance();

    void Write(const char* line) override;
    bool Open(const char*) override { return true; }
    const char* GetKindName() const override { return tracerblock::kOutputKindDebug; }
    std::string GetFileName() const override { return {}; }

private:
    DebugOutput() = default;
};

// A log file shared by the tracers that hold this output. Lines are buffered and written whole,
// with "\r\n" line ends like the text-mode log files other tools of the suite read; the buffer
// goes out when it fills, when the output moves to another file and when it ends.
class FileOutput final : public TracerOutput {
public:
    FileOutput() = default;
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    void Write(const char* line) override;
    bool Open(const char* path) override;
    const char* GetKindName() const override { return tracerblock::kOutputKindFile; }
    std::string GetFileName() const override;

    bool IsOpen() const;
    // Hands the buffered lines to the file now.
    void Flush();

private:
    void CloseLocked();
    void FlushLocked();

    int fd_ = -1;
    bool open_ = false;
    std::string path_;
    std::string buffer_;
    mutable tvThreading::Lock lock_;
};

} // namespace tv
