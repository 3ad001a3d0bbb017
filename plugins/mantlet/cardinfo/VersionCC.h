#pragma once

#include "cardapi/api/tvBase.h"

#include <cstdint>

// The card API's record of one communication controller, held by value. Its link to the next
// record of the card API's list is always null: the list it came from is released long before a
// VersionCC is.
class VersionCC {
public:
    VersionCC();
    // The fifteen words of the record in their order: bus type, index, kind (2 FlexRay, 3 CAN),
    // the controller version and the protocol version (major, minor, update, build each), the link
    // (stored as null whatever is passed), the flag word and the two words after it.
    VersionCC(uint32_t busType, uint32_t index, uint32_t kind, uint32_t ccMajor, uint32_t ccMinor, uint32_t ccUpdate,
              uint32_t ccBuild, uint32_t protocolMajor, uint32_t protocolMinor, uint32_t protocolUpdate,
              uint32_t protocolBuild, uint32_t link, uint32_t flags, uint32_t word13, uint32_t word14);
    // A copy of a record of the card API's controller list.
    explicit VersionCC(const tvCcInfo& record);
    VersionCC(const VersionCC&) = default;
    VersionCC& operator=(const VersionCC&) = default;
    virtual ~VersionCC();

    tvCcInfo getInfo() const { return info_; }
    const tvCcInfo& data() const { return info_; }

private:
    tvCcInfo info_;
};
