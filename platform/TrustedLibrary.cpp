#include "platform/TrustedLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::atomic<TrustedLoadSeam> loadSeam{nullptr};
std::atomic<const AccountLookups*> accountSeam{nullptr};

// The entries of the user and group databases are read into buffers of this size at first, grown
// while the entry does not fit, up to the last.
constexpr size_t kEntryBuffer = 1024;
constexpr size_t kLargestEntryBuffer = size_t(1) << 20;

// getpwent_r walks one position in the user database that the whole process shares: one walk at a
// time.
std::mutex userWalkLock;

std::optional<std::vector<uid_t>> systemPrimaryMembers(gid_t group)
{
    const std::lock_guard lock(userWalkLock);
    std::vector<uid_t> members;
    std::vector<char> buffer(kEntryBuffer);
    bool failed = false;
    ::setpwent();
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestEntryBuffer) {
            buffer.resize(buffer.size() * 2); // the same entry again, into more room
            continue;
        }
        if (error == ENOENT && found == nullptr)
            break; // the last user was read
        if (error != 0 || found == nullptr) {
            failed = true;
            break;
        }
        if (found->pw_gid == group)
            members.push_back(found->pw_uid);
    }
    ::endpwent();
    if (failed)
        return std::nullopt;
    return members;
}

std::optional<std::vector<std::string>> systemListedMembers(gid_t group)
{
    std::vector<char> buffer(kEntryBuffer);
    for (;;) {
        struct group entry {};
        struct group* found = nullptr;
        const int error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestEntryBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr)
            return std::nullopt;
        std::vector<std::string> names;
        for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
            names.emplace_back(*member);
        return names;
    }
}

std::optional<uid_t> systemUserId(const std::string& name)
{
    std::vector<char> buffer(kEntryBuffer);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestEntryBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr)
            return std::nullopt;
        return found->pw_uid;
    }
}

const AccountLookups systemAccounts{systemPrimaryMembers, systemListedMembers, systemUserId};

// As many links as the kernel follows in one name before it gives up.
constexpr int kLinkLimit = 40;

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Whether anybody but the owner of what `st` describes may write it: others, or a group with
// another member. The verdicts on the groups met are kept for the walk: the folders of a checkout
// made with the umask 002 are all writable by the same group.
class Writers {
public:
    bool others(const struct stat& st)
    {
        if ((st.st_mode & S_IWOTH) != 0)
            return true;
        if ((st.st_mode & S_IWGRP) == 0)
            return false;
        const auto known = std::find_if(verdicts_.begin(), verdicts_.end(), [&](const Verdict& verdict) {
            return verdict.group == st.st_gid && verdict.owner == st.st_uid;
        });
        if (known != verdicts_.end())
            return !known->alone;
        const bool alone = groupOfOwnerAlone(st.st_gid, st.st_uid);
        verdicts_.push_back({st.st_gid, st.st_uid, alone});
        return !alone;
    }

private:
    struct Verdict {
        gid_t group;
        uid_t owner;
        bool alone;
    };
    std::vector<Verdict> verdicts_;
};

// Why what `st` describes, at `path`, belongs to nobody the rule trusts; empty when it is the
// user's or root's.
std::string foreignOwner(const std::string& path, const struct stat& st)
{
    if (st.st_uid == ::geteuid() || st.st_uid == 0)
        return {};
    return path + " belongs to user " + std::to_string(st.st_uid);
}

std::string openToOthers(const std::string& path, const struct stat& st)
{
    return path + " is writable by group or others (mode " + modeText(st.st_mode) + ")";
}

