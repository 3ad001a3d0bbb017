#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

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
class TrustedLibrary {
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
// or others (mode 0777)" (anybody could put it there). Nothing at `path` in folders the rule trusts
// is no reason: the loader tells that it is missing. "Writable by group or others": others may
// write it, or its group may and that group is not its owner's alone (groupOfOwnerAlone).
std::string distrustedLibrary(const std::string& path);

// The same for a folder to look for libraries in: the folder and every folder above it, the
// folder itself closed to everybody else. A missing folder is no reason unless the folder that
// would hold it is open to others.
std::string distrustedFolder(const std::string& path);

// The refusal in its one wording: "<path>: not loaded, <reason>" (a folder: "not searched").
std::string notLoaded(const std::string& path, const std::string& reason);
std::string notSearched(const std::string& path, const std::string& reason);

// Whether `owner` is the one member of `group`: every user whose primary group it is and every
// listed member of every entry with the group's number is `owner`, and there is at least one. A
// group that is not found, or a listed member that is no user, makes it false, as does a look-up
// that fails.
bool groupOfOwnerAlone(gid_t group, uid_t owner);

// An entry of the group database: its name and the names it lists as members.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

// The look-ups of users and groups the rule makes. The system's by default: the user and the group
// databases walked through (getpwent_r, getgrent_r), a user by name (getpwnam_r).
struct AccountLookups {
    // The users whose primary group is `group`; nullopt when the walk through the users failed.
    std::optional<std::vector<uid_t>> (*primaryMembers)(gid_t group);
    // Every entry with the number `group`, in the database's order; none when there is no such
    // group; nullopt when the walk through the groups failed.
    std::optional<std::vector<GroupEntry>> (*groupEntries)(gid_t group);
    // The user of that name; nullopt when there is none.
    std::optional<uid_t> (*userId)(const std::string& name);
};

// Test seam: the look-ups the rule makes from now on; null (the default) the system's. The
// lookups must outlive their use.
void setAccountLookupSeam(const AccountLookups* lookups);

// Test seam: called with the real path once the check has passed, right before the loader opens
// it, so that a test can change names in between. Null (the default) calls nothing.
using TrustedLoadSeam = void (*)(const std::string& realPath);
void setTrustedLoadSeam(TrustedLoadSeam seam);

} // namespace platform
