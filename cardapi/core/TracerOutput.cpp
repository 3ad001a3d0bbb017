#include "cardapi/core/TracerOutput.h"

#include "platform/DebugOutput.h"
#include "platform/LogFile.h"

#include <cstring>

#include <sys/stat.h>

#include <unistd.h>

namespace tv {
namespace {

// Above this the buffered lines go to the file; always whole lines, so processes sharing the
// file never split each other's lines.
constexpr size_t kFlushThreshold = 8192;

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::shared_ptr<TracerOutput> DebugOutput::Instance()
{
    static auto* instance = new std::shared_ptr<TracerOutput>(new DebugOutput);
    return *instance;
}

void DebugOutput::Write(const char* line)
{
    platform::writeDebugOutput(line);
}

FileOutput::~FileOutput()
{
    tvThreading::ScopedLock lock(lock_);
    CloseLocked();
}

bool FileOutput::Open(const char* path)
{
    const std::string newPath = path ? path : "";
    {
        tvThreading::ScopedLock lock(lock_);
        if (newPath == path_)
            return true;
    }
    // Only the last directory level, as a log folder next to existing ones; failures show as a
    // failing open below.
    std::string dir = DirectoryOf(newPath);
    if (!dir.empty())
        ::mkdir(dir.c_str(), 0777);

    tvThreading::ScopedLock lock(lock_);
    if (newPath == path_)
        return true;
    CloseLocked();
    path_ = newPath;
    // The path is kept even when the open fails, so the same path is not tried again.
    fd_ = newPath.empty() ? -1 : platform::openLogFile(newPath.c_str(), 0666);
    open_ = fd_ >= 0;
    return true;
}

void FileOutput::Write(const char* line)
{
    tvThreading::ScopedLock lock(lock_);
    if (!open_ || !line)
        return;
    for (const char* p = line; *p; ++p) {
        if (*p == '\n')
            buffer_ += '\r';
        buffer_ += *p;
    }
    if (buffer_.size() >= kFlushThreshold)
        FlushLocked();
}

std::string FileOutput::GetFileName() const
{
    tvThreading::ScopedLock lock(lock_);
    return path_;
}

bool FileOutput::IsOpen() const
{
    tvThreading::ScopedLock lock(lock_);
    return open_;
}

void FileOutput::Flush()
{
    tvThreading::ScopedLock lock(lock_);
    FlushLocked();
}

void FileOutput::FlushLocked()
{
    if (fd_ >= 0 && !buffer_.empty())
        platform::writeAll(fd_, buffer_);
    buffer_.clear();
}

void FileOutput::CloseLocked()
{
    FlushLocked();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    open_ = false;
}

} // namespace tv
