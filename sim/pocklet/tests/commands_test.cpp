/*
 * Runs commands straight through executeCommand, with no socket or frame codec in between. Each
 * test owns a PockletState, passes it in-memory requests and checks the result's payload, status
 * or stream, or the state left behind. Commands within a test share that state, so a setter has to
 * run before the getter that is to show its effect.
 */
#include "sim/pocklet/Commands.h"

#include <gtest/gtest.h>

namespace sim::pocklet {
namespace {

using Bytes = std::vector<uint8_t>;

Frame request(uint8_t group, uint8_t code, Bytes payload = {})
{
    Frame f;
    f.group = group;
    f.code = code;
    f.payload = std::move(payload);
    return f;
}

TEST(Commands, EveryCommandOfTheTableIsAnswered)
{
    // One state serves the whole table, so a set command run with zeros changes what the commands
    // after it see; they must still answer Ok.
    PockletState state;
    for (const CommandInfo& info : commandTable()) {
        SCOPED_TRACE(info.name);
        // A request with a payload long enough for any set command.
        const CommandResult r = executeCommand(state, request(info.group, info.code, Bytes(94, 0)));
        EXPECT_EQ(r.statusReply, info.statusReply);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_GE(r.payload.size(), info.minReply);
    }
    // Pins the table's size: adding or removing a command means changing this number too.
    EXPECT_EQ(commandTable().size(), 35u);
}

TEST(Commands, RepliesCarryTheStateInWireOrder)
{
    PockletState s;
    s.serial = 0x11223344'55667788ull;
    s.moduleConfig[0] = 0xA1;
    s.moduleConfig[3] = 0xA4;
    s.configFlag = true;
    s.timeStamp = 0x01020304'05060708ull;
    s.fpga = {{0x01020304, {9, 8, 7, 6}, 0x0A0B0C0D, {'a', 'b', 'c', 'd'}}};

    // 64-bit values: two big-endian halves, the low half first.
    EXPECT_EQ(executeCommand(s, request(1, 6)).payload, (Bytes{0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(executeCommand(s, request(0x83, 5)).payload, (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));

    // The low half of the serial leads here as well, so byte 0 is 0x55. The four module
    // configuration bytes sit at 28 to 31, and the flag is the top bit of the last byte.
    const Bytes hw = executeCommand(s, request(3, 1)).payload;
    ASSERT_EQ(hw.size(), 62u);
    EXPECT_EQ(hw[0], 0x55);
    EXPECT_EQ(hw[28], 0xA1);
    EXPECT_EQ(hw[31], 0xA4);
    EXPECT_EQ(hw[60], s.configValue);
    EXPECT_EQ(hw[61], 0x80);

    EXPECT_EQ(executeCommand(s, request(3, 6)).payload,
              (Bytes{1, 0, 0, 0, 1, 2, 3, 4, 9, 8, 7, 6, 0x0A, 0x0B, 0x0C, 0x0D, 'a', 'b', 'c', 'd'}));
    const Bytes status = executeCommand(s, request(5, 7)).payload;
    EXPECT_EQ(status.size(), 2 + s.statusValues.size());
    EXPECT_EQ(status[1], s.statusValues.size());
    const Bytes rbs = executeCommand(s, request(0x83, 1)).payload;
    // Four bytes come first, then six for each entry.
    EXPECT_EQ(rbs.size(), 4 + 6 * s.rbsEntries.size());
    const Bytes connected = executeCommand(s, request(0, 2)).payload;
    EXPECT_EQ(connected, (Bytes{1, 4, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 1}));
}

TEST(Commands, SetCommandsChangeWhatTheGettersSay)
{
    PockletState s;
    // The low half comes first here too: 0, 0, 0, 9 fills the lower 32 bits and 0, 0, 0, 1 the
    // upper ones.
    executeCommand(s, request(1, 9, {0, 0, 0, 9, 0, 0, 0, 1}));
    EXPECT_EQ(s.serial, 0x00000001'00000009ull);
    executeCommand(s, request(1, 10, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(executeCommand(s, request(1, 7)).payload, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    executeCommand(s, request(0, 5, {7, 0}));
    EXPECT_TRUE(s.locked);
    executeCommand(s, request(0x83, 9));
    EXPECT_EQ(executeCommand(s, request(0x83, 7)).payload, Bytes{2});
}

TEST(Commands, StreamStartDecodesTheHostFromReversedOctets)
{
    PockletState s;
    // 192.168.1.10 arrives as 10, 1, 168, 192.
    const auto r = executeCommand(s, request(0x81, 1, {0x01, 0x02, 10, 1, 168, 192}));
    ASSERT_TRUE(r.stream);
    EXPECT_TRUE(r.stream->start);
    EXPECT_EQ(r.stream->stream, 0x0102);
    // The address is held with its first octet on top: 0xC0 is 192, 0xA8 is 168, 0x01 is 1 and
    // 0x0A is 10.
    EXPECT_EQ(r.stream->hostAddress, 0xC0A8010Au);
}

TEST(Commands, RefusalsAreStatusReplies)
{
    PockletState s;
    const auto unknown = executeCommand(s, request(0x7E, 3));
    EXPECT_TRUE(unknown.statusReply);
    EXPECT_EQ(unknown.status, Status::UnknownCommand);
    const auto shortSet = executeCommand(s, request(1, 9, {1, 2, 3}));
    EXPECT_TRUE(shortSet.statusReply);
    EXPECT_EQ(shortSet.status, Status::BadLength);
    // A refused setter must leave the state alone, so the serial still equals that of a fresh
    // state.
    EXPECT_EQ(s.serial, PockletState{}.serial);
}

} // namespace
} // namespace sim::pocklet