std::string child(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of a path in order; "." and empty names (doubled or trailing slashes) say nothing.
void prependNames(std::deque<std::string>& names, const std::string& path)
{
    std::vector<std::string> found;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!name.empty() && name != ".")
            found.push_back(name);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    names.insert(names.begin(), found.begin(), found.end());
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A folder the walk stands in: held open, so each step is taken from the folder that was looked at.
struct Folder {
    Fd fd;
    std::string path;
    struct stat st {};
};

// What the walk along a name found.
struct Walk {
    Fd file;             // the library, open read-only (a walk to a file that passed)
    std::string real;    // the real path, links resolved
    std::string reason;  // the rule refuses it
    bool missing = false; // nothing there, in folders the rule trusts
    std::string failure; // the walk failed for another reason: "<path>: <system's text>"
};

Walk walk(const std::string& path, bool wantFile)
{
    Walk result;
    Writers writers;
    const auto writableByOthers = [&](const struct stat& st) { return writers.others(st); };
    if (path.empty() || path.front() != '/') {
        result.reason = path + " is not a full path";
        return result;
    }
    const auto fail = [&](const std::string& where) {
        result.failure = where + ": " + std::strerror(errno);
        return std::move(result);
    };
    std::vector<Folder> folders;
    {
        Folder root{Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/"};
        if (root.fd.get() < 0 || ::fstat(root.fd.get(), &root.st) != 0)
            return fail("/");
        folders.push_back(std::move(root));
    }
    std::deque<std::string> names;
    prependNames(names, path);
    if (names.empty()) { // "/" itself
        const Folder& root = folders.front();
        if (wantFile)
            result.reason = "/ is not a regular file";
        else if (std::string why = foreignOwner("/", root.st); !why.empty())
            result.reason = why;
        else if (writableByOthers(root.st))
            result.reason = openToOthers("/", root.st);
        result.real = "/";
        return result;
    }
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            if (folders.size() > 1)
                folders.pop_back();
            continue;
        }
        const Folder& in = folders.back();
        const std::string here = child(in.path, name);
        const bool last = names.empty();
        Fd entry(::openat(in.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0 && errno == ENOENT) {
            // Whoever may write the folder may put the library there.
            if (std::string why = foreignOwner(in.path, in.st); !why.empty())
                result.reason = why;
            else if (writableByOthers(in.st))
                result.reason = path + " is missing and " + openToOthers(in.path, in.st);
            else
                result.missing = true;
            return result;
        }
        struct stat st {};
        if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0)
            return fail(here);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kLinkLimit) {
                errno = ELOOP;
                return fail(path);
            }
            // Read where it lies now; the walk goes on from its target, never through it again.
            std::string target(size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
            const ssize_t length = ::readlinkat(in.fd.get(), name.c_str(), target.data(), target.size());
            if (length < 0)
                return fail(here);
            if (size_t(length) >= target.size()) { // grew since it was looked at
                result.reason = path + " changed while it was checked";
                return result;
            }
            target.resize(size_t(length));
            if (target.front() == '/')
                folders.resize(1);
            prependNames(names, target);
            continue;
        }
        // Something real in this folder: the folder lies on the real path.
        if (std::string why = foreignOwner(in.path, in.st); !why.empty()) {
            result.reason = why;
            return result;
        }
        // A sticky folder open to others (/tmp) keeps the folders the user or root made in it:
        // nobody else may rename or remove them. Their owner is checked on the next step.
        if (writableByOthers(in.st) && !((in.st.st_mode & S_ISVTX) != 0 && S_ISDIR(st.st_mode))) {
            result.reason = openToOthers(in.path, in.st);
            return result;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return fail(here);
            }
            folders.push_back(Folder{std::move(entry), here, st});
            continue;
        }
        result.real = here;
        if (!wantFile) {
            if (!S_ISDIR(st.st_mode))
                result.reason = here + " is not a folder";
            else if (std::string why = foreignOwner(here, st); !why.empty())
                result.reason = why;
            else if (writableByOthers(st))
                result.reason = openToOthers(here, st);
            return result;
        }
        if (!S_ISREG(st.st_mode)) {
            result.reason = here + " is not a regular file";
            return result;
        }
        // The file itself, opened from the folder that was looked at and checked as opened.
        Fd file(::openat(in.fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat opened {};
        if (file.get() < 0 && errno != ELOOP)
            return fail(here);
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev
            || opened.st_ino != st.st_ino || !S_ISREG(opened.st_mode)) {
            result.reason = path + " changed while it was checked";
            return result;
        }
        if (std::string why = foreignOwner(here, opened); !why.empty())
            result.reason = why;
        else if (writableByOthers(opened))
            result.reason = openToOthers(here, opened);
        else
            result.file = std::move(file);
        return result;
    }
    // Only ".." after the last name: the name ends in a folder.
    const Folder& last = folders.back();
    result.real = last.path;
    if (wantFile)
        result.reason = result.real + " is not a regular file";
    else if (std::string why = foreignOwner(last.path, last.st); !why.empty())
        result.reason = why;
    else if (writableByOthers(last.st))
        result.reason = openToOthers(last.path, last.st);
    return result;
}

} // namespace

