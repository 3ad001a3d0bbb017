/*
 * Takes, drops and queries an fcntl record lock on a file that is opened on first need and stays
 * open until the object is destroyed. acquire() and heldByOtherProcess() both start with
 * openFile(), which leaves its reason in problem_ when it fails. release() drops only the lock and
 * keeps the descriptor for the next claim.
 */
#include "sim/usb/ChannelLock.h"

#include "platform/RuntimeDirectory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::usb {

namespace {

struct flock wholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file however large it is, so an empty file can be locked
    // too.
    lock.l_len = 0;
    return lock;
}

} // namespace

ChannelLock::~ChannelLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ChannelLock::openFile()
{
    if (fd_ >= 0)
        return true;
    const auto path = platform::runtimeObjectPath(name_);
    if (!path) {
        problem_ = path.error().reason();
        return false;
    }
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem_ = *path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor, so the result concerns the very file that will be locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        problem_ = *path + " is not a file of this user";
        return false;
    }
    fd_ = fd;
    problem_.clear();
    return true;
}

ChannelLock::Result ChannelLock::acquire()
{
    if (!openFile())
        return Result::Unusable;
    struct flock lock = wholeFile(F_WRLCK);
    while (::fcntl(fd_, F_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EACCES || errno == EAGAIN)
            return Result::HeldElsewhere;
        problem_ = "cannot lock the file of " + name_ + ": " + std::strerror(errno);
        return Result::Unusable;
    }
    return Result::Acquired;
}

void ChannelLock::release()
{
    if (fd_ < 0)
        return;
    struct flock lock = wholeFile(F_UNLCK);
    while (::fcntl(fd_, F_SETLK, &lock) != 0 && errno == EINTR) {
    }
}

bool ChannelLock::heldByOtherProcess()
{
    if (!openFile())
        return false;
    struct flock lock = wholeFile(F_WRLCK);
    while (::fcntl(fd_, F_GETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    // F_GETLK sets F_UNLCK when nothing conflicts; this process's own lock never does.
    return lock.l_type != F_UNLCK;
}

} // namespace sim::usb
