#include "platform/TrustedLibrary.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uid_t kOther = 54321;      // nobody's
constexpr gid_t kOtherGroup = 54322; // nobody's

// The user and group databases as a test makes them: one group, its entries with their members,
// the users by name in the database's order, and one more group of nobody's. Every other group is
// not found, but for more groups a test lists.
struct Accounts {
    gid_t group = 0;
    bool groupsReadable = true;                    // false: the walk through the groups fails
    bool usersReadable = true;                     // false: the walk through the users fails
    std::vector<uid_t> primary;                    // the users whose primary group it is
    std::vector<std::vector<std::string>> entries; // the group's entries, each its listed members
    std::vector<std::pair<std::string, uid_t>> users;
    std::map<std::string, uid_t> byNameOnly; // users that only a look-up by name finds, not the walk
    std::vector<std::pair<gid_t, std::vector<std::string>>> more{}; // more groups: each its number and members
    bool memoryRunsOut = false; // the walk through the groups runs out of memory after its first entry
};
Accounts accounts;
// How often the rule walked through each database, and asked a user by name; the names asked.
int userWalks = 0;
int groupWalks = 0;
int namesAsked = 0;
std::vector<std::string> askedNames;
// Why a walk through an unreadable database, or a look-up of kBrokenName, failed.
const char* const kUnreadable = "Input/output error";
const char* const kBrokenName = "broken-by-name";

const platform::AccountLookups fakeLookups{
    [](const platform::EachUser& each) -> std::string {
        ++userWalks;
        if (!accounts.usersReadable)
            return kUnreadable;
        for (size_t i = 0; i < accounts.primary.size(); ++i) {
            const std::string name = "primary" + std::to_string(i);
            each({name, accounts.primary[i], accounts.group});
        }
        for (const auto& [name, uid] : accounts.users)
            each({name, uid, kOtherGroup});
        return {};
    },
    [](const platform::EachGroup& each) -> std::string {
        ++groupWalks;
        if (!accounts.groupsReadable)
            return kUnreadable;
        each({kOtherGroup, {"other"}});
        if (accounts.memoryRunsOut)
            throw std::bad_alloc();
        for (const std::vector<std::string>& members : accounts.entries)
            each({accounts.group, std::vector<std::string_view>(members.begin(), members.end())});
        for (const auto& [gid, members] : accounts.more)
            each({gid, std::vector<std::string_view>(members.begin(), members.end())});
        return {};
    },
    [](const std::string& name, std::string& why) -> std::optional<uid_t> {
        ++namesAsked;
        askedNames.push_back(name);
        if (name == kBrokenName) {
            why = kUnreadable;
            return std::nullopt;
        }
        const auto user = accounts.byNameOnly.find(name);
        return user == accounts.byNameOnly.end() ? std::nullopt : std::optional<uid_t>(user->second);
    },
};

// The rule reads these databases from now on, forgetting what it read before.
void use(Accounts made)
{
    accounts = std::move(made);
    platform::setAccountLookupSeam(&fakeLookups);
    userWalks = groupWalks = namesAsked = 0;
    askedNames.clear();
}

// What a test writes into an ACL (access, or a folder's default) beside the owner, the group and
// others of the mode; its mask is the mode's group bits, so the mode stays as it is.
enum class Acl { None, OtherUserWrites, OtherGroupWrites, OtherUserReads, OwnerNamedWrites, DefaultOnly };

// Gives what is at `path` the ACL, in the form the kernel keeps it (linux/posix_acl_xattr.h);
// the system's error, or 0.
int giveAcl(const std::string& path, Acl acl, uid_t owner)
{
    enum : uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
    struct Entry {
        uint16_t tag;
        uint16_t permissions;
        uint32_t id;
    };
    Entry named{User, 07, kOther};
    if (acl == Acl::OtherGroupWrites)
        named = {Group, 07, kOtherGroup};
    else if (acl == Acl::OtherUserReads)
        named.permissions = 05;
    else if (acl == Acl::OwnerNamedWrites)
        named.id = owner;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    constexpr uint32_t none = 0xffffffff;
    const auto bits = [&](int shift) { return uint16_t((st.st_mode >> shift) & 07); };
    std::vector<Entry> entries{{UserObj, bits(6), none}};
    if (named.tag == User)
        entries.push_back(named);
    entries.push_back({GroupObj, bits(3), none});
    if (named.tag == Group)
        entries.push_back(named);
    entries.push_back({Mask, bits(3), none});
    entries.push_back({Other, bits(0), none});
    std::string bytes;
    const auto put = [&](uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes += char((value >> (8 * i)) & 0xff);
    };
    put(2, 4); // the version
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    const char* name = acl == Acl::DefaultOnly ? "system.posix_acl_default" : "system.posix_acl_access";
    return ::setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) == 0 ? 0 : errno;
}

// Binds each file over the system's file named beside it (in mounts of the caller's own); the error,
// or an empty text.
std::string bindOver(std::initializer_list<std::pair<std::string, const char*>> files)
{
    for (const auto& [file, over] : files)
        if (::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0)
            return std::string("mount: ") + std::strerror(errno);
    return {};
}

