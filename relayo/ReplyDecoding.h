#pragma once

#include "relayo/RelayoCom.h"
#include "relayo/RelayoExport.h"

#include <cstdint>
#include <span>

// The reply payloads of the device's commands, copied into the caller's records. Each returns
// false, writing nothing, when the payload is shorter than the command reads (a count byte counts
// its entries in); a null output is not written. Nothing is read past the payload, and no count
// can exceed a record's room of 255 entries.
namespace relayo::reply {

RELAYO_EXPORT bool Version(std::span<const uint8_t> payload, uint8_t* version);
RELAYO_EXPORT bool ConnectedHw(std::span<const uint8_t> payload, uint8_t* kind, int* count, uint8_t* id, bool* flag);
// Serial number and time stamp: two big-endian halves, the low half first.
RELAYO_EXPORT bool Value64(std::span<const uint8_t> payload, uint64_t* value);
RELAYO_EXPORT bool Mac(std::span<const uint8_t> payload, COM_MacAddress* mac);
RELAYO_EXPORT bool NicConfig(std::span<const uint8_t> payload, COM_NicConfig* config);
RELAYO_EXPORT bool HwConfig(std::span<const uint8_t> payload, COM_HwConfig* config);
RELAYO_EXPORT bool SwConfig(std::span<const uint8_t> payload, COM_SwConfig* config);
RELAYO_EXPORT bool FpgaConfig(std::span<const uint8_t> payload, COM_FpgaConfig* config);
RELAYO_EXPORT bool DeviceStatus(std::span<const uint8_t> payload, COM_DeviceStatus* status);
RELAYO_EXPORT bool RbsStatus(std::span<const uint8_t> payload, COM_RbsStatus* status);
RELAYO_EXPORT bool VersionString(std::span<const uint8_t> payload, char* text);
RELAYO_EXPORT bool ManipulationActive(std::span<const uint8_t> payload, uint8_t* active);

} // namespace relayo::reply

namespace relayo::request {

inline constexpr int RbsManipulationSize = 94;
// The manipulation record in its wire form: every field big-endian, alignment gaps left out.
RELAYO_EXPORT void PackRbsManipulation(const COM_RbsManipulationData& data, uint8_t* out);

} // namespace relayo::request
