#include "core/TracerOutput.h"

#include "platform/DebugOutput.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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

// Only a regular file or a new one, never through a final symbolic link; O_NONBLOCK keeps a
// FIFO without reader from hanging the open until it is refused.
int OpenLogFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return; // a full disk loses lines, never the process
        }
        p += w;
        n -= size_t(w);
    }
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
    fd_ = newPath.empty() ? -1 : OpenLogFile(newPath);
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
        WriteAll(fd_, buffer_.data(), buffer_.size());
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
