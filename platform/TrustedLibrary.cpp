#include "platform/TrustedLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::atomic<TrustedLoadSeam> loadSeam{nullptr};

// The entries of the user and group databases are read into buffers of this size at first, grown
// while the entry does not fit, up to the last: a group may list many members (100,000 names of
// ten letters take 1.1 MB).
constexpr size_t kEntryBuffer = 1024;
constexpr size_t kLargestEntryBuffer = size_t(16) << 20;
constexpr const char* kEntryTooLong = "an entry is longer than 16 MiB";

// Reads a database through with `next` (getpwent_r, getgrent_r) from where it stands, `each`
// called with every entry; an empty text when it was read to its end, else why not.
template <typename Entry, typename Each>
std::string readThrough(int (*next)(Entry*, char*, size_t, Entry**), const Each& each)
{
    std::vector<char> buffer(kEntryBuffer);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int error = next(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            if (buffer.size() >= kLargestEntryBuffer)
                return kEntryTooLong;
            buffer.assign(buffer.size() * 2, '\0'); // the same entry again, into more room
            continue;
        }
        if (error == ENOENT && found == nullptr)
            return {}; // the last entry was read
        if (error != 0)
            return std::strerror(error);
        if (found == nullptr)
            return "an entry could not be read";
        each(*found);
    }
}

// Why the file that the C library reads a database from (the "files" source of nsswitch.conf)
// cannot be read; empty when it can. The C library passes over such a file as it passes over a
// source that is not there: a walk then ends as at the end of a whole database (with /etc/group
// unreadable, one that finds no group). So the file is asked first, by access(2), which opens
// nothing.
std::string unreadableFile(const char* path)
{
    if (::faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0)
        return {};
    return std::string(path) + ": " + std::strerror(errno);
}

// Ends the C library's walk through a database however the reading ends.
struct WalkEnd {
    void (*end)();
    ~WalkEnd() { end(); }
};

std::string systemUsers(const EachUser& each)
{
    if (std::string why = unreadableFile("/etc/passwd"); !why.empty())
        return why;
    ::setpwent();
    const WalkEnd ending{::endpwent};
    return readThrough(::getpwent_r, [&](const struct passwd& entry) {
        each(UserEntry{entry.pw_name != nullptr ? entry.pw_name : "", entry.pw_uid, entry.pw_gid});
    });
}

// Walked through rather than asked by number (getgrgid_r): that answers the first entry with the
// number, and a second one (groupadd -o) may list other members, who write through the same number.
std::string systemGroups(const EachGroup& each)
{
    if (std::string why = unreadableFile("/etc/group"); !why.empty())
        return why;
    ::setgrent();
    const WalkEnd ending{::endgrent};
    GroupEntry listed{};
    return readThrough(::getgrent_r, [&](const struct group& entry) {
        listed.gid = entry.gr_gid;
        listed.members.clear();
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
            listed.members.emplace_back(*member);
        each(listed);
    });
}

std::optional<uid_t> systemUserId(const std::string& name, std::string& why)
{
    std::vector<char> buffer(kEntryBuffer);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestEntryBuffer) {
            buffer.assign(buffer.size() * 2, '\0');
            continue;
        }
        if (error != 0) {
            why = error == ERANGE ? kEntryTooLong : std::strerror(error);
            return std::nullopt;
        }
        if (found == nullptr)
            return std::nullopt;
        return found->pw_uid;
    }
}

const AccountLookups systemAccounts{systemUsers, systemGroups, systemUserId};

// The longest name a user can have: the system's limit of a login name, less its terminating zero
// (255 bytes with glibc). Asked of the C library the process runs with, whose look-ups the rule
// makes, as POSIX has it (sysconf; LOGIN_NAME_MAX may be missing from <limits.h>). Debian's
// useradd keeps names to 32 bytes, but a directory service may have longer ones, up to this limit.
// A listed name that is longer is no user's, and is never asked for: some modules of the C library
// do not survive a look-up of a name of megabytes (systemd's asserts on its stack's bound).
size_t longestUserName()
{
    static const size_t longest = [] {
        const long limit = ::sysconf(_SC_LOGIN_NAME_MAX);
        return limit > 0 ? size_t(limit) - 1 : std::numeric_limits<size_t>::max();
    }();
    return longest;
}

// A user number no user has: uid_t(-1) is "no change" to chown and setreuid, and no file has it.
constexpr uid_t kNoUser = uid_t(-1);

