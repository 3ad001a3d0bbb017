#include "platform/NamedMutex.h"

#include "platform/RuntimeDirectory.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

struct NamedMutex::State {
    std::string path;
    int fd = -1;
    // Excludes the other threads of this process. Built anew in a forked child: the copy may be
    // held by a thread that does not exist there.
    std::unique_ptr<std::recursive_mutex> local = std::make_unique<std::recursive_mutex>();
    std::atomic<std::thread::id> owner{};
    int depth = 0; // takes by the owner; touched only while holding `local`

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

// One state per lock file in the process. A record lock belongs to its process, so one
// description per file serves every thread, and closing a second one would drop the lock.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<NamedMutex::State>> states;
};

Registry& registry()
{
    static Registry* r = new Registry; // outlives every static NamedMutex
    return *r;
}

std::vector<std::recursive_mutex*>& abandoned()
{
    static auto* locks = new std::vector<std::recursive_mutex*>;
    return *locks;
}

// The registry is not changing while a thread forks, so the child finds it whole.
void lockRegistryForFork()
{
    registry().lock.lock();
}

void unlockRegistryInParent()
{
    registry().lock.unlock();
}

// A child made by fork is another process: it holds none of its parent's takes (record locks
// are not inherited), so its states start untaken, whichever thread held them in the parent.
void forgetTakesInChild()
{
    Registry& r = registry();
    r.lock.unlock();
    for (auto& [path, weak] : r.states) {
        if (auto state = weak.lock()) {
            // Its owner may be a thread of the parent: it is neither unlocked nor destroyed.
            abandoned().push_back(state->local.release());
            state->local = std::make_unique<std::recursive_mutex>();
            state->owner.store(std::thread::id{});
            state->depth = 0;
        }
    }
}

Expected<std::shared_ptr<NamedMutex::State>> sharedState(const std::string& path)
{
    static std::once_flag forkHandler;
    std::call_once(forkHandler,
                   [] { ::pthread_atfork(lockRegistryForFork, unlockRegistryInParent, forgetTakesInChild); });

    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (auto existing = r.states[path].lock())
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
    std::erase_if(r.states, [](const auto& entry) { return entry.second.expired(); });
    r.states[path] = state;
    return state;
}

// A write lock on the whole file, owned by this process: the system drops it when the process
// ends, and a child made by fork does not inherit it.
bool recordLock(int fd, short type, bool wait)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    while (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &range) != 0) {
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
    state_->local->lock();
    if (state_->depth == 0 && !recordLock(state_->fd, F_WRLCK, true)) {
        state_->local->unlock();
        return false;
    }
    ++state_->depth;
    state_->owner.store(std::this_thread::get_id());
    return true;
}

bool NamedMutex::tryLock()
{
    if (!state_ || !state_->local->try_lock())
        return false;
    if (state_->depth == 0 && !recordLock(state_->fd, F_WRLCK, false)) {
        state_->local->unlock();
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
        recordLock(state_->fd, F_UNLCK, false);
    }
    state_->local->unlock();
    return true;
}

} // namespace platform
