#pragma once

#include <string>

namespace sim::usb {

// The process-wide claim on one FTDI channel: a lock file in the user's runtime folder (mode 0600)
// with a record lock. The system drops the lock when its holder dies; a forked child does not
// inherit it. Record locks belong to a process, so the stand-in keeps its own table of the channels
// it holds, and one descriptor per file for the life of the process: closing any descriptor of the
// file would drop the process's lock on it.
class ChannelLock {
public:
    // name: a file name for the runtime folder.
    explicit ChannelLock(std::string name) : name_(std::move(name)) {}
    ~ChannelLock();
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Unusable };
    Result acquire();
    // Why the last acquire() found the lock Unusable, in words naming the file or folder.
    const std::string& problem() const { return problem_; }
    void release();
    // Whether another process holds the channel; reads the lock without taking it.
    bool heldByOtherProcess();

private:
    bool openFile();

    std::string name_;
    int fd_ = -1;
    std::string problem_;
};

} // namespace sim::usb