// SipHash-1-3 of `bytes` under `key`: collisions that nobody who does not know the key can choose.
uint64_t sipHash(const std::array<uint64_t, 2>& key, std::string_view bytes)
{
    uint64_t v0 = key[0] ^ 0x736f6d6570736575ull;
    uint64_t v1 = key[1] ^ 0x646f72616e646f6dull;
    uint64_t v2 = key[0] ^ 0x6c7967656e657261ull;
    uint64_t v3 = key[1] ^ 0x7465646279746573ull;
    const auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    };
    const auto take = [&](uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    };
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        take(word);
    }
    uint64_t last = uint64_t(bytes.size()) << 56;
    for (size_t i = 0; at + i < bytes.size(); ++i)
        last |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    take(last);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

const RandomKeySources systemKeySources{::getrandom, "/dev/urandom", ::read, nullptr};

// Fills `key` with bytes that nobody outside the process knows: from getrandom, which waits only
// until the kernel's pool has first been filled, early in a boot, or, where the kernel has none
// (before 3.17) or a filter answers it (seccomp's ENOSYS or EPERM), from /dev/urandom. Never a key
// that is known (all zeros where nothing was read): under one, names chosen for it meet in one
// slot of the table, and reading them costs their number squared. Where neither source answers,
// false, and `why` says why of each. (The C library's arc4random_buf is no such source: it ends the
// process where getrandom answers anything but ENOSYS.)
bool randomKey(const RandomKeySources& sources, std::array<uint64_t, 2>& key, std::string& why)
{
    auto* const bytes = reinterpret_cast<unsigned char*>(key.data());
    const auto fill = [&](const auto& take) {
        for (size_t got = 0; got < sizeof key;) {
            const ssize_t length = take(bytes + got, sizeof key - got);
            if (length < 0 && errno == EINTR)
                continue;
            if (length < 0)
                return std::string(std::strerror(errno));
            if (length == 0)
                return std::string("ended after ") + std::to_string(got) + " bytes";
            got += size_t(length);
        }
        return std::string();
    };
    auto* const getrandom = sources.getrandom != nullptr ? sources.getrandom : systemKeySources.getrandom;
    const std::string refused =
        fill([&](unsigned char* into, size_t size) { return getrandom(into, size, 0); });
    if (refused.empty())
        return true;
    const char* const device = sources.device != nullptr ? sources.device : systemKeySources.device;
    auto* const read = sources.read != nullptr ? sources.read : systemKeySources.read;
    const int fd = ::open(device, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    std::string unread = fd < 0 ? std::strerror(errno)
                                : fill([&](unsigned char* into, size_t size) { return read(fd, into, size); });
    if (fd >= 0)
        ::close(fd);
    if (unread.empty())
        return true;
    why = "getrandom: " + refused + "; " + device + ": " + unread;
    return false;
}

// Names, each once, numbered in the order met: their letters in one block, found through a table
// of open addressing, not an allocation for each name (with 100,000 names that touches half the
// memory, and the first touch of memory is a large part of the reading's time). The slot of a name
// is taken from a hash under a key of the table's own, so that no choice of names (the group
// database lists what its administrators wrote) makes the names meet in the same slots.
class NameTable {
public:
    // An empty table whose hash has `key`.
    explicit NameTable(const std::array<uint64_t, 2>& key) : key_(key) {}
    // The number of `name`, given it now if it is new.
    uint32_t add(std::string_view name)
    {
        const uint32_t hash = hashOf(name);
        uint32_t& slot = slotOf(name, hash);
        if (slot != 0)
            return slot - 1;
        slot = uint32_t(hashes_.size() + 1);
        text_.append(name);
        ends_.push_back(uint32_t(text_.size()));
        hashes_.push_back(hash);
        if (2 * hashes_.size() > slots_.size())
            grow();
        return uint32_t(hashes_.size() - 1);
    }
    // The number of `name`; none when it was not added.
    std::optional<uint32_t> find(std::string_view name)
    {
        if (hashes_.empty())
            return std::nullopt;
        const uint32_t slot = slotOf(name, hashOf(name));
        return slot != 0 ? std::optional<uint32_t>(slot - 1) : std::nullopt;
    }
    std::string_view name(uint32_t number) const
    {
        const uint32_t start = number == 0 ? 0 : ends_[number - 1];
        return std::string_view(text_).substr(start, ends_[number] - start);
    }
    size_t size() const { return hashes_.size(); }

private:
    uint32_t hashOf(std::string_view name) const { return uint32_t(sipHash(key_, name)); }
    // The slot that holds `name`, or the empty one where it would go.
    uint32_t& slotOf(std::string_view name, uint32_t hash)
    {
        if (slots_.empty())
            slots_.assign(64, 0);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            uint32_t& slot = slots_[at];
            if (slot == 0 || (hashes_[slot - 1] == hash && this->name(slot - 1) == name))
                return slot;
        }
    }
    void grow()
    {
        slots_.assign(slots_.size() * 2, 0);
        const size_t mask = slots_.size() - 1;
        for (uint32_t number = 0; number < hashes_.size(); ++number) {
            size_t at = hashes_[number] & mask;
            while (slots_[at] != 0)
                at = (at + 1) & mask;
            slots_[at] = number + 1;
        }
    }

    std::array<uint64_t, 2> key_;
    std::string text_;             // the names one after another
    std::vector<uint32_t> ends_;   // where each name ends in text_
    std::vector<uint32_t> hashes_; // each name's hash
    std::vector<uint32_t> slots_;  // a name's number + 1, or 0 for none; as many as a power of two
};

