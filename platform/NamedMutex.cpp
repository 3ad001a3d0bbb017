#include "platform/NamedMutex.h"

#include "platform/RuntimeDirectory.h"

#include <atomic>
#include <cerrno>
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
Expected<std::shared_ptr<NamedMutex::State>> sharedState(const std::string& path)
{
    static std::mutex registryLock;
    static std::map<std::string, std::weak_ptr<NamedMutex::State>> registry;

    std::lock_guard guard(registryLock);
    if (auto existing = registry[path].lock())
        return existing;

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errnoError("cannot open lock file " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Error(SystemError::AccessDenied, "lock file " + path + " is not a regular file of this user");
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

Expected<NamedMutex> NamedMutex::open(std::string_view name)
{
    auto path = runtimeObjectPath(name);
    if (!path)
        return path.error();
    auto state = sharedState(*path);
    if (!state)
        return state.error();
    return NamedMutex(std::move(*state));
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
