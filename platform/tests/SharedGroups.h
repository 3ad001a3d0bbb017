#pragma once

// For the tests of what loads code under the trust rule (platform/TrustedLibrary.h) and must see a
// file or folder that its group may write refused: whether the group of a test's files is the
// user's alone depends on the machine (root's group, or a user's private group, is), so the test
// holds the look-ups of users and groups to a machine where no group is anybody's alone.

#include "platform/TrustedLibrary.h"

namespace platform::tests {

// Databases in which no group is anybody's alone: no group entry at all, so every group is one
// that is not found.
inline const AccountLookups& sharedGroupLookups()
{
    static const AccountLookups lookups{
        [](const EachUser&) { return std::string(); },
        [](const EachGroup&) { return std::string(); },
        [](const std::string&, std::string&) -> std::optional<uid_t> { return std::nullopt; },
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