// What a look-up by name found. Kept for the rest of the process: a name is asked at most once.
struct Answer {
    enum class Is : uint8_t { NotAsked, User, NoUser, Failed };
    Is is = Is::NotAsked;
    uid_t uid = kNoUser; // of a user
};

// A group whose members the walks met but for some listed names, with no second user among those
// they met: whether it is one user's alone waits for a look-up of those names, made at the first
// check that asks about the group.
struct OpenGroup {
    gid_t gid;
    uid_t one;      // its one user among the members the walks met; kNoUser when none
    uint32_t first; // its names that the walk through the users did not meet: waiting[first, first + count)
    uint32_t count;
    enum class Verdict : uint8_t { Open, Alone, NotAlone, Unknown };
    Verdict verdict = Verdict::Open;
    uint32_t failed = 0; // Unknown: the name whose look-up failed
};

// What the rule keeps of the user and group databases: read once for the process, at the first
// group that it asks about, under the one lock.
struct Accounts {
    std::mutex lock;
    const AccountLookups* seam = nullptr;      // null: the system's
    const RandomKeySources* keySeam = nullptr; // null: the system's
    bool read = false;
    // Why a database could not be read ("the group database cannot be read (...)"); empty when both
    // were read whole.
    std::string unknown;
    // Every group whose members are one user, with that user, in the order of the groups' numbers.
    std::vector<std::pair<gid_t, uid_t>> sole;
    // The groups whose verdict waits for look-ups by name, in the order of their numbers; the names
    // they wait for (numbers in `names`), and what each name's look-up found.
    std::vector<OpenGroup> open;
    std::vector<uint32_t> waiting;
    std::optional<NameTable> names; // once read
    std::vector<Answer> answers;
    std::map<uint32_t, std::string> failures; // why the look-up of a name failed
};

// Never destroyed: a check made while the process ends still finds it.
Accounts& accounts()
{
    static Accounts* const kept = new Accounts;
    return *kept;
}

// A listed name that is no user's whoever is asked: longer than a user's name can be.
constexpr uint32_t kNoUsersName = std::numeric_limits<uint32_t>::max();