TrustedLibrary TrustedLibrary::load(const std::string& path, int flags)
{
    TrustedLibrary library;
    Walk found = walk(path, true);
    if (!found.reason.empty()) {
        library.refused_ = true;
        library.error_ = notLoaded(path, found.reason);
    } else if (found.missing) {
        library.missing_ = true;
        // In the loader's own words.
        library.error_ = path + ": cannot open shared object file: " + std::strerror(ENOENT);
    } else if (!found.failure.empty()) {
        library.error_ = found.failure;
    } else {
        if (const TrustedLoadSeam seam = loadSeam.load())
            seam(found.real);
        // The file is still open: what the real path names now is what was checked, since nobody
        // but the user or root can change a folder on it.
        library.handle_ = ::dlopen(found.real.c_str(), flags);
        if (library.handle_ == nullptr) {
            const char* why = ::dlerror();
            library.error_ = why != nullptr ? why : found.real + ": not loaded";
        } else {
            library.realPath_ = found.real;
        }
    }
    return library;
}

TrustedLibrary::TrustedLibrary(TrustedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      realPath_(std::move(other.realPath_)),
      error_(std::move(other.error_)),
      refused_(other.refused_),
      missing_(other.missing_)
{
}

TrustedLibrary& TrustedLibrary::operator=(TrustedLibrary&& other) noexcept
{
    if (this != &other) {
        if (handle_ != nullptr)
            ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        realPath_ = std::move(other.realPath_);
        error_ = std::move(other.error_);
        refused_ = other.refused_;
        missing_ = other.missing_;
    }
    return *this;
}

TrustedLibrary::~TrustedLibrary()
{
    if (handle_ != nullptr)
        ::dlclose(handle_);
}

void* TrustedLibrary::release()
{
    return std::exchange(handle_, nullptr);
}

bool groupOfOwnerAlone(gid_t group, uid_t owner)
{
    const AccountLookups* seam = accountSeam.load();
    const AccountLookups& accounts = seam != nullptr ? *seam : systemAccounts;
    const std::optional<std::vector<std::string>> listed = accounts.listedMembers(group);
    if (!listed)
        return false;
    const std::optional<std::vector<uid_t>> primary = accounts.primaryMembers(group);
    if (!primary)
        return false;
    for (const uid_t member : *primary)
        if (member != owner)
            return false;
    for (const std::string& name : *listed) {
        const std::optional<uid_t> member = accounts.userId(name);
        if (!member || *member != owner)
            return false;
    }
    return !primary->empty() || !listed->empty();
}

void setAccountLookupSeam(const AccountLookups* lookups)
{
    accountSeam.store(lookups);
}

std::string distrustedLibrary(const std::string& path)
{
    return walk(path, true).reason;
}

std::string distrustedFolder(const std::string& path)
{
    return walk(path, false).reason;
}

std::string notLoaded(const std::string& path, const std::string& reason)
{
    return path + ": not loaded, " + reason;
}

std::string notSearched(const std::string& path, const std::string& reason)
{
    return path + ": not searched, " + reason;
}

void setTrustedLoadSeam(TrustedLoadSeam seam)
{
    loadSeam.store(seam);
}

} // namespace platform
