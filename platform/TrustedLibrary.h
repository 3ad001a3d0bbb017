#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What this library offers to the libraries and programs that link it: one copy in the process.
#define TV_TRUSTED_EXPORT __attribute__((visibility("default")))

namespace platform {

// The one rule for code loaded at run time (the card library's D2XX and driver host libraries,
// the plug-ins, the network-device library, the card API the wrapper loads): loading a library
// runs its code, so only a file that nobody but the process's user or root can have put there or
// changed is loaded. The file is a regular file of the user or root that nobody else can write;
// its folder is of the user or root and nobody else can write it; every folder above it is of the
// user or root and is either closed to everybody else or sticky (as /tmp: nobody else may rename
// or remove what the user or root keep in it).
//
// Nobody else can write a file or folder that others cannot write and that its group cannot
// write, or whose group has its owner as its one member: a user's private group, which a user
// made with a group of its own has (useradd -U; such users often have the umask 002, so what they
// make is writable by that group). The members are the users whose primary group it is and the
// listed members of every entry of the group database with the group's number (groupadd -o gives
// a second name, and other members, to a number in use; the kernel knows the number only); a group
// without any member is no private group (setgid programs write through such groups). A file or
// folder whose group may write also has no access ACL entry naming another user or a group with
// the write bit: the group bits of the mode are an ACL's mask, which every named entry is held to,
// so only there can a named entry write.
//
// The name is followed one folder at a time from "/", through open folders, never following a
// link that changes in between: the links met are read where they lie and the walk goes on from
// their target. The file is opened (read-only, close-on-exec, not following a link) and its open
// description checked. What is loaded is the file reached by the real path the walk found, whose
// every folder passed the rule, so nobody else can make that path lead elsewhere.
//
// The loader is given the real path, not "/proc/self/fd/N": the loader takes the folder of the
// name it is given as the library's $ORIGIN and as the name that dladdr reports, and the
// libraries find what lies beside them through both (their RUNPATH $ORIGIN, the card library its
// D2XX and driver host libraries, the plug-in manager its plug-in folders).

// A library loaded under the rule, or why it is not. Unloaded (dlclose) when destroyed, unless
// released; a library that is kept, or handed on to another loader, is released.
class TV_TRUSTED_EXPORT TrustedLibrary {
public:
    // Checks the library at `path` (a full path) and loads it with dlopen's `flags`.
    static TrustedLibrary load(const std::string& path, int flags);

    TrustedLibrary() = default;
    TrustedLibrary(TrustedLibrary&& other) noexcept;
    TrustedLibrary& operator=(TrustedLibrary&& other) noexcept;
    TrustedLibrary(const TrustedLibrary&) = delete;
    TrustedLibrary& operator=(const TrustedLibrary&) = delete;
    ~TrustedLibrary();