// Runs `check` in a child process whose mounts are its own (as root; nullopt elsewhere, or where
// the child cannot have them), and returns what it answered.
std::optional<std::string> inMountsOfItsOwn(const std::function<std::string()>& check)
{
    if (::geteuid() != 0)
        return std::nullopt;
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(answer[0]);
        ::close(answer[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(answer[0]);
        std::string said = "\x01"; // no mounts of its own
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            said = check();
        const ssize_t written = ::write(answer[1], said.data(), said.size());
        ::_exit(written == ssize_t(said.size()) ? 0 : 1);
    }
    ::close(answer[1]);
    std::string said;
    const auto deadline = tvtest::guardFromNow(std::chrono::seconds(120));
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{answer[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0)
            break;
        char buffer[512];
        const ssize_t length = ::read(answer[0], buffer, sizeof buffer);
        if (length <= 0)
            ended = true;
        else
            said.append(buffer, size_t(length));
    }
    ::close(answer[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(ended) << "the child did not answer in time";
    if (!ended || said == "\x01")
        return std::nullopt;
    return said;
}

// A library file in a folder in a folder above it, each with its own mode and owner, maybe looked
// at through a link from a private folder, maybe missing.
struct TrustCase {
    const char* what;
    mode_t aboveMode;
    uid_t aboveOwner; // 0: the process's own user
    mode_t folderMode;
    uid_t folderOwner;
    mode_t fileMode;
    uid_t fileOwner;
    bool throughLink;
    bool present;
    enum Names { Nothing, File, Folder, Above } names; // the path the reason begins with
    const char* reason; // the rest of the reason, after that path; "" with Nothing
};

class TrustedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tvtest_trust_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        ASSERT_EQ(::chmod(base_.c_str(), 0700), 0);
        // The group of the files made here has another member than the user, unless a test says
        // otherwise: what its group may write is writable by somebody else.
        use(Accounts{::getegid(), true, true, {::geteuid(), kOther}, {{}}, {}, {}});
    }
    void TearDown() override
    {
        platform::setAccountLookupSeam(nullptr);
        platform::setRandomKeySeam(nullptr);
        platform::setTrustedLoadSeam(nullptr);
        std::system(("chmod -R u+rwx '" + base_ + "'; rm -rf '" + base_ + "'").c_str());
    }
    std::string folder(const std::string& name, mode_t mode = 0700)
    {
        const std::string path = base_ + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    }
    // A copy of a fixture library in `into`, under its own name or `name`.
    static std::string install(const char* fixture, const std::string& into, const std::string& name = "")
    {
        const std::filesystem::path from(fixture);
        const std::string to = into + "/" + (name.empty() ? from.filename().string() : name);
        std::filesystem::copy_file(from, to);
        return to;
    }
    static std::string which(void* handle)
    {
        auto function = reinterpret_cast<const char* (*)()>(::dlsym(handle, "trustFixtureName"));
        return function ? function() : "";
    }
    std::string base_;
};

TEST_F(TrustedLibraryTest, OnlyFilesAndFoldersOfTheUserOrRootThatNobodyElseCanWrite)
{
    using N = TrustCase::Names;
    const TrustCase cases[] = {
        {"the user's file in the user's folder", 0700, 0, 0755, 0, 0644, 0, false, true, N::Nothing, ""},
        {"read-only for everybody", 0555, 0, 0555, 0, 0444, 0, false, true, N::Nothing, ""},
        {"root's folder and file", 0755, 0, 0755, 0, 0755, 0, false, true, N::Nothing, ""},
        {"file writable by a group with another member", 0700, 0, 0755, 0, 0664, 0, false, true, N::File,
         " is writable by group or others (mode 0664)"},
        {"file writable by others", 0700, 0, 0755, 0, 0646, 0, false, true, N::File,
         " is writable by group or others (mode 0646)"},
        {"file of another user", 0700, 0, 0755, 0, 0644, kOther, false, true, N::File, " belongs to user 54321"},
        {"folder writable by others", 0700, 0, 0777, 0, 0644, 0, false, true, N::Folder,
         " is writable by group or others (mode 0777)"},
        {"folder writable by a group with another member", 0700, 0, 0770, 0, 0644, 0, false, true, N::Folder,
         " is writable by group or others (mode 0770)"},
        {"sticky folder open to others holding the file", 0700, 0, 01777, 0, 0644, 0, false, true, N::Folder,
         " is writable by group or others (mode 1777)"},
        {"folder of another user", 0700, 0, 0755, kOther, 0644, 0, false, true, N::Folder, " belongs to user 54321"},
        {"a link to a file in an open folder", 0700, 0, 0777, 0, 0644, 0, true, true, N::Folder,
         " is writable by group or others (mode 0777)"},
        {"a folder further up open to others", 0777, 0, 0755, 0, 0644, 0, false, true, N::Above,
         " is writable by group or others (mode 0777)"},
        {"a folder further up of another user", 0755, kOther, 0755, 0, 0644, 0, false, true, N::Above,
         " belongs to user 54321"},
        {"a sticky folder further up, open to others, as /tmp", 01777, 0, 0755, 0, 0644, 0, false, true, N::Nothing,
         ""},
        {"missing, in the user's folder", 0700, 0, 0755, 0, 0644, 0, false, false, N::Nothing, ""},
        {"missing, in a folder open to others", 0700, 0, 0777, 0, 0644, 0, false, false, N::File,
         " is missing and FOLDER is writable by group or others (mode 0777)"},
        {"missing, in a sticky folder open to others", 0700, 0, 01777, 0, 0644, 0, false, false, N::File,
         " is missing and FOLDER is writable by group or others (mode 1777)"},
        {"missing, in a folder of another user", 0700, 0, 0755, kOther, 0644, 0, false, false, N::Folder,
         " belongs to user 54321"},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.fileOwner != 0 || c.folderOwner != 0 || c.aboveOwner != 0) && ::geteuid() != 0) {
            std::printf("skipped (only root gives a file to another user): %s\n", c.what);
            continue;
        }
        const std::string n = std::to_string(&c - cases);
        const std::string above = folder("above" + n);
        const std::string dir = above + "/case";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const std::string file = dir + "/libx.so";
        if (c.present) {
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
            ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
            if (c.fileOwner != 0) {
                ASSERT_EQ(::chown(file.c_str(), c.fileOwner, ::getegid()), 0);
            }
        }
        if (c.folderOwner != 0) {
            ASSERT_EQ(::chown(dir.c_str(), c.folderOwner, ::getegid()), 0);
        }
        if (c.aboveOwner != 0) {
            ASSERT_EQ(::chown(above.c_str(), c.aboveOwner, ::getegid()), 0);
        }
        ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.aboveMode), 0);
        std::string asked = file;
        if (c.throughLink) {
            asked = base_ + "/link" + n + ".so";
            ASSERT_EQ(::symlink(file.c_str(), asked.c_str()), 0);
        }
        std::string expected;
        if (c.names != TrustCase::Nothing) {
            expected = std::string(c.names == TrustCase::File ? file : c.names == TrustCase::Folder ? dir : above)
                       + c.reason;
            if (const auto at = expected.find("FOLDER"); at != std::string::npos)
                expected.replace(at, 6, dir);
        }
        EXPECT_EQ(platform::distrustedLibrary(asked), expected);

        // Loading tells the same reason in the one wording, and opens nothing refused.
        const platform::TrustedLibrary library = platform::TrustedLibrary::load(asked, RTLD_NOW | RTLD_LOCAL);
        EXPECT_FALSE(library);
        EXPECT_EQ(library.refused(), !expected.empty());
        if (!expected.empty()) {
            EXPECT_EQ(library.error(), asked + ": not loaded, " + expected);
        }
        EXPECT_EQ(library.missing(), !c.present && expected.empty());
        ::chmod(above.c_str(), 0700);
        ::chmod(dir.c_str(), 0700);
    }
}

