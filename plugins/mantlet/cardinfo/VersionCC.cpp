/*
 * Builds an owned copy of one controller record, either from its separate words or from a record
 * in the card API's list, and in both cases leaves no link to a following record.
 */
#include "plugins/mantlet/cardinfo/VersionCC.h"

#include <cstring>

VersionCC::VersionCC() : info_{} {}

VersionCC::VersionCC(uint32_t busType, uint32_t index, uint32_t kind, uint32_t ccMajor, uint32_t ccMinor,
                     uint32_t ccUpdate, uint32_t ccBuild, uint32_t protocolMajor, uint32_t protocolMinor,
                     uint32_t protocolUpdate, uint32_t protocolBuild, uint32_t /*link*/, uint32_t flags,
                     uint32_t word13, uint32_t word14)
    : info_{}
{
    // The zeroed info_ already has a null link, and whatever is not assigned below stays 0.
    info_.BusType = busType;
    info_.Index = index;
    info_.Kind = kind;
    info_.CcVersion[0] = ccMajor;
    info_.CcVersion[1] = ccMinor;
    info_.CcVersion[2] = ccUpdate;
    info_.CcVersion[3] = ccBuild;
    info_.ProtocolVersion[0] = protocolMajor;
    info_.ProtocolVersion[1] = protocolMinor;
    info_.ProtocolVersion[2] = protocolUpdate;
    info_.ProtocolVersion[3] = protocolBuild;
    info_.Flags = flags;
    // The two words after the flag word lead the record's reserved tail.
    const uint32_t tail[2] = {word13, word14};
    std::memcpy(info_.Reserved60, tail, sizeof(tail));
}

VersionCC::VersionCC(const tvCcInfo& record) : info_(record)
{
    // The plain copy also took over the list's pointer.
    info_.Next = nullptr;
}

VersionCC::~VersionCC() = default;