    explicit operator bool() const { return handle_ != nullptr; }
    // dlopen's handle; null when not loaded.
    void* handle() const { return handle_; }
    // Gives up the handle: the library stays loaded whatever becomes of this object.
    void* release();
    // The name it was loaded by: the real path, links resolved. Another dlopen, or a QLibrary, of
    // exactly this name finds this library already loaded and opens no file.
    const std::string& path() const { return realPath_; }
    // Why it is not loaded: a refusal "<path>: not loaded, <reason>" (see distrustedLibrary), a
    // missing file as the loader says it ("<path>: cannot open shared object file: No such file or
    // directory"), or the loader's own text.
    const std::string& error() const { return error_; }
    // Whether the rule refused it (error() says why).
    bool refused() const { return refused_; }
    // Whether nothing is at the path, in folders the rule trusts (a missing file in a folder others
    // can write is a refusal instead).
    bool missing() const { return missing_; }

private:
    void* handle_ = nullptr;
    std::string realPath_;
    std::string error_;
    bool refused_ = false;
    bool missing_ = false;
};

// Why the library at `path` must not be loaded, or an empty text when it may: "<real path> belongs
// to user N", "<real path> is writable by group or others (mode 0777)", "<real path> is writable by
// user N through an ACL" (or "group N"), "<real path> has an ACL that cannot be read (<system's
// text>)", "<real path> is not a regular file", "<path> is not a full path", "<path> changed while
// it was checked", or, where nothing is there, "<path> is missing and <folder> is writable by group
// or others (mode 0777)" (anybody could put it there). Where the group may write and a database of
// users or groups cannot be read, the reason says so: "<real path> is writable by group N, whose
// members are not known: the group database cannot be read (an entry is longer than 16 MiB)".
// Nothing at `path` in folders the rule trusts is no reason: the loader tells that it is missing.
// "Writable by group or others": others may write it, or its group may and that group is not its
// owner's alone (groupOfOwnerAlone).
TV_TRUSTED_EXPORT std::string distrustedLibrary(const std::string& path);

// The same for a folder to look for libraries in: the folder and every folder above it, the
// folder itself closed to everybody else. A missing folder is no reason unless the folder that
// would hold it is open to others.
TV_TRUSTED_EXPORT std::string distrustedFolder(const std::string& path);

// The refusal in its one wording: "<path>: not loaded, <reason>" (a folder: "not searched").
TV_TRUSTED_EXPORT std::string notLoaded(const std::string& path, const std::string& reason);
TV_TRUSTED_EXPORT std::string notSearched(const std::string& path, const std::string& reason);

// Whether `owner` is the one member of `group`: every user whose primary group it is and every
// listed member of every entry with the group's number is `owner`, and there is at least one. A
// group that is not found, or a listed member that is no user, makes it false, as does a user or
// group database that cannot be read.
//
// What it costs: the first call in the process (and the first check of a file or folder that its
// group may write, which asks it) reads the group database and then the user database through, once
// each (getgrent_r, getpwent_r), and keeps what the rule needs of them for the rest of the process:
// the number of every group whose members are one user, with that user (8 bytes a group: 100,000
// private groups, 800 KB). Every later call, from whichever library of the process, looks that up
// (a binary search). While reading it holds, besides, the number of each group entry, each name
// listed as a member once, and the user of each primary group that has an entry, freed once read:
// with 100,000 users and 100,000 groups that list one member each, at most 7 MB more, for 0.2 to
// 0.4 s on a busy 8-core virtual machine (where the walks alone take 0.05 s: most of the rest is
// the first touch of the memory), and 800 KB kept. The names are found through a table whose hash
// has a key of its own, drawn at random for the reading (getrandom, or /dev/urandom where the
// kernel has no getrandom or a filter refuses it), so that no choice of names slows it; where
// neither answers, nothing is read and every group is unknown: "... whose members are not known: no
// random key can be drawn for the table of their names (getrandom: Operation not permitted;
// /dev/urandom: No such file or directory)".
//
// A listed name that the walk through the users does not meet (a directory service may list only
// some of its users) is asked by name (getpwnam_r), but only when a call asks about a group that
// lists it and no other user of that group has decided the answer already, and at most once in the
// process, whatever its answer; such a group is kept, with the names it waits for, until then (some
// tens of bytes each). A name longer than the system's limit of a user's name
// (sysconf(_SC_LOGIN_NAME_MAX), less its terminating zero) is no user's and is never asked for.
//
// Entries are read into a buffer grown up to 16 MiB. A database that cannot be read (its file, that
// the C library reads for the "files" source, absent or unreadable: "/etc/group: Permission
// denied"; an entry longer than that; an error of the walk; memory that runs out while reading)
// leaves every group unknown for the rest of the process, and a check says which database and why.
// A look-up by name that fails (an error, an entry longer than 16 MiB) leaves the groups whose answer
// waits for that name unknown: "the user database cannot be read (looking up "NAME": Input/output
// error)". One lock, in the one library that holds this code (libtvTrustedLibrary.so, which every
// library and program that checks links), keeps the reading to one thread at a time: the C library
// walks each database from one position that the whole process shares.
TV_TRUSTED_EXPORT bool groupOfOwnerAlone(gid_t group, uid_t owner);

// An entry of the user database, as the rule reads it: the name, the user's number and the number
// of its primary group.
struct UserEntry {
    std::string_view name;
    uid_t uid;
    gid_t group;
};

// An entry of the group database, as the rule reads it: its number and the names it lists as
// members.
struct GroupEntry {
    gid_t gid;
    std::vector<std::string_view> members;
};

using EachUser = std::function<void(const UserEntry&)>;
using EachGroup = std::function<void(const GroupEntry&)>;

// The look-ups of users and groups the rule makes. The system's by default: the user and the group
// databases walked through (getpwent_r, getgrent_r), once their files (/etc/passwd, /etc/group)
// are found readable, and a user by name (getpwnam_r).
struct AccountLookups {
    // Walks the user database through, `each` called with every entry in the database's order; an
    // empty text when it was read whole, else why not ("/etc/passwd: Permission denied", "an entry
    // is longer than 16 MiB", the system's text of an error).
    std::string (*users)(const EachUser& each);
    // The same for the group database.
    std::string (*groups)(const EachGroup& each);
    // The user of that name; nullopt when there is none, or when the look-up failed: `why` then
    // says why (the system's text of an error, "an entry is longer than 16 MiB"). Asked only for a
    // listed member that the walk through the users did not meet (a directory service may not list
    // every user), of a group that a check asks about, at most once for each name.
    std::optional<uid_t> (*userId)(const std::string& name, std::string& why);
};

// Test seam: the look-ups the rule makes from now on; null (the default) the system's. What was
// read before is forgotten: the next check reads the databases again. The lookups must outlive
// their use.
TV_TRUSTED_EXPORT void setAccountLookupSeam(const AccountLookups* lookups);

// Where the rule draws the key of the hash it finds listed names with (groupOfOwnerAlone): a key
// nobody outside the process knows, drawn for each reading of the databases. Each field left null
// is the system's.
struct RandomKeySources {
    // Fills `into` with up to `size` random bytes (getrandom(2)): how many, or -1 with errno set.
    ssize_t (*getrandom)(void* into, size_t size, unsigned int flags);
    // The file read where that fails ("/dev/urandom").
    const char* device;
    // Reads it (read(2)): how many bytes, 0 at its end, or -1 with errno set.
    ssize_t (*read)(int fd, void* into, size_t size);
    // Told each key drawn; none is told by default.
    void (*drawn)(const std::array<uint64_t, 2>& key);
};

// Test seam: the sources of the key from the next reading of the databases on (setAccountLookupSeam
// makes the next check read them again); null (the default) the system's. The sources must
// outlive their use.
TV_TRUSTED_EXPORT void setRandomKeySeam(const RandomKeySources* sources);

// Test seam: called with the real path once the check has passed, right before the loader opens
// it, so that a test can change names in between. Null (the default) calls nothing.
using TrustedLoadSeam = void (*)(const std::string& realPath);
TV_TRUSTED_EXPORT void setTrustedLoadSeam(TrustedLoadSeam seam);

} // namespace platform