TEST_F(TrustedLibraryTest, FoldersToSearchHoldToTheSameRule)
{
    const std::string open = folder("open", 0777);
    const std::string closed = folder("closed", 0755);
    ASSERT_EQ(::mkdir((open + "/inside").c_str(), 0755), 0);
    EXPECT_EQ(platform::distrustedFolder(closed), "");
    EXPECT_EQ(platform::distrustedFolder(base_ + "/missing"), "") << "a folder that is not there gives nothing";
    EXPECT_EQ(platform::distrustedFolder(open), open + " is writable by group or others (mode 0777)");
    EXPECT_EQ(platform::distrustedFolder(open + "/inside"), open + " is writable by group or others (mode 0777)");
    EXPECT_EQ(platform::distrustedFolder(open + "/missing"),
              open + "/missing is missing and " + open + " is writable by group or others (mode 0777)");
    // A sticky folder lets the walk through to what the user keeps in it, but is no folder to
    // search itself, however it is named.
    const std::string sticky = folder("sticky", 01777);
    ASSERT_EQ(::mkdir((sticky + "/inside").c_str(), 0755), 0);
    EXPECT_EQ(platform::distrustedFolder(sticky + "/inside"), "");
    EXPECT_EQ(platform::distrustedFolder(sticky), sticky + " is writable by group or others (mode 1777)");
    EXPECT_EQ(platform::distrustedFolder(sticky + "/inside/.."), sticky + " is writable by group or others (mode 1777)");
    EXPECT_EQ(platform::distrustedFolder("relative/plugins"), "relative/plugins is not a full path");
    EXPECT_EQ(platform::notSearched(open, "why"), open + ": not searched, why");
}

// What a group may write is the owner's alone when the group's one member is the owner: counted
// over the users whose primary group it is and the listed members of every entry with the group's
// number, and no ACL entry lets another user or group write. The file, its folder and the folder
// above are writable by the group; each in turn, and a missing file's folder, is held to the rule.
TEST_F(TrustedLibraryTest, WhatOnlyTheOwnersOwnGroupMayWriteIsTheOwners)
{
    const uid_t user = ::geteuid();
    const bool asRoot = user == 0;
    struct GroupCase {
        const char* what;
        std::vector<uid_t> primary;
        std::vector<std::vector<std::string>> entries; // each entry with the number, its listed members
        bool trusted;
        Acl acl = Acl::None; // on what the group may write
        bool groupsReadable = true;
        bool usersReadable = true;
        enum { Any, NotAsRoot, AsRoot } runs = Any; // the cases of root's and the user's files apart
        bool lookupFails = false;                   // the look-up of kBrokenName, which the answer waits for, fails
    };
    // The names: "owner" is the user, "other" another user, "ghost" nobody; root is uid 0.
    // "owner-by-name" and "other-by-name" are the user and another user that the walk through the
    // users does not meet and only a look-up by name finds (a directory service that lists only
    // some of its users); so is `tooLong`, the user, but its name is longer than a user's can be.
    // "owner-first" has two entries in the user database, the user's first, then another user's;
    // "other-first" the same the other way round: the first entry of a name counts, as a look-up
    // by name answers.
    const long loginNameMax = ::sysconf(_SC_LOGIN_NAME_MAX);
    ASSERT_GT(loginNameMax, 1);
    const std::string tooLong(size_t(loginNameMax), 'n');
    const GroupCase cases[] = {
        {"the owner's private group", {user}, {{}}, true},
        {"the owner's private group, the owner listed too", {user}, {{"owner"}}, true},
        {"a group with the owner listed alone", {}, {{"owner"}}, true},
        {"another user's primary group too", {user, kOther}, {{}}, false},
        {"another user's primary group alone", {kOther}, {{}}, false},
        {"the owner's primary group with another listed member", {user}, {{"other"}}, false},
        {"the owner's primary group, the owner and another listed", {user}, {{"owner", "other"}}, false},
        {"another user listed alone", {}, {{"other"}}, false},
        {"a listed member that is no user", {user}, {{"ghost"}}, false},
        {"the owner listed by a name only a look-up finds", {user}, {{"owner-by-name"}}, true},
        {"another user listed by a name only a look-up finds", {user}, {{"owner", "other-by-name"}}, false},
        {"a group without members", {}, {{}}, false},
        {"a group that is not found", {user}, {}, false},
        {"the groups cannot be read", {user}, {{}}, false, Acl::None, false},
        {"the users cannot be read", {user}, {{}}, false, Acl::None, true, false},
        {"a second entry with the number listing another user", {user}, {{}, {"other"}}, false},
        {"two entries with the number, both the owner's alone", {user}, {{}, {"owner"}}, true},
        {"an ACL entry lets another user write", {user}, {{}}, false, Acl::OtherUserWrites},
        {"an ACL entry lets another group write", {user}, {{}}, false, Acl::OtherGroupWrites},
        {"an ACL entry lets another user read only", {user}, {{}}, true, Acl::OtherUserReads},
        {"an ACL entry names the owner", {user}, {{}}, true, Acl::OwnerNamedWrites},
        {"a folder's default ACL only, for what is made in it later", {user}, {{}}, true, Acl::DefaultOnly},
        {"the user's files, a group of root alone", {0}, {{}}, false, Acl::None, true, true, GroupCase::NotAsRoot},
        {"root's files, root's private group", {0}, {{"root"}}, true, Acl::None, true, true, GroupCase::AsRoot},
        {"the owner listed by a name whose first user entry is the owner's", {user}, {{"owner-first"}}, true},
        {"the owner listed by a name whose first user entry is another user's", {user}, {{"other-first"}}, false},
        {"the owner listed by a name longer than a user's can be", {user}, {{tooLong}}, false},
        {"a listed name whose look-up fails",
         {user},
         {{kBrokenName}},
         false,
         Acl::None,
         true,
         true,
         GroupCase::Any,
         true},
        {"a listed name whose look-up fails, with another user listed", {user}, {{"other", kBrokenName}}, false},
    };
    enum Where { File, Folder, Above, MissingFilesFolder };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.runs == GroupCase::NotAsRoot && asRoot) || (c.runs == GroupCase::AsRoot && !asRoot)) {
            std::printf("skipped (%s only): %s\n", asRoot ? "as another user" : "as root", c.what);
            continue;
        }
        use(Accounts{::getegid(),
                     c.groupsReadable,
                     c.usersReadable,
                     c.primary,
                     c.entries,
                     {{"owner", user},
                      {"other", kOther},
                      {"root", 0},
                      {"owner-first", user},
                      {"other-first", kOther},
                      {"owner-first", kOther},
                      {"other-first", user}},
                     {{"owner-by-name", user}, {"other-by-name", kOther}, {tooLong, user}},
                     {}});
        for (Where where : {File, Folder, Above, MissingFilesFolder}) {
            SCOPED_TRACE(where);
            const std::string n = std::to_string(&c - cases) + "_" + std::to_string(where);
            const std::string above = folder("above" + n, where == Above ? 0775 : 0755);
            const std::string dir = above + "/case";
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(dir.c_str(), where == Folder || where == MissingFilesFolder ? 0775 : 0755), 0);
            const std::string file = dir + "/libx.so";
            if (where != MissingFilesFolder) {
                const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
                ASSERT_GE(fd, 0);
                ::close(fd);
                ASSERT_EQ(::chmod(file.c_str(), where == File ? 0664 : 0644), 0);
            }
            if (c.acl != Acl::None) {
                // On what the group may write; a default ACL on the folder of what it may write.
                const std::string& on = where == File ? (c.acl == Acl::DefaultOnly ? dir : file)
                                        : where == Above ? above
                                                         : dir;
                if (const int error = giveAcl(on, c.acl, user); error == EOPNOTSUPP) {
                    std::printf("skipped (the file system keeps no ACL): %s\n", c.what);
                    break;
                } else {
                    ASSERT_EQ(error, 0) << std::strerror(error);
                }
            }
            const auto writable = [&](const std::string& what, const char* mode) {
                if (c.acl == Acl::OtherUserWrites)
                    return what + " is writable by user " + std::to_string(kOther) + " through an ACL";
                if (c.acl == Acl::OtherGroupWrites)
                    return what + " is writable by group " + std::to_string(kOtherGroup) + " through an ACL";
                // A database that cannot be read is named, and why.
                const std::string members = what + " is writable by group " + std::to_string(::getegid())
                                            + ", whose members are not known: ";
                if (!c.groupsReadable)
                    return members + "the group database cannot be read (" + kUnreadable + ")";
                if (!c.usersReadable)
                    return members + "the user database cannot be read (" + kUnreadable + ")";
                if (c.lookupFails)
                    return members + "the user database cannot be read (looking up \"" + kBrokenName
                         + "\": " + kUnreadable + ")";
                return what + " is writable by group or others (mode " + mode + ")";
            };
            std::string expected;
            if (!c.trusted) {
                switch (where) {
                case File: expected = writable(file, "0664"); break;
                case Folder: expected = writable(dir, "0775"); break;
                case Above: expected = writable(above, "0775"); break;
                case MissingFilesFolder: expected = file + " is missing and " + writable(dir, "0775"); break;
                }
            }
            EXPECT_EQ(platform::distrustedLibrary(file), expected);
            const platform::TrustedLibrary library = platform::TrustedLibrary::load(file, RTLD_NOW | RTLD_LOCAL);
            EXPECT_EQ(library.refused(), !c.trusted);
            EXPECT_EQ(library.missing(), c.trusted && where == MissingFilesFolder);
            if (where == Folder || where == Above) {
                EXPECT_EQ(platform::distrustedFolder(dir), c.trusted ? "" : expected) << "a folder to search";
            }
        }
        EXPECT_LE(namesAsked, 1) << "each name is asked once";
        EXPECT_EQ(std::count(askedNames.begin(), askedNames.end(), tooLong), 0) << "a name no user can have";
    }

    // Others may write it: refused whatever the group.
    use(Accounts{::getegid(), true, true, {user}, {{}}, {}, {}});
    const std::string open = folder("open", 0757);
    EXPECT_EQ(platform::distrustedFolder(open), open + " is writable by group or others (mode 0757)");
    EXPECT_EQ(platform::distrustedFolder(folder("private", 0775)), "");
    // An ACL whose mask, the mode's group bits, keeps its entries from writing lets nobody else.
    const std::string masked = folder("masked", 0755);
    if (const int error = giveAcl(masked, Acl::OtherUserWrites, user); error != EOPNOTSUPP) {
        ASSERT_EQ(error, 0) << std::strerror(error);
        EXPECT_EQ(platform::distrustedFolder(masked), "");
    }
}

