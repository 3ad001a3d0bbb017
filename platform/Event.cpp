#include "platform/Event.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Takes the signal of an auto-reset event. Another waiter may have taken it between poll and read,
// which the non-blocking descriptor reports as EAGAIN.
bool consume(int fd)
{
    eventfd_t value = 0;
    while (true) {
        if (::eventfd_read(fd, &value) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool isSet(const pollfd& p)
{
    return (p.revents & POLLIN) != 0;
}

} // namespace

Event::Event(Reset reset, bool initiallySet)
    : fd_(::eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), reset_(reset)
{
}

Event::~Event()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Event::Event(Event&& other) noexcept : fd_(std::exchange(other.fd_, -1)), reset_(other.reset_) {}

Event& Event::operator=(Event&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        reset_ = other.reset_;
    }
    return *this;
}

bool Event::set()
{
    return signalEventDescriptor(fd_);
}

bool Event::reset()
{
    if (fd_ < 0)
        return false;
    eventfd_t value = 0;
    while (::eventfd_read(fd_, &value) != 0) {
        if (errno == EAGAIN)
            return true; // already clear
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool Event::wait(Timeout timeout)
{
    Event* self = this;
    return waitAny(std::span<Event* const>(&self, 1), timeout).signalled();
}

bool signalEventDescriptor(int fd)
{
    if (fd < 0)
        return false;
    while (::eventfd_write(fd, 1) != 0) {
        // A counter at its maximum is still signalled, which is all a set needs.
        if (errno == EAGAIN)
            return true;
        if (errno != EINTR)
            return false;
    }
    return true;
}

WaitResult waitAny(std::span<Event* const> events, Timeout timeout)
{
    WaitResult result;
    std::vector<pollfd> fds;
    fds.reserve(events.size());
    for (Event* e : events) {
        if (!e || !e->isValid())
            return result;
        fds.push_back(pollfd{e->descriptor(), POLLIN, 0});
    }
    const Deadline deadline(timeout);

    while (true) {
        int n = ::poll(fds.data(), fds.size(), deadline.pollMilliseconds());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return result;
        }
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            if (!isSet(fds[i]))
                continue;
            if (events[i]->resetMode() == Event::Reset::Manual || consume(fds[i].fd)) {
                result.status = WaitResult::Status::Signalled;
                result.index = i;
                return result;
            }
        }
        // Nothing was ready or another waiter took every signal: wait again until the deadline.
        if (deadline.pollMilliseconds() == 0) {
            result.status = WaitResult::Status::Timeout;
            return result;
        }
    }
}

} // namespace platform
