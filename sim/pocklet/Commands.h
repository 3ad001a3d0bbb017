#pragma once

#include "sim/pocklet/FrameCodec.h"
#include "sim/pocklet/PockletState.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim::pocklet {

// Status words of the device's own refusals.
namespace Status {
inline constexpr uint16_t Ok = 0;
inline constexpr uint16_t UnknownCommand = 0x00F0;
inline constexpr uint16_t BadLength = 0x00F1;
} // namespace Status

struct CommandInfo {
    uint8_t group;
    uint8_t code;
    std::string_view name;
    // Smallest reply payload the host reads; 0 for commands answered by a status reply.
    size_t minReply;
    bool statusReply;
};

// The command table the device answers (group 0x81, code 3 is its own stream frame, not a
// command).
std::span<const CommandInfo> commandTable();
const CommandInfo* findCommand(uint8_t group, uint8_t command);

// What a command asks of the device beyond its reply.
struct StreamRequest {
    bool start = false;
    uint16_t stream = 0;
    uint32_t hostAddress = 0; // host byte order (127.0.0.1 = 0x7F000001)
};

struct CommandResult {
    bool statusReply = false;
    uint16_t status = Status::Ok;
    std::vector<uint8_t> payload;
    std::optional<StreamRequest> stream;
};

// Answers one request from the state, applying what a set command changes.
CommandResult executeCommand(PockletState& state, const Frame& request);

} // namespace sim::pocklet