// A folder whose group may write, whose ACL cannot be read, is refused: here as if /proc, through
// which a folder held for the walk is read, were not there.
TEST_F(TrustedLibraryTest, AnAclThatCannotBeReadIsARefusal)
{
    use(Accounts{::getegid(), true, true, {::geteuid()}, {{}}, {}, {}});
    const std::string dir = folder("lib", 0775);
    ASSERT_EQ(platform::distrustedFolder(dir), "");
    const std::optional<std::string> refusal = inMountsOfItsOwn([&]() -> std::string {
        if (::mount("tvtest", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string("mount: ") + std::strerror(errno);
        return platform::distrustedFolder(dir);
    });
    if (!refusal) {
        std::printf("skipped (only root has mounts of its own)\n");
        return;
    }
    EXPECT_EQ(*refusal, dir + " has an ACL that cannot be read (No such file or directory)");
}

// The keys of the table of listed names the rule drew, and what getrandom answers in its place.
std::vector<std::array<uint64_t, 2>> keysDrawn;
int getrandomRefusal = ENOSYS;

// The key of the table the listed names are found through is one nobody outside the process
// knows, also where the kernel has no getrandom (before 3.17) or a filter answers it with ENOSYS or
// EPERM: it comes from /dev/urandom then. A key that is known (all zeros where nothing was read)
// would let a group database with names chosen for it make every start read it for seconds. Where
// no source answers, nothing is read, and every check says why its group is not known.
TEST_F(TrustedLibraryTest, TheNamesTableHasAKeyNobodyKnowsWhereverTheKeyComesFrom)
{
    const uid_t user = ::geteuid();
    const Accounts ownersGroup{::getegid(), true, true, {user}, {{"owner"}}, {{"owner", user}, {"other", kOther}}, {}};
    platform::RandomKeySources sources{
        [](void*, size_t, unsigned int) -> ssize_t {
            errno = getrandomRefusal;
            return -1;
        },
        nullptr,
        nullptr,
        [](const std::array<uint64_t, 2>& key) { keysDrawn.push_back(key); },
    };
    const platform::RandomKeySources system{nullptr, nullptr, nullptr, sources.drawn};
    const std::array<uint64_t, 2> zero{};
    const struct Case {
        const char* what;
        const platform::RandomKeySources* sources;
        int refusal;
    } cases[] = {
        {"getrandom", &system, 0},
        {"no getrandom", &sources, ENOSYS},
        {"getrandom refused", &sources, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        getrandomRefusal = c.refusal;
        keysDrawn.clear();
        platform::setRandomKeySeam(c.sources);
        for (int reading = 0; reading < 2; ++reading) {
            use(ownersGroup);
            EXPECT_EQ(platform::distrustedFolder(folder(std::to_string(&c - cases) + "_" + std::to_string(reading), 0775)),
                      "")
                << "the owner's private group, its listed member found through the table";
        }
        ASSERT_EQ(keysDrawn.size(), 2u) << "a key for each reading";
        EXPECT_NE(keysDrawn[0], zero);
        EXPECT_NE(keysDrawn[1], zero);
        EXPECT_NE(keysDrawn[0], keysDrawn[1]) << "drawn anew: no key that is known";
    }

    getrandomRefusal = EPERM;
    const std::string missing = base_ + "/no-urandom";
    sources.device = missing.c_str();
    keysDrawn.clear();
    platform::setRandomKeySeam(&sources);
    use(ownersGroup);
    const std::string dir = folder("unkeyed", 0775);
    const std::string reason = dir + " is writable by group " + std::to_string(::getegid())
                             + ", whose members are not known: no random key can be drawn for the table of their names "
                               "(getrandom: Operation not permitted; "
                             + missing + ": No such file or directory)";
    EXPECT_EQ(platform::distrustedFolder(dir), reason);
    EXPECT_EQ(platform::distrustedFolder(dir), reason) << "told again, not read again";
    EXPECT_TRUE(keysDrawn.empty());
    EXPECT_EQ(groupWalks, 0);
    EXPECT_EQ(userWalks, 0);
}

// What a key source answers, call after call, the pattern over again: at most that many bytes, or
// (-1) interrupted by a signal before it gave any. getrandom's bytes count up from 1.
std::vector<int> keyAnswers;
size_t keyCalls = 0;
unsigned char keyByte = 0;

// How many bytes of `size` the source gives at this call; -1 with errno EINTR where interrupted.
ssize_t answerOf(size_t size)
{
    const int answer = keyAnswers[keyCalls++ % keyAnswers.size()];
    if (answer < 0) {
        errno = EINTR;
        return -1;
    }
    return ssize_t(std::min(size, size_t(answer)));
}

// Either source may give the key a few bytes at a time (a read returns what is there) or be
// interrupted by a signal before it gives any (EINTR, where the process's handler was set without
// SA_RESTART): the key is whole all the same, each byte the one the source gave, and an
// interrupted call is made again, not taken for the source's failure. A device that ends before
// the key is whole gives no key: nothing is read.
TEST_F(TrustedLibraryTest, TheKeyIsWholeWhenItsSourceGivesItInPiecesOrIsInterrupted)
{
    const uid_t user = ::geteuid();
    const Accounts ownersGroup{::getegid(), true, true, {user}, {{"owner"}}, {{"owner", user}, {"other", kOther}}, {}};
    const auto drawn = [](const std::array<uint64_t, 2>& key) { keysDrawn.push_back(key); };
    const platform::RandomKeySources fromGetrandom{
        [](void* into, size_t size, unsigned int) -> ssize_t {
            const ssize_t length = answerOf(size);
            for (ssize_t i = 0; i < length; ++i)
                static_cast<unsigned char*>(into)[i] = ++keyByte;
            return length;
        },
        nullptr, nullptr, drawn};
    // The device: bytes counting up from 101, more than a key holds.
    const std::string device = base_ + "/random";
    std::string deviceBytes;
    for (int i = 0; i < 32; ++i)
        deviceBytes += char(101 + i);
    std::ofstream(device, std::ios::binary) << deviceBytes;
    const platform::RandomKeySources fromDevice{
        [](void*, size_t, unsigned int) -> ssize_t {
            errno = ENOSYS;
            return -1;
        },
        device.c_str(),
        [](int fd, void* into, size_t size) -> ssize_t {
            const ssize_t length = answerOf(size);
            return length < 0 ? length : ::read(fd, into, size_t(length));
        },
        drawn};
    const struct Case {
        const char* what;
        const platform::RandomKeySources* sources;
        std::vector<int> answers;
        unsigned char first; // the key's first byte
    } cases[] = {
        {"getrandom a byte at a time", &fromGetrandom, {1}, 1},
        {"getrandom interrupted before each byte", &fromGetrandom, {-1, 1}, 1},
        {"getrandom in uneven pieces, interrupted twice between", &fromGetrandom, {3, -1, -1, 5, 7}, 1},
        {"the device a byte at a time", &fromDevice, {1}, 101},
        {"the device interrupted before each byte", &fromDevice, {-1, 1}, 101},
        {"the device in uneven pieces, interrupted twice between", &fromDevice, {3, -1, -1, 5, 7}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keyAnswers = c.answers;
        keyCalls = 0;
        keyByte = 0;
        keysDrawn.clear();
        platform::setRandomKeySeam(c.sources);
        use(ownersGroup);
        EXPECT_EQ(platform::distrustedFolder(folder(std::to_string(&c - cases), 0775)), "")
            << "the owner's private group, its listed member found through the table";
        std::array<unsigned char, 16> expected{};
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<unsigned char>(c.first + i);
        ASSERT_EQ(keysDrawn.size(), 1u);
        std::array<unsigned char, 16> key{};
        std::memcpy(key.data(), keysDrawn[0].data(), key.size());
        EXPECT_EQ(key, expected) << "a key taken before it was whole, or from another source";
    }

    std::ofstream(device, std::ios::binary | std::ios::trunc) << deviceBytes.substr(0, 5);
    keyAnswers = {-1, 1};
    keysDrawn.clear();
    platform::setRandomKeySeam(&fromDevice);
    use(ownersGroup);
    const std::string dir = folder("short", 0775);
    EXPECT_EQ(platform::distrustedFolder(dir),
              dir + " is writable by group " + std::to_string(::getegid())
                  + ", whose members are not known: no random key can be drawn for the table of their names "
                    "(getrandom: Function not implemented; "
                  + device + ": ended after 5 bytes)");
    EXPECT_TRUE(keysDrawn.empty());
    EXPECT_EQ(groupWalks, 0);
}

// The system's look-ups: a group that is not found has no member.
TEST(TrustedLibraryAccounts, AGroupThatIsNotFoundIsNobodysAlone)
{
    gid_t unknown = 2147483000;
    while (::getgrgid(unknown) != nullptr)
        ++unknown;
    EXPECT_FALSE(platform::groupOfOwnerAlone(unknown, ::geteuid()));
}

// The system's look-ups read every entry with the group's number: a second one (groupadd -o) that
// lists another user lets that user write through the number, though asked by number the database
// answers with the first. Here with user and group databases of the test's own, in mounts of its
// own.
TEST(TrustedLibraryAccounts, EveryEntryWithTheGroupsNumberCounts)
{
    char pattern[] = "/tmp/tvtest_accounts_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string passwd = base + "/passwd";
    std::ofstream(passwd) << "tvowner:x:54321:54321::/nonexistent:/usr/sbin/nologin\n"
                          << "tvother:x:54322:54322::/nonexistent:/usr/sbin/nologin\n";
    struct Case {
        const char* what;
        const char* groups;
        bool alone;
    };
    const Case cases[] = {
        {"the owner's private group", "tvowner:x:54321:\ntvother:x:54322:\n", true},
        {"a second entry listing another user", "tvowner:x:54321:\ntvshared:x:54321:tvother\n", false},
        {"a second entry listing the owner", "tvowner:x:54321:\ntvsame:x:54321:tvowner\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string group = base + "/group";
        std::ofstream(group, std::ios::trunc) << c.groups;
        const std::optional<std::string> alone = inMountsOfItsOwn([&]() -> std::string {
            if (std::string failed = bindOver({{passwd, "/etc/passwd"}, {group, "/etc/group"}}); !failed.empty())
                return failed;
            platform::setAccountLookupSeam(nullptr); // what the process read before is forgotten
            return platform::groupOfOwnerAlone(54321, 54321) ? "alone" : "not alone";
        });
        if (!alone) {
            std::printf("skipped (only root has mounts of its own): %s\n", c.what);
            continue;
        }
        EXPECT_EQ(*alone, c.alone ? "alone" : "not alone");
    }
    std::filesystem::remove_all(base);
}

// A listed name that the walk through the users does not meet is asked by name only when a check
// asks about a group whose answer waits for it, and once in the process: here 1,000 groups that
// list the same name that is no user, as many that each list a name of their own, and groups whose
// answer the walk has given already.
TEST(TrustedLibraryAccounts, NamesAreAskedOnlyForTheGroupsChecksAskAboutAndOnce)
{
    const uid_t user = ::geteuid();
    constexpr gid_t kShared = 60000, kOwn = 61000, kGroups = 1000;
    constexpr gid_t kOwnersByName = 62000, kOthersByName = 62001, kOtherMet = 62002;
    Accounts made{kOtherGroup + 1, true, true, {}, {}, {{"owner", user}, {"other", kOther}}, {}, {}};
    for (gid_t i = 0; i < kGroups; ++i) {
        made.more.push_back({kShared + i, {"owner", "ghost"}});
        made.more.push_back({kOwn + i, {"ghost" + std::to_string(i)}});
    }
    made.byNameOnly = {{"owner-by-name", user}, {"other-by-name", kOther}};
    made.more.push_back({kOwnersByName, {"owner-by-name"}});
    made.more.push_back({kOthersByName, {"owner", "other-by-name"}});
    made.more.push_back({kOtherMet, {"other", "late"}});
    use(made);

    const struct Step {
        const char* what;
        gid_t first, count;
        uid_t owner;
        bool alone;
        std::vector<std::string> asked; // the names asked so far, in order
    } steps[] = {
        {"a group whose answer waits for a name", kShared, 1, user, false, {"ghost"}},
        {"every group that lists the same name", kShared, kGroups, user, false, {"ghost"}},
        {"a group that lists a name of its own", kOwn + 7, 1, user, false, {"ghost", "ghost7"}},
        {"the owner by a name only a look-up finds",
         kOwnersByName,
         1,
         user,
         true,
         {"ghost", "ghost7", "owner-by-name"}},
        {"the same again", kOwnersByName, 1, user, true, {"ghost", "ghost7", "owner-by-name"}},
        {"another user besides, by such a name",
         kOthersByName,
         1,
         user,
         false,
         {"ghost", "ghost7", "owner-by-name", "other-by-name"}},
        {"another user met in the walk: not the owner's whatever the name",
         kOtherMet,
         1,
         user,
         false,
         {"ghost", "ghost7", "owner-by-name", "other-by-name"}},
        {"whether it is that user's alone waits for the name",
         kOtherMet,
         1,
         kOther,
         false,
         {"ghost", "ghost7", "owner-by-name", "other-by-name", "late"}},
        {"the groups that list the same name again",
         kShared,
         kGroups,
         user,
         false,
         {"ghost", "ghost7", "owner-by-name", "other-by-name", "late"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (gid_t group = step.first; group < step.first + step.count; ++group)
            EXPECT_EQ(platform::groupOfOwnerAlone(group, step.owner), step.alone) << group;
        EXPECT_EQ(askedNames, step.asked);
    }
    EXPECT_EQ(groupWalks, 1);
    EXPECT_EQ(userWalks, 1);
    platform::setAccountLookupSeam(nullptr);
}

// The user and group databases are read once, whole, for all the checks that follow, whatever they
// find: here twenty files and folders that their group may write, each checked as a library, as a
// folder to search and loaded. A database that cannot be read, also one whose reading runs out of
// memory part way, is not read again either: every check names it and says why.
TEST_F(TrustedLibraryTest, TheDatabasesAreReadOnceForAllChecks)
{
    const uid_t user = ::geteuid();
    const std::string group = std::to_string(::getegid());
    struct Case {
        const char* what;
        Accounts accounts;
        const char* reason; // after the path; "" for none
        int groupWalks;
        int userWalks;
    };
    const Case cases[] = {
        {"the owner's private group",
         {::getegid(), true, true, {user}, {{"owner"}}, {{"owner", user}, {"other", kOther}}, {}},
         "",
         1,
         1},
        {"a group with another member",
         {::getegid(), true, true, {user, kOther}, {{}}, {{"other", kOther}}, {}},
         " is writable by group or others (mode 0775)",
         1,
         1},
        {"the groups cannot be read",
         {::getegid(), false, true, {user}, {{}}, {}, {}},
         " is writable by group GROUP, whose members are not known: the group database cannot be read "
         "(Input/output error)",
         1,
         0},
        {"the users cannot be read",
         {::getegid(), true, false, {user}, {{}}, {}, {}},
         " is writable by group GROUP, whose members are not known: the user database cannot be read "
         "(Input/output error)",
         1,
         1},
        {"memory runs out while the groups are read",
         {::getegid(), true, true, {user}, {{}}, {}, {}, {}, true},
         " is writable by group GROUP, whose members are not known: the group database cannot be read "
         "(Cannot allocate memory)",
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.accounts);
        for (int i = 0; i < 20; ++i) {
            const std::string dir = folder(std::to_string(&c - cases) + "_" + std::to_string(i), 0775);
            const std::string file = dir + "/libx.so";
            std::ofstream(file).put('x');
            ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
            std::string expected = c.reason;
            if (const auto at = expected.find("GROUP"); at != std::string::npos)
                expected.replace(at, 5, group);
            EXPECT_EQ(platform::distrustedFolder(dir), expected.empty() ? "" : dir + expected);
            EXPECT_EQ(platform::distrustedLibrary(file), expected.empty() ? "" : dir + expected);
            const platform::TrustedLibrary library = platform::TrustedLibrary::load(file, RTLD_NOW | RTLD_LOCAL);
            EXPECT_EQ(library.refused(), !expected.empty()) << library.error();
        }
        EXPECT_EQ(groupWalks, c.groupWalks);
        EXPECT_EQ(userWalks, c.userWalks);
        EXPECT_EQ(namesAsked, 0);
    }
    // Told to, the rule reads them again.
    use(cases[0].accounts);
    EXPECT_EQ(platform::distrustedFolder(folder("once", 0775)), "");
    platform::setAccountLookupSeam(&fakeLookups);
    EXPECT_EQ(platform::distrustedFolder(folder("again", 0775)), "");
    EXPECT_EQ(groupWalks, 2);
    EXPECT_EQ(userWalks, 2);
}

// The system's databases are opened once, however many checks (each of them the C library opens
// for a walk through them): counted by the kernel's notes of the files' opens. One group entry
// longer than any buffer the walk grows to leaves the group database unread, and every check
// names it; a long one, of 1.1 MB, is read. Here with databases of the test's own in mounts of its
// own, the files of root in a group whose one member is root.
TEST(TrustedLibraryAccounts, TheSystemsDatabasesAreOpenedOnceForAllChecks)
{
    if (::geteuid() != 0) {
        std::printf("skipped (only root has mounts of its own and gives files to a group)\n");
        return;
    }
    char pattern[] = "/tmp/tvtest_opens_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string passwd = base + "/passwd", nsswitch = base + "/nsswitch.conf";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                          << "tvother:x:54322:54322::/nonexistent:/usr/sbin/nologin\n";
    std::ofstream(nsswitch) << "passwd: files\ngroup: files\n";
    // An entry of many members: the walk needs a buffer of more than 1 MiB for it. Two users first,
    // so that it is nobody's alone before the names that are no user would be asked.
    std::string many = "tvmany:x:54330:root,tvother";
    for (int i = 0; i < 120000; ++i)
        many += ",tvm" + std::to_string(100000 + i);
    ASSERT_GT(many.size(), size_t(1100000));
    const std::string tooLong = "tvlong:x:54331:tv" + std::string(size_t(16) << 20, 'm');
    struct Case {
        const char* what;
        std::string groups;
        const char* reason; // after the folder's path; "" for none
        int passwdOpens;
    };
    const std::string rootsAlone = "root:x:0:\ntvroot:x:54321:root\ntvother:x:54322:\n";
    const Case cases[] = {
        {"a group whose one member is root", rootsAlone, "", 1},
        {"a group with another listed member", "root:x:0:\ntvroot:x:54321:root,tvother\n",
         " is writable by group or others (mode 0775)", 1},
        {"an entry of 1.1 MB besides", rootsAlone + many + "\n", "", 1},
        {"an entry longer than 16 MiB besides", rootsAlone + tooLong + "\n",
         " is writable by group 54321, whose members are not known: the group database cannot be read (an entry "
         "is longer than 16 MiB)",
         0},
    };
    constexpr int kChecks = 12;
    std::vector<std::string> folders;
    for (int i = 0; i < kChecks; ++i) {
        folders.push_back(base + "/lib" + std::to_string(i));
        ASSERT_EQ(::mkdir(folders.back().c_str(), 0775), 0);
        ASSERT_EQ(::chmod(folders.back().c_str(), 0775), 0);
        ASSERT_EQ(::chown(folders.back().c_str(), 0, 54321), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string group = base + "/group";
        std::ofstream(group, std::ios::trunc) << c.groups;
        const std::optional<std::string> said = inMountsOfItsOwn([&]() -> std::string {
            if (std::string failed = bindOver(
                    {{passwd, "/etc/passwd"}, {group, "/etc/group"}, {nsswitch, "/etc/nsswitch.conf"}});
                !failed.empty())
                return failed;
            const int notes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            const int groupWatch = ::inotify_add_watch(notes, "/etc/group", IN_OPEN);
            const int passwdWatch = ::inotify_add_watch(notes, "/etc/passwd", IN_OPEN);
            if (notes < 0 || groupWatch < 0 || passwdWatch < 0)
                return std::string("inotify: ") + std::strerror(errno);
            platform::setAccountLookupSeam(nullptr); // what the process read before is forgotten
            std::string answer;
            for (const std::string& dir : folders) {
                std::string reason = platform::distrustedFolder(dir);
                if (reason.compare(0, dir.size(), dir) == 0)
                    reason.replace(0, dir.size(), "DIR");
                answer += reason + "\n";
            }
            int groupOpens = 0, passwdOpens = 0;
            alignas(struct inotify_event) char events[4096];
            for (ssize_t length; (length = ::read(notes, events, sizeof events)) > 0;) {
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                    groupOpens += event->wd == groupWatch;
                    passwdOpens += event->wd == passwdWatch;
                    at += ssize_t(sizeof(struct inotify_event) + event->len);
                }
            }
            ::close(notes);
            return answer + "group opened " + std::to_string(groupOpens) + ", passwd opened "
                   + std::to_string(passwdOpens);
        });
        if (!said) {
            std::printf("skipped (no mounts of its own): %s\n", c.what);
            continue;
        }
        std::string expected;
        for (int i = 0; i < kChecks; ++i)
            expected += (*c.reason != '\0' ? "DIR" + std::string(c.reason) : std::string()) + "\n";
        expected += "group opened 1, passwd opened " + std::to_string(c.passwdOpens);
        EXPECT_EQ(*said, expected);
    }
    std::filesystem::remove_all(base);
}

// A database whose file the C library cannot read is named, with its file and why, whatever the
// C library makes of it (it passes over a file it cannot open as over a source that is not there,
// and the walk finds no entry). Here with databases of the test's own in mounts of its own, a
// folder of root's whose group may write checked by another user.
TEST(TrustedLibraryAccounts, ADatabaseWhoseFileCannotBeReadIsNamed)
{
    if (::geteuid() != 0) {
        std::printf("skipped (only root has mounts of its own and checks as another user)\n");
        return;
    }
    constexpr uid_t kChecker = 54321;
    char pattern[] = "/tmp/tvtest_unreadable_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const std::string dir = base + "/lib";
    ASSERT_EQ(::mkdir(dir.c_str(), 0775), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
    ASSERT_EQ(::chown(dir.c_str(), 0, kChecker), 0);
    const std::string passwd = base + "/passwd", group = base + "/group", nsswitch = base + "/nsswitch.conf";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                          << "tvchecker:x:54321:54321::/nonexistent:/usr/sbin/nologin\n";
    std::ofstream(group) << "root:x:0:\ntvchecker:x:54321:root\n";
    std::ofstream(nsswitch) << "passwd: files\ngroup: files\n";
    enum class Database { GroupUnreadable, GroupAbsent, UsersUnreadable };
    const struct Case {
        const char* what;
        Database database;
        const char* reason; // after "... whose members are not known: "
    } cases[] = {
        {"the group file unreadable", Database::GroupUnreadable,
         "the group database cannot be read (/etc/group: Permission denied)"},
        {"the group file absent", Database::GroupAbsent,
         "the group database cannot be read (/etc/group: No such file or directory)"},
        {"the user file unreadable", Database::UsersUnreadable,
         "the user database cannot be read (/etc/passwd: Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(group.c_str(), c.database == Database::GroupUnreadable ? 0600 : 0644), 0);
        ASSERT_EQ(::chmod(passwd.c_str(), c.database == Database::UsersUnreadable ? 0600 : 0644), 0);
        const std::optional<std::string> said = inMountsOfItsOwn([&]() -> std::string {
            if (c.database == Database::GroupAbsent) {
                if (::mount("tvtest", "/etc", "tmpfs", 0, nullptr) != 0)
                    return std::string("mount: ") + std::strerror(errno);
                std::filesystem::copy_file(passwd, "/etc/passwd");
                std::filesystem::copy_file(nsswitch, "/etc/nsswitch.conf");
            } else if (std::string failed =
                           bindOver({{passwd, "/etc/passwd"}, {group, "/etc/group"}, {nsswitch, "/etc/nsswitch.conf"}});
                       !failed.empty()) {
                return failed;
            }
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kChecker, kChecker, kChecker) != 0
                || ::setresuid(kChecker, kChecker, kChecker) != 0)
                return std::string("setresuid: ") + std::strerror(errno);
            platform::setAccountLookupSeam(nullptr); // what the process read before is forgotten
            return platform::distrustedFolder(dir);
        });
        if (!said) {
            std::printf("skipped (no mounts of its own): %s\n", c.what);
            continue;
        }
        EXPECT_EQ(*said, dir + " is writable by group 54321, whose members are not known: " + c.reason);
    }
    std::filesystem::remove_all(base);
}

// The loader is handed the real path: a library finds what lies beside it through $ORIGIN, and the
// name dladdr reports is one that stays valid (through "/proc/self/fd/N" neither would hold).
TEST_F(TrustedLibraryTest, LoadsTheRealFileSoThatItsOriginIsItsFolder)
{
    const std::string dir = folder("lib", 0755);
    const std::string main = install(TV_TRUST_FIXTURE_MAIN, dir);
    install(TV_TRUST_FIXTURE_DEPENDENCY, dir);
    const std::string links = folder("links", 0755);
    const std::string link = links + "/main.so";
    const std::string target = "../lib/../lib/" + std::filesystem::path(main).filename().string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    platform::TrustedLibrary library = platform::TrustedLibrary::load(link, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library.path(), main);
    EXPECT_EQ(which(library.handle()), "main, beside dependency");
    Dl_info info{};
    ASSERT_NE(::dladdr(::dlsym(library.handle(), "trustFixtureName"), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), main);
    // Another loader given the same name finds it loaded.
    void* again = ::dlopen(library.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(again, library.handle());
    if (again != nullptr)
        ::dlclose(again);
}

// What the check passed is what is loaded: a link in a folder others can write, changed after the
// check and before the load, leads the loader nowhere else.
TEST_F(TrustedLibraryTest, ALinkChangedAfterTheCheckDoesNotChangeWhatIsLoaded)
{
    const std::string dir = folder("lib", 0755);
    const std::string checked = install(TV_TRUST_FIXTURE_OTHER, dir, "libchecked.so");
    const std::string planted = install(TV_TRUST_FIXTURE_PLANTED, folder("elsewhere", 0755));
    const std::string open = folder("open", 0777);
    static std::string link, plantedPath;
    link = open + "/lib.so";
    plantedPath = planted;
    ASSERT_EQ(::symlink(checked.c_str(), link.c_str()), 0);
    platform::setTrustedLoadSeam([](const std::string&) {
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(plantedPath.c_str(), link.c_str()), 0);
    });
    platform::TrustedLibrary library = platform::TrustedLibrary::load(link, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(which(library.handle()), "other");
    EXPECT_EQ(library.path(), checked);
    EXPECT_EQ(::dlopen(planted.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the planted library was loaded";
}

TEST_F(TrustedLibraryTest, WhatIsNoLibraryFileIsNotLoaded)
{
    const std::string dir = folder("lib", 0755);
    const std::string sub = folder("lib/sub", 0755);
    ASSERT_EQ(::mkfifo((dir + "/fifo.so").c_str(), 0600), 0);
    struct Case {
        std::string asked;
        std::string error;
    };
    const Case cases[] = {
        {sub, sub + ": not loaded, " + sub + " is not a regular file"},
        {dir + "/fifo.so", dir + "/fifo.so: not loaded, " + dir + "/fifo.so is not a regular file"},
        {"lib/libx.so", "lib/libx.so: not loaded, lib/libx.so is not a full path"},
        {dir + "/missing.so", dir + "/missing.so: cannot open shared object file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const platform::TrustedLibrary library = platform::TrustedLibrary::load(c.asked, RTLD_NOW);
        EXPECT_FALSE(library);
        EXPECT_EQ(library.error(), c.error);
    }
    // A loop of links ends.
    ASSERT_EQ(::symlink("b.so", (dir + "/a.so").c_str()), 0);
    ASSERT_EQ(::symlink("a.so", (dir + "/b.so").c_str()), 0);
    const platform::TrustedLibrary loop = platform::TrustedLibrary::load(dir + "/a.so", RTLD_NOW);
    EXPECT_FALSE(loop);
    EXPECT_NE(loop.error().find("Too many levels of symbolic links"), std::string::npos) << loop.error();
}

} // namespace
