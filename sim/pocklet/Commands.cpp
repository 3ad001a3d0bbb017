/*
 * Executes the device's command set on a PockletState. executeCommand() looks the request up in
 * the command table, checks its length against minRequest() and then runs one switch that fills
 * the reply payload or changes the state. Table, length check and switch use the same group and
 * code pairs, so a new command has to be entered in step in each place that concerns it. Stream
 * commands leave the state alone and come back as a request in the result.
 */
#include "sim/pocklet/Commands.h"

#include <algorithm>
#include <array>

namespace sim::pocklet {
namespace {

// The number after the name matches the fixed part of the reply: GetConnectedHw builds 4 + 4 + 4 =
// 12 bytes, while GetFPGAConfig has 4 and grows with its entries. The last value marks commands
// answered by a status, and those have length 0.
constexpr std::array<CommandInfo, 35> Commands{{
    {0x00, 1, "GetVersion", 4, false},
    {0x00, 2, "GetConnectedHw", 12, false},
    {0x00, 5, "LockHw", 0, true},
    {0x00, 6, "UnlockHw", 0, true},
    {0x01, 6, "GetSerial", 8, false},
    {0x01, 7, "GetMac", 6, false},
    {0x01, 9, "SetSerial", 0, true},
    {0x01, 10, "SetMac", 0, true},
    {0x01, 12, "GetNicConfig", 12, false},
    {0x01, 13, "SetNicConfig", 0, true},
    {0x02, 16, "SendTransferControl", 0, true},
    {0x03, 1, "GetHwConfig", 62, false},
    {0x03, 5, "GetSwConfig", 16, false},
    {0x03, 6, "GetFPGAConfig", 4, false},
    {0x05, 2, "AppStart", 0, true},
    {0x05, 3, "AppStop", 0, true},
    {0x05, 7, "GetStatus", 2, false},
    {0x81, 1, "StreamStart", 0, true},
    {0x81, 2, "StreamStop", 0, true},
    {0x82, 1, "ChangeSignal", 0, true},
    {0x82, 2, "ChangePDU", 0, true},
    {0x82, 3, "ChangeMsg", 0, true},
    {0x82, 4, "ChangeControl", 0, true},
    {0x83, 1, "GetRBSStatus", 4, false},
    {0x83, 2, "RbsManipulation", 0, true},
    {0x83, 3, "RBSEcuControl", 0, true},
    {0x83, 4, "RBSEcuFullControl", 0, true},
    {0x83, 5, "TimeStamp", 8, false},
    {0x83, 6, "VersionString", 16, false},
    {0x83, 7, "GetRbsManipulationActive", 1, false},
    {0x83, 8, "StartRbsManipulation", 0, true},
    {0x83, 9, "StartRbsManipulationCyclic", 0, true},
    {0x83, 10, "StopRbsManipulation", 0, true},
    {0x83, 11, "SaveRbsManipulation", 0, true},
    {0x83, 12, "DeleteRbsManipulation", 0, true},
}};

// The smallest request payload a set command needs.
size_t minRequest(uint8_t group, uint8_t command)
{
    // Group and command are joined into one key, so group 0x83 with command 2 is 0x8302.
    // executeCommand() switches on the same key.
    switch (group << 8 | command) {
    case 0x0005:
    case 0x0006:
        return 1;
    case 0x0109:
        return 8;
    case 0x010A:
        return 6;
    case 0x010D:
        return 12;
    case 0x0210:
        return 2;
    case 0x8101:
        return 6;
    case 0x8102:
        return 2;
    case 0x8201:
    case 0x8202:
    case 0x8203:
    case 0x8204:
        return 8;
    case 0x8302:
        return 94;
    case 0x8303:
        return 4;
    case 0x8304:
        return 2;
    // Commands not listed accept an empty payload.
    default:
        return 0;
    }
}

// For example 0x1122334455667788 goes out as 55 66 77 88 11 22 33 44.
void putU64Halves(std::vector<uint8_t>& out, uint64_t value)
{
    // 64-bit values travel as two big-endian halves, the low half first.
    putU32(out, uint32_t(value));
    putU32(out, uint32_t(value >> 32));
}

uint64_t getU64Halves(std::span<const uint8_t> b, size_t at)
{
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. Eight bytes must be present from the given position.
    return uint64_t(getU32(b, at)) | uint64_t(getU32(b, at + 4)) << 32;
}

} // namespace

std::span<const CommandInfo> commandTable()
{
    return Commands;
}

const CommandInfo* findCommand(uint8_t group, uint8_t command)
{
    for (const CommandInfo& info : Commands)
        if (info.group == group && info.code == command)
            return &info;
    // Null means the pair is unknown; otherwise the pointer leads into the static table and stays
    // valid.
    return nullptr;
}

// Both rejections return before the switch, so a refused request leaves the state as it was.
CommandResult executeCommand(PockletState& s, const Frame& request)
{
    CommandResult r;
    const CommandInfo* info = findCommand(request.group, request.command());
    if (!info) {
        r.statusReply = true;
        r.status = Status::UnknownCommand;
        return r;
    }
    const std::span<const uint8_t> in = request.payload;
    // The cases below index the payload without further checks and rely on this minimum. Longer
    // requests pass, and the surplus is ignored.
    if (in.size() < minRequest(info->group, info->code)) {
        r.statusReply = true;
        r.status = Status::BadLength;
        return r;
    }
    r.statusReply = info->statusReply;
    auto& out = r.payload;
    switch (info->group << 8 | info->code) {
    case 0x0001:
        out.assign(s.version.begin(), s.version.end());
        break;
    case 0x0002:
        // The assignment replaces the payload and putU32 appends to it, so the four single bytes
        // have to come first.
        out = {s.connectedKind, s.connectedCount, 0, 0};
        putU32(out, s.connectedId);
        putU32(out, s.connectedFlag);
        break;
    case 0x0005:
        s.locked = true;
        s.lockValue = in[0];
        break;
    case 0x0006:
        s.locked = false;
        s.lockValue = in[0];
        break;
    case 0x0106:
        putU64Halves(out, s.serial);
        break;
    case 0x0107:
        out.assign(s.mac.begin(), s.mac.end());
        break;
    case 0x0109:
        s.serial = getU64Halves(in, 0);
        break;
    case 0x010A:
        std::copy_n(in.begin(), 6, s.mac.begin());
        break;
    case 0x010C:
        out.assign(s.nicConfig.begin(), s.nicConfig.end());
        break;
    case 0x010D:
        std::copy_n(in.begin(), 12, s.nicConfig.begin());
        break;
    case 0x0210:
        s.transferControl = getU16(in, 0);
        break;
    case 0x0301:
        putU64Halves(out, s.serial);
        out.insert(out.end(), s.hardwareVersion.begin(), s.hardwareVersion.end());
        out.insert(out.end(), s.baseConfig.begin(), s.baseConfig.end());
        out.insert(out.end(), s.moduleConfig.begin(), s.moduleConfig.end());
        out.push_back(s.configValue);
        // The flag travels as the top bit of the last byte.
        out.push_back(s.configFlag ? 0x80 : 0x00);
        break;
    case 0x0305:
        // Bit 7 of the flags is masked off before sending; seven zero bytes pad the first part to
        // 8 bytes.
        out = {uint8_t(s.softwareFlags & 0x7F), 0, 0, 0, 0, 0, 0, 0};
        putU32(out, s.softwareValue1);
        putU32(out, s.softwareValue2);
        break;
    case 0x0306:
        // The count goes into one byte ahead of the entries, so the reader knows how many follow.
        out = {uint8_t(s.fpga.size()), 0, 0, 0};
        for (const auto& e : s.fpga) {
            putU32(out, e.id);
            out.insert(out.end(), e.version.begin(), e.version.end());
            putU32(out, e.size);
            out.insert(out.end(), e.extra.begin(), e.extra.end());
        }
        break;
    case 0x0502:
        s.appRunning = true;
        break;
    case 0x0503:
        s.appRunning = false;
        break;
    case 0x0507:
        out = {s.statusState, uint8_t(s.statusValues.size())};
        out.insert(out.end(), s.statusValues.begin(), s.statusValues.end());
        break;
    // Bytes 0 and 1 hold a 16-bit value and bytes 2 to 5 the address: 04 03 02 01 becomes
    // 0x01020304.
    case 0x8101:
        // The host writes its IPv4 address most significant byte first from the value the socket
        // API stores, so the octets arrive in reverse order.
        r.stream = StreamRequest{true, getU16(in, 0),
                                 uint32_t(in[5]) << 24 | uint32_t(in[4]) << 16 | uint32_t(in[3]) << 8 | in[2]};
        break;
    case 0x8102:
        // A stop needs just the 16-bit value, so the address is left at 0.
        r.stream = StreamRequest{false, getU16(in, 0), 0};
        break;
    case 0x8301:
        out = {s.rbsState, uint8_t(s.rbsEntries.size()), 0, 0};
        for (const auto& e : s.rbsEntries)
            out.insert(out.end(), e.begin(), e.end());
        break;
    case 0x8305:
        putU64Halves(out, s.timeStamp);
        break;
    case 0x8306:
        out.assign(s.versionString.begin(), s.versionString.end());
        break;
    case 0x8307:
        out = {s.manipulationActive};
        break;
    case 0x8308:
        // The field tells the modes apart: 1 after the plain start, 2 after the cyclic start and 0
        // after a stop. GetRbsManipulationActive returns it unchanged.
        s.manipulationActive = 1;
        break;
    case 0x8309:
        s.manipulationActive = 2;
        break;
    case 0x830A:
        s.manipulationActive = 0;
        break;
    default:
        break; // recorded only: rest-bus and signal changes, save and delete
    }
    return r;
}

} // namespace sim::pocklet
