#pragma once

// For the tests of what loads code under the trust rule (platform/TrustedLibrary.h) and must see a
// file or folder that its group may write refused: whether the group of a test's files is the
// user's alone depends on the machine (root's group, or a user's private group, is), so the test
// holds the look-ups of users and groups to a machine where every group has another member.

#include "platform/TrustedLibrary.h"

namespace platform::tests {

inline const AccountLookups& sharedGroupLookups()
{
    static const AccountLookups lookups{
        [](gid_t) -> std::optional<std::vector<uid_t>> { return std::vector<uid_t>{}; },
        [](gid_t) -> std::optional<std::vector<GroupEntry>> {
            return std::vector<GroupEntry>{{"shared", {"somebody-else"}}};
        },
        [](const std::string&) -> std::optional<uid_t> { return std::nullopt; },
    };
    return lookups;
}

// Holds the look-ups to sharedGroupLookups() while it lives.
class SharedGroups {
public:
    SharedGroups() { setAccountLookupSeam(&sharedGroupLookups()); }
    ~SharedGroups() { setAccountLookupSeam(nullptr); }
    SharedGroups(const SharedGroups&) = delete;
    SharedGroups& operator=(const SharedGroups&) = delete;
};

} // namespace platform::tests
