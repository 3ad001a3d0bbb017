/*
 * Exercises the whole command interface against a simulated device: what goes out, what comes back
 * and what a failed exchange leaves behind. A test sets device state or a reply fault, makes a
 * call, then looks at the result code, the outputs and the last request the device took in.
 * Library codes and device status words share one return value, with 0 for success. Waits pass on
 * a virtual clock, so timeouts can be measured closely. The last part sends images over TFTP with
 * a device of its own, as it needs particular ports.
 */
#include "relayo/ComStreamReaderThread.h"
#include "relayo/RelayoInterface.h"
#include "relayo/TcpStream.h"
#include "relayo/TftpPorts.h"
#include "relayo/tests/support/DeviceConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace std::chrono_literals;
using sim::pocklet::ReplyFault;
using sim::pocklet::Repeat;
using sim::pocklet::StatusForm;
using Bytes = std::vector<uint8_t>;

namespace {

// The base fixture supplies the connected interface, the device, the clocks and the helpers last()
// and elapsedSince() to each test.
class RelayoInterfaceTest : public relayo::test::DeviceConnection {};

TEST_F(RelayoInterfaceTest, SequenceStartsAtOneAndWraps)
{
    EXPECT_EQ(relayo->AppStart(), 0);
    EXPECT_EQ(last().sequence, 1);
    // AppStart took number 1, so these 255 calls use 2 to 255 and then 0. Zero is sent like any
    // other number, and the next call is 1 again.
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(relayo->AppStop(), 0);
    EXPECT_EQ(last().sequence, 0);
    EXPECT_EQ(relayo->Sequence(), 0);
    EXPECT_EQ(relayo->AppStart(), 0);
    EXPECT_EQ(last().sequence, 1);
}

TEST_F(RelayoInterfaceTest, RequiredOutputsMissingSendNothing)
{
    EXPECT_EQ(relayo->GetVersion(nullptr), COM_NULL_OUTPUT);
    EXPECT_EQ(relayo->GetSerial(nullptr), COM_NULL_OUTPUT);
    // Three data bytes are announced but the pointer is null. The check comes before a sequence
    // number is taken, so the count stays 0 and the first valid request below gets number 1.
    EXPECT_EQ(relayo->ChangeSignal(1, 0, 3, nullptr), COM_NULL_OUTPUT);
    EXPECT_EQ(relayo->ChangeMsg(1, 0, 0, 0, 2, nullptr), COM_NULL_OUTPUT);
    // A negative length is refused like a missing buffer.
    EXPECT_EQ(relayo->SendDataCommand(0x82, 2, -1, nullptr), COM_NULL_OUTPUT);
    EXPECT_EQ(device->requestCount(), 0u);
    EXPECT_EQ(relayo->Sequence(), 0);

    // Optional outputs: the request goes all the same.
    EXPECT_EQ(relayo->GetHwConfig(nullptr), 0);
    EXPECT_EQ(last().group, 3);
    EXPECT_EQ(last().code, 1);
    EXPECT_EQ(last().sequence, 1);
    EXPECT_EQ(relayo->GetConnectedHw(nullptr, nullptr, nullptr, nullptr), 0);
    // A null pointer is fine here because the length is 0.
    EXPECT_EQ(relayo->ChangePDU(1, 0, 0, nullptr), 0);
}

TEST_F(RelayoInterfaceTest, StatusRuleTable)
{
    // A status reply's word becomes the result unchanged, whatever its value. The short form has
    // no room for the word, so 42 is never sent and the result is 0.
    struct Case {
        const char* name;
        uint16_t status;
        StatusForm form;
        int expected;
    } const cases[] = {
        {"12-byte status reply", 42, StatusForm::Long, 42},
        {"10-byte status reply", 42, StatusForm::Short, 0},
        {"status 0", 0, StatusForm::Long, 0},
        {"status 2 reads like a null handle", 2, StatusForm::Long, 2},
        {"status above the codes", 0xBEEF, StatusForm::Long, 0xBEEF},
    };
    for (const Case& c : cases) {
        ReplyFault fault;
        fault.status = c.status;
        fault.statusForm = c.form;
        device->setFault(1, 7, fault, Repeat::Once);
        COM_MacAddress mac{{9, 9, 9, 9, 9, 9}};
        EXPECT_EQ(relayo->GetMac(&mac), c.expected) << c.name;
        // This holds for the rows with result 0 too: a status reply carries no data, so 0 alone
        // does not prove that the outputs were filled.
        EXPECT_EQ(Bytes(mac.bytes, mac.bytes + 6), Bytes(6, 9)) << c.name << ": outputs untouched";
    }
    // Each fault was set for one reply, so this call gets the normal answer.
    COM_MacAddress mac{};
    EXPECT_EQ(relayo->GetMac(&mac), 0);
    const auto expected = device->state().mac;
    EXPECT_EQ(Bytes(mac.bytes, mac.bytes + 6), Bytes(expected.begin(), expected.end()));

    // A command answered by a status reply: its word is the result.
    ReplyFault refused;
    refused.status = 0x00F3;
    device->setFault(5, 2, refused, Repeat::Once);
    EXPECT_EQ(relayo->AppStart(), 0xF3);
}

// Each command's request as the device took it in.
struct RequestCase {
    const char* name;
    std::function<int(RelayoInterface&)> call;
    uint8_t group, code;
    Bytes payload;
};

TEST_F(RelayoInterfaceTest, RequestBytesOfEveryCommand)
{
    // The odd size brings out the padding: ChangeSignal and ChangePDU add a zero byte to reach an
    // even length, ChangeMsg does not.
    const uint8_t three[3] = {0xA1, 0xA2, 0xA3};
    const uint8_t two[2] = {0xB1, 0xB2};
    // Many arguments are narrowed: LockHw sends 0x105 as 0x05, and the last argument of the RBSEcu
    // calls goes out as its low bit, 3 as 1 and 2 as 0. ChangeSignal gives its length in bits, 3
    // bytes as 0x18, and its second argument, 99, is not sent. In ChangeMsg the kind decides where
    // 0xC1C2 goes: bytes 4 and 5 for kind 1, bytes 6 and 7 for kind 2, and nowhere for others.
    const RequestCase cases[] = {
        {"LockHw", [](auto& d) { return d.LockHw(0x105); }, 0, 5, {0x05, 0}},
        {"UnlockHw", [](auto& d) { return d.UnlockHw(7); }, 0, 6, {7, 0}},
        {"SetSerial",
         [](auto& d) { return d.SetSerial(0x11223344'55667788ull); },
         1,
         9,
         {0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44}},
        {"SetMac",
         [](auto& d) {
             // The six bytes go out in the order they are held, unlike the serial number above,
             // whose lower 32 bits are sent first.
             return d.SetMac(COM_MacAddress{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
         },
         1,
         10,
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"SetNicConfig",
         [](auto& d) {
             return d.SetNicConfig(COM_NicConfig{{10, 0, 0, 2, 255, 255, 255, 0, 10, 0, 0, 1}});
         },
         1,
         13,
         {10, 0, 0, 2, 255, 255, 255, 0, 10, 0, 0, 1}},
        {"SendTransferControl", [](auto& d) { return d.SendTransferControl(0x1234); }, 2, 16, {0x12, 0x34}},
        {"AppStart", [](auto& d) { return d.AppStart(); }, 5, 2, {}},
        {"AppStop", [](auto& d) { return d.AppStop(); }, 5, 3, {}},
        {"ChangeSignal",
         [&](auto& d) { return d.ChangeSignal(0x01020304, 99, 3, three); },
         0x82,
         1,
         {1, 2, 3, 4, 0x00, 0x18, 0, 0, 0xA1, 0xA2, 0xA3, 0}},
        {"ChangePDU",
         [&](auto& d) { return d.ChangePDU(0x0A0B0C0D, 0, 3, three); },
         0x82,
         2,
         {0x0A, 0x0B, 0x0C, 0x0D, 0, 3, 0, 0, 0xA1, 0xA2, 0xA3, 0}},
        {"ChangeControl",
         [&](auto& d) { return d.ChangeControl(5, 0, 2, two); },
         0x82,
         4,
         {0, 0, 0, 5, 0, 2, 0, 0, 0xB1, 0xB2}},
        {"ChangeMsg kind 1",
         [&](auto& d) { return d.ChangeMsg(1, 0x102, 0xC1C2, 0xC3, 3, three); },
         0x82,
         3,
         {0x02, 0x01, 0, 3, 0xC1, 0xC2, 0xC3, 0, 0xA1, 0xA2, 0xA3}},
        {"ChangeMsg kind 2",
         [&](auto& d) { return d.ChangeMsg(2, 4, 0xC1C2, 0xC3, 2, two); },
         0x82,
         3,
         {0x04, 0x02, 0, 2, 0, 0, 0xC1, 0xC2, 0xB1, 0xB2}},
        {"ChangeMsg other kind",
         [&](auto& d) { return d.ChangeMsg(3, 0, 0xC1C2, 0xC3, 0, nullptr); },
         0x82,
         3,
         {0x00, 0x03, 0, 0, 0, 0, 0, 0}},
        {"RBSEcuControl", [](auto& d) { return d.RBSEcuControl(0x34, 0x312, 7, 3); }, 0x83, 3, {0x12, 0x34, 7, 1}},
        {"RBSEcuFullControl", [](auto& d) { return d.RBSEcuFullControl(0x1FF, 2); }, 0x83, 4, {0xFF, 0}},
        {"StartRbsManipulation", [](auto& d) { return d.StartRbsManipulation(); }, 0x83, 8, {}},
        {"StartRbsManipulationCyclic", [](auto& d) { return d.StartRbsManipulationCyclic(); }, 0x83, 9, {}},
        {"StopRbsManipulation", [](auto& d) { return d.StopRbsManipulation(); }, 0x83, 10, {}},
        {"SaveRbsManipulation", [](auto& d) { return d.SaveRbsManipulation(); }, 0x83, 11, {}},
        {"DeleteRbsManipulation", [](auto& d) { return d.DeleteRbsManipulation(); }, 0x83, 12, {}},
        {"StreamStop of a stream never started", [](auto& d) { return d.StreamStop(3, 0); }, 0x81, 2, {0, 3}},
    };
    for (const RequestCase& c : cases) {
        const size_t before = device->requestCount();
        EXPECT_EQ(c.call(*relayo), 0) << c.name;
        // Exactly one more request must have arrived; otherwise last() would show an earlier
        // command's bytes and the checks below would mean nothing.
        ASSERT_EQ(device->requestCount(), before + 1) << c.name;
        const auto r = last();
        EXPECT_EQ(r.group, c.group) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.payload, c.payload) << c.name;
    }
    // The two setters also changed the device, so the bytes were understood there and not just
    // received.
    EXPECT_EQ(device->state().mac, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(device->state().serial, 0x11223344'55667788ull);
}

TEST_F(RelayoInterfaceTest, RbsManipulationGoesOutAsNinetyFourBytes)
{
    COM_RbsManipulationData d{};
    // Byte 1 of the group is left zero, so the first value begins at byte 2 of the payload; the
    // last field of the record lands in byte 93.
    d.groups[0].byte0 = 1;
    d.groups[0].value0 = 0x02030405;
    d.bytes104[1] = 0x6F;
    EXPECT_EQ(relayo->RbsManipulation(d), 0);
    const auto r = last();
    EXPECT_EQ(r.group, 0x83);
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.payload.size(), 94u);
    EXPECT_EQ(Bytes(r.payload.begin(), r.payload.begin() + 6), (Bytes{1, 0, 2, 3, 4, 5}));
    EXPECT_EQ(r.payload[93], 0x6F);
}

TEST_F(RelayoInterfaceTest, DataCommandsBeyondTheLengthFieldAreRefused)
{
    const Bytes big(65517, 0x5A);
    // 65517 data bytes and 8 command bytes would fit the limit of 65525, but the odd length is
    // padded to 65518 and goes one over it. ChangeMsg does not pad, so it takes 65518 to pass the
    // limit there.
    EXPECT_EQ(relayo->ChangePDU(1, 0, 65517, big.data()), COM_NULL_OUTPUT);
    EXPECT_EQ(relayo->ChangeMsg(1, 0, 0, 0, 65518, big.data()), COM_NULL_OUTPUT);
    EXPECT_EQ(device->requestCount(), 0u);
    EXPECT_EQ(relayo->Sequence(), 0);
    // The device takes frames of up to 4096 bytes.
    EXPECT_EQ(relayo->ChangeMsg(2, 0, 0, 0, 4086 - 8, big.data()), 0);
    EXPECT_EQ(last().payload.size(), 4086u);
}

TEST_F(RelayoInterfaceTest, RepliesFillTheRecords)
{
    // The state is changed through a callback, and each value differs from its neighbours so that
    // swapped fields or words would show.
    device->withState([](sim::pocklet::PockletState& s) {
        s.serial = 0x0000ABCD'12345678ull;
        s.hardwareVersion = {4, 3, 2, 1};
        s.moduleConfig[0] = 0x11;
        s.moduleConfig[3] = 0x31;
        s.moduleConfig[31] = 0xFE;
        s.configValue = 0x9C;
        s.configFlag = true;
        s.timeStamp = 0x00000005'00000006ull;
        s.statusValues = {9, 8, 7, 6};
    });
    COM_HwConfig hw;
    // The fill makes a field that the reply fails to set stand out, where a zeroed record could
    // hide it.
    std::memset(&hw, 0xEE, sizeof hw);
    ASSERT_EQ(relayo->GetHwConfig(&hw), 0);
    // This is a copy taken after the changes, so it serves as the expected values for the rest of
    // the test.
    const auto s = device->state();
    EXPECT_EQ(hw.serialNumber, 0x0000ABCD'12345678ull);
    EXPECT_EQ(Bytes(hw.hardwareVersion, hw.hardwareVersion + 4), (Bytes{4, 3, 2, 1}));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(hw.baseConfig[i], s.baseConfig[size_t(i)]) << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(hw.moduleConfig[i], s.moduleConfig[size_t(i)]) << i;
    EXPECT_EQ(hw.configValue, 0x9Cu);
    EXPECT_TRUE(hw.configFlag);

    uint8_t kind = 0, id[4] = {};
    int count = 0;
    bool flag = false;
    ASSERT_EQ(relayo->GetConnectedHw(&kind, &count, id, &flag), 0);
    EXPECT_EQ(kind, s.connectedKind);
    EXPECT_EQ(count, s.connectedCount);
    // The device's id octets arrive in reverse order, as in the decoding.
    EXPECT_EQ(Bytes(id, id + 4), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_TRUE(flag);

    uint64_t serial = 0, stamp = 0;
    ASSERT_EQ(relayo->GetSerial(&serial), 0);
    EXPECT_EQ(serial, 0x0000ABCD'12345678ull);
    ASSERT_EQ(relayo->TimeStamp(&stamp), 0);
    EXPECT_EQ(stamp, 0x00000005'00000006ull);

    auto fpga = std::make_unique<COM_FpgaConfig>();
    ASSERT_EQ(relayo->GetFPGAConfig(fpga.get()), 0);
    ASSERT_EQ(fpga->count, 2);
    EXPECT_EQ(fpga->entries[1].id, 0x00020001u);
    EXPECT_EQ(fpga->entries[1].size, 0x00010000u);
    EXPECT_EQ(Bytes(fpga->entries[1].extra, fpga->entries[1].extra + 4), (Bytes{'C', 'A', 'N', '1'}));

    COM_DeviceStatus status{};
    ASSERT_EQ(relayo->GetStatus(&status), 0);
    EXPECT_EQ(status.count, 4);
    EXPECT_EQ(status.values[3], 6u);

    COM_RbsStatus rbs{};
    ASSERT_EQ(relayo->GetRBSStatus(&rbs), 0);
    ASSERT_EQ(rbs.count, 1);
    EXPECT_EQ(rbs.entries[0].id, 1);
    EXPECT_EQ(rbs.entries[0].type, 5u);
    EXPECT_TRUE(rbs.entries[0].active);
    EXPECT_EQ(rbs.entries[0].value1, 0x0100);
    EXPECT_EQ(rbs.entries[0].value2, 0x0064);

    COM_SwConfig sw{};
    ASSERT_EQ(relayo->GetSwConfig(&sw), 0);
    EXPECT_EQ(Bytes(sw.flags, sw.flags + 7), (Bytes{1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(sw.value1, s.softwareValue1);

    // The text has 16 characters, so the buffer needs 17. It is zeroed first, which ends the
    // string whether or not the call writes a terminator.
    char text[17] = {};
    ASSERT_EQ(relayo->VersionString(text), 0);
    EXPECT_STREQ(text, "Pocklet V2.1.0.7");
    COM_NicConfig nic{};
    ASSERT_EQ(relayo->GetNicConfig(&nic), 0);
    EXPECT_EQ(Bytes(nic.bytes, nic.bytes + 12), Bytes(s.nicConfig.begin(), s.nicConfig.end()));
    // Starting in the cyclic way makes the device report 2 as the active value, so this call has
    // to come before the query.
    ASSERT_EQ(relayo->StartRbsManipulationCyclic(), 0);
    uint8_t active = 0;
    ASSERT_EQ(relayo->GetRbsManipulationActive(&active), 0);
    EXPECT_EQ(active, 2);
}

TEST_F(RelayoInterfaceTest, EachCommandWaitsItsOwnTime)
{
    // The device takes the request and says nothing, so the call can end only when its own waiting
    // time runs out.
    ReplyFault silent;
    silent.drop = ReplyFault::Drop::NoReply;
    struct Case {
        const char* name;
        uint8_t group, code;
        std::function<int(RelayoInterface&)> call;
        std::chrono::milliseconds wait;
    } const cases[] = {
        {"GetVersion", 0, 1,
         [](auto& d) {
             // GetVersion refuses a null output before sending, which would end the call without a
             // wait, so it needs a real buffer; the other queries here accept null.
             uint8_t v[4];
             return d.GetVersion(v);
         },
         1000ms},
        {"GetMac", 1, 7, [](auto& d) { return d.GetMac(nullptr); }, 1000ms},
        {"GetNicConfig", 1, 12, [](auto& d) { return d.GetNicConfig(nullptr); }, 4000ms},
        {"AppStart", 5, 2, [](auto& d) { return d.AppStart(); }, 1000ms},
    };
    for (const Case& c : cases) {
        device->setFault(c.group, c.code, silent, Repeat::Once);
        const uint64_t start = time.nowNs();
        EXPECT_EQ(c.call(*relayo), COM_NO_REPLY) << c.name;
        // The lower bound shows that the call did not give up early, the upper one that it overran
        // by no more than 5 ms of virtual time.
        EXPECT_GE(elapsedSince(start), c.wait) << c.name;
        EXPECT_LE(elapsedSince(start), c.wait + 5ms) << c.name;
    }
}

TEST_F(RelayoInterfaceTest, EveryReplyFaultLeavesTheNextExchangeWorking)
{
    // Turns a small lambda into a fault: it starts from a default ReplyFault and changes only the
    // fields that the case names.
    auto fault = [](auto change) {
        ReplyFault f;
        change(f);
        return f;
    };
    // Faults that leave a complete frame to be found give 0; those that cut, spoil or withhold it
    // give COM_NO_REPLY. A version needs four payload bytes, so a limit of three is too short, and
    // a delay of 1500 ms lies beyond the command's wait of 1000 ms.
    struct Case {
        const char* name;
        ReplyFault fault;
        int firstResult;
    } const cases[] = {
        {"short reply", fault([](auto& f) { f.payloadLimit = 3; }), COM_NO_REPLY},
        {"junk ahead", fault([](auto& f) { f.garbageBefore = Bytes(100, 0xF0); }), 0},
        {"a window's worth of junk ahead", fault([](auto& f) { f.garbageBefore = Bytes(5000, 0x5A); }), 0},
        {"another reply ahead", fault([](auto& f) { f.unrelatedFrameBefore = true; }), 0},
        {"fragments", fault([](auto& f) {
             // The reply of 14 bytes comes in five pieces, 3 + 3 + 3 + 3 + 2, and the pauses
             // between them stay far below the waiting time.
             f.fragmentSize = 3;
             f.fragmentPause = 2ms;
         }),
         0},
        {"length field above the window", fault([](auto& f) { f.overlongLength = true; }), COM_NO_REPLY},
        {"no end marker", fault([](auto& f) { f.missingEndMarker = true; }), COM_NO_REPLY},
        {"closed", fault([](auto& f) { f.drop = ReplyFault::Drop::Close; }), COM_NO_REPLY},
        {"reset", fault([](auto& f) { f.drop = ReplyFault::Drop::Reset; }), COM_NO_REPLY},
        {"delayed past the wait", fault([](auto& f) { f.delay = 1500ms; }), COM_NO_REPLY},
    };
    uint8_t round = 0;
    for (const Case& c : cases) {
        ++round;
        // The version carries the round number, two rounds to a case, so a leftover reply from an
        // earlier request would be recognised by its first byte.
        device->withState([round](sim::pocklet::PockletState& s) { s.version = {round, 0, 0, 0}; });
        device->setFault(0, 1, c.fault, Repeat::Once);
        uint8_t version[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(relayo->GetVersion(version), c.firstResult) << c.name;
        const uint8_t expected = c.firstResult == 0 ? round : uint8_t(0xEE); // else untouched
        EXPECT_EQ(version[0], expected) << c.name;
        // The answer to the next request is that request's own, never one left from before.
        ++round;
        device->withState([round](sim::pocklet::PockletState& s) { s.version = {round, 0, 0, 0}; });
        // The fault was for one reply only, so this exchange must succeed with the new number,
        // whatever the first one left on its connection.
        EXPECT_EQ(relayo->GetVersion(version), 0) << c.name;
        EXPECT_EQ(version[0], round) << c.name;
    }
}

TEST_F(RelayoInterfaceTest, TheSequenceByteOfAReplyIsNotCompared)
{
    using sim::pocklet::ReplySequence;
    ReplyFault refused;
    refused.status = 0x00F5;
    const ReplySequence settings[] = {
        {ReplySequence::Kind::Fixed, 0},
        {ReplySequence::Kind::Fixed, 0xA5},
        {ReplySequence::Kind::Shifted, 1},
        {ReplySequence::Kind::Shifted, 0xFF},
    };
    uint8_t round = 0;
    for (const ReplySequence& setting : settings) {
        SCOPED_TRACE(testing::Message() << "kind " << int(setting.kind) << ", value " << int(setting.value));
        // The setting stays in force until the next one, so it applies to the data reply, the
        // plain success and the refused command of this round.
        device->setReplySequence(setting);
        // The capture raises round when the lambda is made, so round already has the new value
        // when the version is compared below.
        device->withState([r = ++round](sim::pocklet::PockletState& s) { s.version = {r, 2, 3, 4}; });
        uint8_t version[4] = {};
        EXPECT_EQ(relayo->GetVersion(version), 0);
        EXPECT_EQ(Bytes(version, version + 4), (Bytes{round, 2, 3, 4}));
        EXPECT_EQ(relayo->AppStart(), 0);
        device->setFault(5, 3, refused, Repeat::Once);
        // Status replies are taken in the same way, without regard to their sequence byte.
        EXPECT_EQ(relayo->AppStop(), 0xF5);
    }
}

// A device that holds a reply past its connection and sends it ahead of the next connection's
// reply: only group and code tell replies apart, so the next exchange of the same command takes
// the held one, and an exchange of another command is not disturbed.
TEST_F(RelayoInterfaceTest, AReplyHeldPastItsConnectionAnswersTheNextOfItsCommand)
{
    ReplyFault late;
    late.late = true;
    device->withState([](sim::pocklet::PockletState& s) { s.version = {1, 0, 0, 0}; });
    // The first call ends without a reply because the device keeps the answer, which still says
    // version 1.
    device->setFault(0, 1, late, Repeat::Once);
    uint8_t version[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(relayo->GetVersion(version), COM_NO_REPLY);
    EXPECT_EQ(version[0], 0xEE);
    device->withState([](sim::pocklet::PockletState& s) { s.version = {2, 0, 0, 0}; });
    EXPECT_EQ(relayo->GetVersion(version), 0);
    // The device is at version 2 by now, but the held reply has the same group and code, comes
    // first and is accepted, so a call after a timeout can return older data.
    EXPECT_EQ(version[0], 1);

    device->setFault(0, 1, late, Repeat::Once);
    EXPECT_EQ(relayo->GetVersion(version), COM_NO_REPLY);
    COM_MacAddress mac{};
    // The held reply is of group 0, code 1, while GetMac waits for group 1, code 7. It is passed
    // over, and the right answer behind it is used.
    EXPECT_EQ(relayo->GetMac(&mac), 0);
    const auto expected = device->state().mac;
    EXPECT_EQ(Bytes(mac.bytes, mac.bytes + 6), Bytes(expected.begin(), expected.end()));
}

TEST_F(RelayoInterfaceTest, StreamStartTwiceAndTheAddressOctetsReversed)
{
    EXPECT_EQ(relayo->StreamStart(1, 0), 0);
    const auto r = last();
    EXPECT_EQ(r.group, 0x81);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.payload, (Bytes{0, 1, 1, 0, 0, 127}));
    ASSERT_NE(relayo->StreamReader(1), nullptr);
    EXPECT_EQ(device->startedStreams().at(1).hostAddress, 0x7F000001u);

    const size_t sent = device->requestCount();
    // The low byte of 0x100 is 0, so this is stream 1 again. It is refused from the library's own
    // record, without a request to the device.
    EXPECT_EQ(relayo->StreamStart(1, 0x100), COM_STREAM_STARTED); // only the low byte of the second counts
    EXPECT_EQ(device->requestCount(), sent);

    // A refused stop keeps the reader.
    ReplyFault refused;
    refused.status = 0x00F5;
    device->setFault(0x81, 2, refused, Repeat::Once);
    // The reader goes away only once the device has agreed to stop, so a refused stop can simply
    // be repeated, as below.
    EXPECT_EQ(relayo->StreamStop(1, 0), 0xF5);
    EXPECT_NE(relayo->StreamReader(1), nullptr);
    EXPECT_EQ(relayo->StreamStop(1, 0), 0);
    EXPECT_EQ(relayo->StreamReader(1), nullptr);

    // A refused start makes no reader.
    device->setFault(0x81, 1, refused, Repeat::Once);
    // The refusal leaves no reader behind for this stream number.
    EXPECT_EQ(relayo->StreamStart(2, 0), 0xF5);
    EXPECT_EQ(relayo->StreamReader(2), nullptr);

    // Stream number 0x0201: the second argument's low byte is the high byte.
    EXPECT_EQ(relayo->StreamStart(1, 2), 0);
    const auto wide = last();
    EXPECT_EQ(Bytes(wide.payload.begin(), wide.payload.begin() + 2), (Bytes{2, 1}));
}

TEST_F(RelayoInterfaceTest, StreamReceiveNeedsACountAndAStartedStream)
{
    COM_StreamRecord records[2];
    int count = 2;
    // A null count, an unknown stream and, further down, null records with a count above zero give
    // the same code, so the code does not tell these cases apart.
    EXPECT_EQ(relayo->StreamReceive(1, 0, records, nullptr), COM_NO_STREAM);
    EXPECT_EQ(relayo->StreamReceive(1, 0, records, &count), COM_NO_STREAM);
    ASSERT_EQ(relayo->StreamStart(1, 0), 0);
    const size_t sent = device->requestCount();
    EXPECT_EQ(relayo->StreamReceive(1, 0, nullptr, &count), COM_NO_STREAM);
    // Having nothing to read is a success: the result is 0 and count, which went in as 2, comes
    // back as 0.
    EXPECT_EQ(relayo->StreamReceive(1, 0, records, &count), 0);
    EXPECT_EQ(count, 0);
    count = 0;
    // With room for no records the record pointer is not needed.
    EXPECT_EQ(relayo->StreamReceive(1, 0, nullptr, &count), 0);
    // Receiving sends no command to the device, so the request count has not moved.
    EXPECT_EQ(device->requestCount(), sent);
}

TEST_F(RelayoInterfaceTest, NobodyListening)
{
    device->refuseConnections(true);
    uint8_t version[4];
    const uint64_t start = time.nowNs();
    EXPECT_EQ(relayo->GetVersion(version), COM_NO_REPLY);
    // A refused connection must not take longer than the command's normal wait, and the call after
    // it connects afresh.
    EXPECT_LE(elapsedSince(start), 1000ms);
    device->refuseConnections(false);
    EXPECT_EQ(relayo->GetVersion(version), 0);
}

// A connection without a TFTP path.
class PlainInterface : public RelayoInterface {
public:
    // The stream is given port 1, but the test below needs no connection: Download is not
    // overridden here, so the base class gives the answer. The two overrides beneath return empty
    // results only to make the class complete.
    explicit PlainInterface(relayo::StreamClock& clock)
        : RelayoInterface(std::make_unique<TcpStream>("127.0.0.1", 1, nullptr, 0, 0, clock), clock)
    {
    }
    std::unique_ptr<ComStreamReaderThread> CreateStreamReader(uint16_t) override { return nullptr; }
    unsigned int GetSourceIP() override { return 0; }
};

TEST_F(RelayoInterfaceTest, DownloadsNeedTheTcpConnection)
{
    PlainInterface plain(clock);
    const uint8_t image[4] = {1, 2, 3, 4};
    // The image and its length are valid, so the result can come only from the kind of connection.
    EXPECT_EQ(plain.Download(0, image, 4), COM_NOT_SUPPORTED);
    EXPECT_EQ(plain.Download_FPGA(0, image, 4), COM_NOT_SUPPORTED);
}

// Downloads to the device's fixed TFTP ports, the firmware image, the FPGA image and one into
// silence. 0 when all went as they should, else why not in report.
int downloadImages(std::string& report)
{
    // The device and both clocks are made here instead of in the fixture, so that the function can
    // run on its own and give its outcome as a number and a text.
    platform::VirtualClock time;
    relayo::test::VirtualStreamClock clock(time);
    sim::pocklet::PockletServer device(relayo::test::deviceOptions(&time, 0, true));
    if (!device.ok()) {
        report = device.error();
        return 2;
    }
    relayo::test::driveWith(clock, device);
    TcpRelayoInterface relayo("127.0.0.1", device.tcpPort(), clock);

    // 1300 bytes make two full TFTP blocks and one of 276. An image of exactly 512 bytes is the
    // edge case: a full block does not end a transfer, so an empty one must follow.
    Bytes firmware(1300), fpga(512);
    for (size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = uint8_t(i * 7);
    for (size_t i = 0; i < fpga.size(); ++i)
        fpga[i] = uint8_t(i * 3);
    // The second download starts only if the first one succeeded, and each image is then compared
    // with what its own endpoint received.
    if (relayo.Download(0, firmware.data(), int(firmware.size())) != 0
        || relayo.Download_FPGA(0, fpga.data(), int(fpga.size())) != 0) {
        report = "a download failed";
        return 3;
    }
    if (device.tftpImage(sim::pocklet::TftpEndpoint::Firmware) != firmware
        || device.tftpImage(sim::pocklet::TftpEndpoint::Fpga) != fpga) {
        report = "the images differ";
        return 4;
    }
    // The fault is sticky so that repeated attempts meet silence too, and the download has to give
    // up with COM_FAILED.
    device.setTftpFault(sim::pocklet::TftpEndpoint::Firmware, sim::pocklet::TftpFault::Silence, 0, Repeat::Sticky);
    if (relayo.Download(0, firmware.data(), int(firmware.size())) != COM_FAILED) {
        report = "silence did not fail";
        return 5;
    }
    // The firmware endpoint is still silent, so a transfer attempt would give COM_FAILED; the
    // different code shows that the null image is refused beforehand.
    if (relayo.Download(0, nullptr, 5) != COM_NULL_OUTPUT) {
        report = "a null image was taken";
        return 6;
    }
    report = "TFTP " + std::to_string(device.tftpPort(sim::pocklet::TftpEndpoint::Firmware)) + " and "
           + std::to_string(device.tftpPort(sim::pocklet::TftpEndpoint::Fpga));
    return 0;
}

TEST(RelayoDownload, ImagesReachTheDeviceAndSilenceFails)
{
    const auto run =
        relayo::test::runAtDevicePorts([](bool, std::string& report) { return downloadImages(report); }, 33000);
    EXPECT_EQ(run.result, 0) << run.report;
    // The fixed numbers can be expected only inside the namespace; elsewhere the result code alone
    // decides.
    if (run.namespaced) {
        EXPECT_EQ(run.report, "TFTP 69 and 79");
    }
}

} // namespace
