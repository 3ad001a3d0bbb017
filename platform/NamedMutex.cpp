#include "platform/NamedMutex.h"

#include "platform/RuntimeDirectory.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

struct NamedMutex::State {
    std::string path;
    int fd = -1;
    std::recursive_mutex local; // excludes the other threads of this process
    std::atomic<std::thread::id> owner{};
    int depth = 0; // takes by the owner; touched only while holding `local`

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

// One state per lock file in the process: two flock descriptions of one file would block each
// other even inside the holding thread.
std::shared_ptr<NamedMutex::State> sharedState(const std::string& path, std::string& error)
{
    static std::mutex registryLock;
    static std::map<std::string, std::weak_ptr<NamedMutex::State>> registry;

    std::lock_guard guard(registryLock);
    if (auto existing = registry[path].lock())
        return existing;

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error = "lock file " + path + " is not a regular file of this user";
        return nullptr;
    }
    auto state = std::make_shared<NamedMutex::State>();
    state->path = path;
    state->fd = fd;
    // Forget states whose last NamedMutex went away.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    registry[path] = state;
    return state;
}

bool flockRetrying(int fd, int operation)
{
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

NamedMutex::NamedMutex(std::string_view name)
{
    if (!isValidObjectName(name)) {
        error_ = "invalid object name";
        return;
    }
    auto dir = runtimeDirectory();
    if (!dir) {
        error_ = "no private runtime folder";
        return;
    }
    state_ = sharedState(*dir + "/" + std::string(name), error_);
}

NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;

bool NamedMutex::lock()
{
    if (!state_)
        return false;
    state_->local.lock();
    if (state_->depth == 0 && !flockRetrying(state_->fd, LOCK_EX)) {
        state_->local.unlock();
        return false;
    }
    ++state_->depth;
    state_->owner.store(std::this_thread::get_id());
    return true;
}

bool NamedMutex::tryLock()
{
    if (!state_ || !state_->local.try_lock())
        return false;
    if (state_->depth == 0 && ::flock(state_->fd, LOCK_EX | LOCK_NB) != 0) {
        state_->local.unlock();
        return false;
    }
    ++state_->depth;
    state_->owner.store(std::this_thread::get_id());
    return true;
}

bool NamedMutex::unlock()
{
    if (!state_ || state_->owner.load() != std::this_thread::get_id())
        return false;
    if (--state_->depth == 0) {
        state_->owner.store(std::thread::id{});
        flockRetrying(state_->fd, LOCK_UN);
    }
    state_->local.unlock();
    return true;
}

} // namespace platform