// Reads the group database and then the user database through, once each, into what the rule
// keeps of them. The groups first: the names they list are then found among the users in the same
// one walk, as the database answers a name (the first entry with it). A name that walk does not
// meet (a directory service may list only some of its users) is left to be asked by name, once a
// check asks about a group that lists it. What was read is kept only once both were read whole; a
// reading that fails, also for want of memory, leaves them unknown and says why. The names are
// found through tables under a key drawn for this reading: where none can be drawn, nothing is
// read, and the groups are unknown as well.
void readAccounts(const AccountLookups& lookups, Accounts& into)
{
    const char* reading = "group";
    const auto fail = [&](const std::string& why) {
        into.unknown = std::string("the ") + reading + " database cannot be read (" + why + ")";
        into.read = true;
    };
    try {
        const RandomKeySources& keySources = into.keySeam != nullptr ? *into.keySeam : systemKeySources;
        std::array<uint64_t, 2> key{};
        if (std::string why; !randomKey(keySources, key, why)) {
            into.unknown = "no random key can be drawn for the table of their names (" + why + ")";
            into.read = true;
            return;
        }
        if (keySources.drawn != nullptr)
            keySources.drawn(key);
        std::vector<gid_t> groups;                      // the number of every group entry
        NameTable names(key);                           // each listed name, numbered
        std::vector<std::pair<gid_t, uint32_t>> listed; // every listed member: its group, its name's number
        const size_t longest = longestUserName();
        std::string why = lookups.groups([&](const GroupEntry& entry) {
            groups.push_back(entry.gid);
            for (const std::string_view member : entry.members)
                listed.emplace_back(entry.gid, member.size() > longest ? kNoUsersName : names.add(member));
        });
        if (!why.empty())
            return fail(why);
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());

        reading = "user";
        std::vector<std::pair<gid_t, uid_t>> primary; // a user whose primary group has an entry
        std::vector<uid_t> named(names.size());       // the user of each listed name, where met
        std::vector<bool> met(names.size());
        why = lookups.users([&](const UserEntry& user) {
            if (std::binary_search(groups.begin(), groups.end(), user.group))
                primary.emplace_back(user.group, user.uid);
            if (const std::optional<uint32_t> name = names.find(user.name); name && !met[*name]) {
                named[*name] = user.uid;
                met[*name] = true;
            }
        });
        if (!why.empty())
            return fail(why);
        groups = {};

        // Each group in turn: its one user so far, until a second one, or a name that is no user,
        // shows that it is nobody's alone. The names not met wait for a check that asks.
        std::vector<std::pair<gid_t, uid_t>> sole;
        std::vector<OpenGroup> open;
        std::vector<uint32_t> waiting;
        NameTable waitingNames(key);
        std::vector<uint32_t> notMet;
        std::sort(primary.begin(), primary.end());
        std::sort(listed.begin(), listed.end());
        auto user = primary.begin();
        auto name = listed.begin();
        while (user != primary.end() || name != listed.end()) {
            const gid_t group = name == listed.end() || (user != primary.end() && user->first < name->first)
                                  ? user->first
                                  : name->first;
            uid_t one = kNoUser;
            bool alone = true;
            const auto add = [&](uid_t member) {
                if (member == kNoUser || (one != kNoUser && one != member))
                    alone = false;
                one = member;
            };
            notMet.clear();
            for (; user != primary.end() && user->first == group; ++user)
                if (alone)
                    add(user->second);
            for (; name != listed.end() && name->first == group; ++name) {
                if (!alone)
                    continue;
                if (name->second == kNoUsersName)
                    alone = false;
                else if (met[name->second])
                    add(named[name->second]);
                else
                    notMet.push_back(name->second);
            }
            if (!alone)
                continue;
            if (notMet.empty()) {
                if (one != kNoUser)
                    sole.emplace_back(group, one);
                continue;
            }
            open.push_back(OpenGroup{group, one, uint32_t(waiting.size()), uint32_t(notMet.size())});
            for (const uint32_t number : notMet)
                waiting.push_back(waitingNames.add(names.name(number)));
        }
        sole.shrink_to_fit();
        into.answers.assign(waitingNames.size(), Answer{});
        into.sole = std::move(sole);
        into.open = std::move(open);
        into.waiting = std::move(waiting);
        into.names = std::move(waitingNames);
        into.failures.clear();
        into.unknown.clear();
        into.read = true;
    } catch (const std::bad_alloc&) {
        fail(std::strerror(ENOMEM));
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

// Settles whether an open group is one user's alone: its names that the walk through the users did
// not meet asked by name, each at most once in the process, until one is no user or a second user.
void settle(const AccountLookups& lookups, Accounts& kept, OpenGroup& group)
{
    bool failed = false;
    for (uint32_t at = group.first; at < group.first + group.count; ++at) {
        const uint32_t number = kept.waiting[at];
        Answer& answer = kept.answers[number];
        if (answer.is == Answer::Is::NotAsked) {
            const std::string name(kept.names->name(number));
            std::string why;
            const std::optional<uid_t> uid = lookups.userId(name, why);
            if (!why.empty()) {
                kept.failures[number] = "looking up \"" + name + "\": " + why;
                answer.is = Answer::Is::Failed;
            } else {
                answer = uid ? Answer{Answer::Is::User, *uid} : Answer{Answer::Is::NoUser};
            }
        }
        switch (answer.is) {
        case Answer::Is::Failed:
            if (!std::exchange(failed, true))
                group.failed = number;
            break;
        case Answer::Is::User:
            if (group.one == kNoUser || group.one == answer.uid) {
                group.one = answer.uid;
                break;
            }
            [[fallthrough]];
        default: // no user, or a second one
            group.verdict = OpenGroup::Verdict::NotAlone;
            return;
        }
    }
    group.verdict = failed ? OpenGroup::Verdict::Unknown : OpenGroup::Verdict::Alone;
}

// Whether `owner` is the one member of `group`. False, and `unknown` set to why, when a database
// could not be read.
bool soleMember(gid_t group, uid_t owner, std::string* unknown)
{
    Accounts& kept = accounts();
    const std::lock_guard lock(kept.lock);
    const AccountLookups& lookups = kept.seam != nullptr ? *kept.seam : systemAccounts;
    if (!kept.read)
        readAccounts(lookups, kept);
    const auto notKnown = [&](const std::string& why) {
        if (unknown != nullptr)
            *unknown = why;
        return false;
    };
    if (!kept.unknown.empty())
        return notKnown(kept.unknown);
    const auto sole =
        std::lower_bound(kept.sole.begin(), kept.sole.end(), group,
                         [](const std::pair<gid_t, uid_t>& entry, gid_t number) { return entry.first < number; });
    if (sole != kept.sole.end() && sole->first == group)
        return sole->second == owner;
    const auto open = std::lower_bound(kept.open.begin(), kept.open.end(), group,
                                       [](const OpenGroup& entry, gid_t number) { return entry.gid < number; });
    if (open == kept.open.end() || open->gid != group)
        return false; // not found, without members, or with another member than its one user
    if (open->one != kNoUser && open->one != owner)
        return false; // another user is a member whatever the names say
    if (open->verdict == OpenGroup::Verdict::Open)
        settle(lookups, kept, *open);
    switch (open->verdict) {
    case OpenGroup::Verdict::Alone:
        return open->one == owner;
    case OpenGroup::Verdict::Unknown:
        return notKnown("the user database cannot be read (" + kept.failures[open->failed] + ")");
    default:
        return false;
    }
}

// As many links as the kernel follows in one name before it gives up.
constexpr int kLinkLimit = 40;

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

std::string openToOthers(const std::string& path, const struct stat& st)
{
    return path + " is writable by group or others (mode " + modeText(st.st_mode) + ")";
}

// The access ACL in its stored form (linux/posix_acl_xattr.h): a version, then entries of a tag,
// the permissions and the id of the user or group named, each little-endian.
constexpr uint32_t kAclVersion = 2;
constexpr size_t kAclHeader = 4;
constexpr size_t kAclEntry = 8;
constexpr uint16_t kAclNamedUser = 0x02;
constexpr uint16_t kAclNamedGroup = 0x08;
constexpr uint16_t kAclWrite = 0x02;
// As often as the ACL may grow between asking its size and reading it before the walk gives up.
constexpr int kAclReads = 4;

uint32_t littleEndian(const unsigned char* bytes, size_t count)
{
    uint32_t value = 0;
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

// The access ACL of what `fd` holds open; empty when it has none. A folder is held open for the
// walk only (O_PATH), on which the kernel reads no attribute: it is read through /proc/self/fd,
// which leads to the very folder held. False, and errno set, when it cannot be read.
bool readAccessAcl(int fd, std::string& acl)
{
    static const char name[] = "system.posix_acl_access";
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    bool throughProc = false;
    const auto read = [&](void* into, size_t size) {
        if (!throughProc) {
            const ssize_t length = ::fgetxattr(fd, name, into, size);
            if (length >= 0 || errno != EBADF)
                return length;
            throughProc = true;
        }
        return ::getxattr(held.c_str(), name, into, size);
    };
    for (int attempt = 0; attempt < kAclReads; ++attempt) {
        ssize_t length = read(nullptr, 0);
        if (length == 0) { // no ACL the kernel keeps is empty: asked with no room, a size again
            acl.clear();
            return true;
        }
        if (length > 0) {
            acl.assign(size_t(length), '\0');
            length = read(acl.data(), acl.size());
            if (length >= 0) {
                acl.resize(size_t(length));
                return true;
            }
        }
        if (errno == ENODATA || errno == EOPNOTSUPP) {
            acl.clear(); // none, or a file system without ACLs
            return true;
        }
        if (errno != ERANGE) // else it grew since its size was asked: once more
            return false;
    }
    return false;
}

// Who else than the owner may write what `fd` holds open through an entry of its access ACL that
// names a user or a group: "<path> is writable by user N through an ACL"; empty when nobody. Any
// named entry with the write bit counts, whatever the ACL's mask says: the walk asks only where
// the mode's group bits, which are the mask, let the group write, and then the mask lets every
// named entry write what it has.
std::string aclWriters(const std::string& path, int fd, const struct stat& st)
{
    std::string acl;
    if (!readAccessAcl(fd, acl)) {
        const int error = errno;
        return path + " has an ACL that cannot be read (" + std::strerror(error) + ")";
    }
    if (acl.empty())
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data());
    if (acl.size() < kAclHeader || (acl.size() - kAclHeader) % kAclEntry != 0
        || littleEndian(bytes, 4) != kAclVersion)
        return path + " has an ACL that cannot be read (not in the form of version " + std::to_string(kAclVersion)
               + ")";
    for (size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
        const uint32_t tag = littleEndian(bytes + at, 2);
        const uint32_t permissions = littleEndian(bytes + at + 2, 2);
        const uint32_t id = littleEndian(bytes + at + 4, 4);
        if ((permissions & kAclWrite) == 0)
            continue;
        if (tag == kAclNamedUser && id != st.st_uid)
            return path + " is writable by user " + std::to_string(id) + " through an ACL";
        if (tag == kAclNamedGroup)
            return path + " is writable by group " + std::to_string(id) + " through an ACL";
    }
    return {};
}

// Why anybody but the owner of what `fd` holds open (described by `st`, at `path`) may write it:
// others, a group with another member, or an entry of its ACL; empty when nobody. Where the
// group's members are not known (a database cannot be read), that is why.
std::string writersOf(const std::string& path, int fd, const struct stat& st)
{
    if ((st.st_mode & S_IWOTH) != 0)
        return openToOthers(path, st);
    if ((st.st_mode & S_IWGRP) == 0)
        return {};
    std::string unknown;
    if (!soleMember(st.st_gid, st.st_uid, &unknown)) {
        if (!unknown.empty())
            return path + " is writable by group " + std::to_string(st.st_gid) + ", whose members are not known: "
                   + unknown;
        return openToOthers(path, st);
    }
    return aclWriters(path, fd, st);
}

// Why what `st` describes, at `path`, belongs to nobody the rule trusts; empty when it is the
// user's or root's.
std::string foreignOwner(const std::string& path, const struct stat& st)
{
    if (st.st_uid == ::geteuid() || st.st_uid == 0)
        return {};
    return path + " belongs to user " + std::to_string(st.st_uid);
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
        else if (std::string why = writersOf("/", root.fd.get(), root.st); !why.empty())
            result.reason = why;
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
            else if (std::string why = writersOf(in.path, in.fd.get(), in.st); !why.empty())
                result.reason = path + " is missing and " + why;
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
        if ((in.st.st_mode & S_ISVTX) == 0 || !S_ISDIR(st.st_mode)) {
            if (std::string why = writersOf(in.path, in.fd.get(), in.st); !why.empty()) {
                result.reason = why;
                return result;
            }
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
            else if (std::string why = writersOf(here, entry.get(), st); !why.empty())
                result.reason = why;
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
        else if (std::string why = writersOf(here, file.get(), opened); !why.empty())
            result.reason = why;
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
    else if (std::string why = writersOf(last.path, last.fd.get(), last.st); !why.empty())
        result.reason = why;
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
    return soleMember(group, owner, nullptr);
}

void setAccountLookupSeam(const AccountLookups* lookups)
{
    Accounts& kept = accounts();
    const std::lock_guard lock(kept.lock);
    kept.seam = lookups;
    kept.read = false;
    kept.unknown.clear();
    kept.sole = {};
    kept.open = {};
    kept.waiting = {};
    kept.names.reset();
    kept.answers = {};
    kept.failures.clear();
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

void setRandomKeySeam(const RandomKeySources* sources)
{
    Accounts& kept = accounts();
    const std::lock_guard lock(kept.lock);
    kept.keySeam = sources;
}

void setTrustedLoadSeam(TrustedLoadSeam seam)
{
    loadSeam.store(seam);
}

} // namespace platform
