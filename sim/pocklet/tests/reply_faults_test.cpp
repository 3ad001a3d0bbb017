/*
 * Drives the device over real loopback connections and compares what comes back, byte for byte,
 * with frames built by encodeFrame. A test sets a fault for a group and code, then sends a
 * matching request with ask, which opens a new connection, pumps the device once and reads what is
 * there. Delays and pauses run on the fixture's virtual clock, so only advance makes a held reply
 * due.
 */
#include "sim/pocklet/tests/DeviceFixture.h"

#include <gtest/gtest.h>

namespace sim::pocklet::test {
namespace {

using namespace std::chrono_literals;

const Bytes GetVersion = encodeFrame(0, 1, 1, {});

class ReplyFaultsTest : public DeviceFixture {
protected:
    // Carries sequence 1 because GetVersion does; the two must change together. With four payload
    // bytes the frame is 14 bytes long.
    Bytes versionReply() { return encodeFrame(0, 1, 1, Bytes{2, 1, 0, 7}); }
};

TEST_F(ReplyFaultsTest, AnswersOnTheSameConnectionAndRecordsTheRequest)
{
    ASSERT_TRUE(device->ok()) << device->error();
    EXPECT_EQ(ask(encodeFrame(0, 1, 9, {})), encodeFrame(0, 1, 9, Bytes{2, 1, 0, 7}));
    // A set command is answered by a status reply: the request's code with the top bit set, 9
    // becoming 0x89, and the status as two bytes, zero for success.
    EXPECT_EQ(ask(encodeFrame(1, 9, 10, Bytes{0, 0, 0, 5, 0, 0, 0, 0})), encodeFrame(1, 0x89, 10, Bytes{0, 0}));
    const auto requests = device->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].group, 1);
    EXPECT_EQ(requests[1].code, 9);
    EXPECT_EQ(requests[1].sequence, 10);
    EXPECT_EQ(requests[1].payload, (Bytes{0, 0, 0, 5, 0, 0, 0, 0}));
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST_F(ReplyFaultsTest, AConnectionClosedWithoutDataIsAnAddressProbe)
{
    ::close(connectTcp());
    // connectTcp has listed the descriptor for closing in the fixture's destructor. It is closed
    // already, and its number may be given out again, so it has to leave the list.
    sockets.pop_back();
    device->pump();
    EXPECT_EQ(device->probeConnections(), 1u);
    EXPECT_EQ(device->connectionsAccepted(), 1u);
    ask(GetVersion);
    EXPECT_EQ(device->probeConnections(), 1u);
}

TEST_F(ReplyFaultsTest, StatusRepliesComeInTheLongAndTheShortForm)
{
    ReplyFault f;
    f.status = 42;
    device->setFault(0, 1, f, Repeat::Once);
    // The long form carries the status as two big-endian bytes, 42 being 0x2A; the short form
    // below has no payload, so the number is lost.
    EXPECT_EQ(ask(GetVersion), encodeFrame(0, 0x81, 1, Bytes{0x00, 0x2A}));
    f.statusForm = StatusForm::Short;
    device->setFault(0, 1, f, Repeat::Once);
    EXPECT_EQ(ask(GetVersion), encodeFrame(0, 0x81, 1, {}));
    // Once: the next reply is the normal one again.
    EXPECT_EQ(ask(GetVersion), versionReply());

    // This sets the form for the device's own status replies, with no fault involved.
    device->setStatusForm(StatusForm::Short);
    EXPECT_EQ(ask(encodeFrame(5, 2, 3, {})), encodeFrame(5, 0x82, 3, {}));
}

TEST_F(ReplyFaultsTest, RepliesCarryTheSequenceTheSettingSays)
{
    // Used to get a status reply in each case, since the sequence setting must hold for normal and
    // status replies alike.
    ReplyFault refused;
    refused.status = 42;
    struct Case {
        const char* what;
        ReplySequence setting;
        // Shifted adds in 8 bits: 9 + 0xF8 is 0x101, which leaves 1.
        uint8_t expected; // for a request with sequence 9
    } const cases[] = {
        {"echoed", {}, 9},
        {"always zero", {ReplySequence::Kind::Fixed, 0}, 0},
        {"always 0xA5", {ReplySequence::Kind::Fixed, 0xA5}, 0xA5},
        {"one ahead", {ReplySequence::Kind::Shifted, 1}, 10},
        {"wrapping", {ReplySequence::Kind::Shifted, 0xF8}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->setReplySequence(c.setting);
        EXPECT_EQ(ask(encodeFrame(0, 1, 9, {})), encodeFrame(0, 1, c.expected, Bytes{2, 1, 0, 7}));
        device->setFault(0, 1, refused, Repeat::Once);
        EXPECT_EQ(ask(encodeFrame(0, 1, 9, {})), encodeFrame(0, 0x81, c.expected, Bytes{0, 42}));
        EXPECT_EQ(device->requests().back().sequence, 9); // the request is recorded as sent
    }
}

TEST_F(ReplyFaultsTest, StickyFaultsStayUntilCleared)
{
    ReplyFault f;
    f.status = 7;
    device->setFault(1, 7, f, Repeat::Sticky);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(encodeFrame(1, 7, 1, {})), encodeFrame(1, 0x87, 1, Bytes{0, 7}));
    device->clearFaults();
    // Back to the normal reply: 8 bytes of header, 6 of payload and 2 of end marker.
    EXPECT_EQ(ask(encodeFrame(1, 7, 1, {})).size(), 16u);
}

TEST_F(ReplyFaultsTest, ADelayedReplyComesWhenItsTimeHasCome)
{
    ReplyFault f;
    f.delay = 1500ms;
    device->setFault(0, 1, f, Repeat::Once);
    int fd = -1;
    EXPECT_TRUE(ask(GetVersion, &fd).empty());
    ASSERT_TRUE(device->nextDueNs());
    // The due time is absolute. ask pumps the device but does not move the clock, so the full 1.5
    // seconds are still ahead.
    EXPECT_EQ(*device->nextDueNs(), time.nowNs() + 1'500'000'000u);
    advance(1499ms);
    EXPECT_TRUE(readNow(fd).empty());
    advance(1ms);
    EXPECT_EQ(readNow(fd), versionReply());
}

TEST_F(ReplyFaultsTest, DropsCloseOrResetTheConnectionWithoutAReply)
{
    struct Case {
        ReplyFault::Drop drop;
        bool closed;
    };
    for (const Case& c : {Case{ReplyFault::Drop::NoReply, false}, Case{ReplyFault::Drop::Close, true},
                          Case{ReplyFault::Drop::Reset, true}}) {
        SCOPED_TRACE(int(c.drop));
        ReplyFault f;
        f.drop = c.drop;
        device->setFault(0, 1, f, Repeat::Once);
        int fd = -1;
        EXPECT_TRUE(ask(GetVersion, &fd).empty());
        // ask has already read from this socket once, so a reset may have been reported there and
        // now look like a plain end of stream. readNow counts both as closed, which means this
        // check does not tell Close from Reset.
        bool closed = false;
        readNow(fd, &closed);
        EXPECT_EQ(closed, c.closed);
    }
}

TEST_F(ReplyFaultsTest, AFragmentedReplyArrivesPieceByPiece)
{
    ReplyFault f;
    f.fragmentSize = 5;
    f.fragmentPause = 10ms;
    device->setFault(0, 1, f, Repeat::Once);
    int fd = -1;
    Bytes got = ask(GetVersion, &fd);
    // The 14 bytes go out as 5, 5 and 4: the first piece at once, each further one after another
    // 10 ms.
    EXPECT_EQ(got.size(), 5u);
    advance(10ms);
    const Bytes second = readNow(fd);
    EXPECT_EQ(second.size(), 5u);
    got.insert(got.end(), second.begin(), second.end());
    advance(10ms);
    const Bytes third = readNow(fd);
    got.insert(got.end(), third.begin(), third.end());
    EXPECT_EQ(got, versionReply());
}

TEST_F(ReplyFaultsTest, WhatGoesAheadOfTheReplyOrBreaksIt)
{
    const Bytes reply = versionReply();
    struct Case {
        const char* what;
        ReplyFault fault;
        Bytes expected;
    };
    ReplyFault garbage;
    garbage.garbageBefore = {0xF0, 0x13, 0x5A};
    ReplyFault unrelated;
    unrelated.unrelatedFrameBefore = true;
    // Cuts the payload from four bytes to three, but the frame stays well formed: its length field
    // matches the shorter payload.
    ReplyFault cut;
    cut.payloadLimit = 3;
    ReplyFault overlong;
    overlong.overlongLength = true;
    ReplyFault noEnd;
    noEnd.missingEndMarker = true;
    // 0x1001 is 4097, one more than the longest frame allowed. Only the length field changes; the
    // bytes that follow are those of the normal reply.
    Bytes withOverlong = reply;
    withOverlong[2] = 0x10;
    withOverlong[3] = 0x01;
    Bytes unrelatedReply = encodeFrame(5, 7, 0, Bytes{1, 3, 0, 1, 2});
    unrelatedReply.insert(unrelatedReply.end(), reply.begin(), reply.end());
    const Case cases[] = {
        {"garbage", garbage,
         [&] {
             Bytes b{0xF0, 0x13, 0x5A};
             b.insert(b.end(), reply.begin(), reply.end());
             return b;
         }()},
        {"an unrelated frame", unrelated, unrelatedReply},
        {"shorter than the command's minimum", cut, encodeFrame(0, 1, 1, Bytes{2, 1, 0})},
        {"length field above 4096", overlong, withOverlong},
        {"no end marker", noEnd, Bytes(reply.begin(), reply.end() - 2)},
    };
    // Each case gets its own connection and a fault that works once, so a broken reply cannot
    // spill into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->setFault(0, 1, c.fault, Repeat::Once);
        EXPECT_EQ(ask(GetVersion), c.expected);
    }
}

TEST_F(ReplyFaultsTest, ALateReplyComesAheadOfTheNextOne)
{
    ReplyFault late;
    late.late = true;
    device->setFault(0, 1, late, Repeat::Once);
    EXPECT_TRUE(ask(GetVersion).empty());
    // The held reply goes out on the connection of the next request, not on the one that asked for
    // it, and stands ahead of that request's own reply.
    Bytes expected = versionReply();
    const Bytes mac = encodeFrame(1, 7, 1, Bytes{0x00, 0x50, 0xC2, 0x7A, 0x10, 0x01});
    expected.insert(expected.end(), mac.begin(), mac.end());
    EXPECT_EQ(ask(encodeFrame(1, 7, 1, {})), expected);
}

TEST_F(ReplyFaultsTest, RepliesWhoseConnectionIsGoneAreCountedAsLost)
{
    ReplyFault f;
    f.delay = 2000ms;
    device->setFault(0, 1, f, Repeat::Once);
    int fd = -1;
    ask(GetVersion, &fd);
    ::close(fd);
    // Taken off the list so that the destructor does not close the number a second time.
    std::erase(sockets, fd);
    // The clock stands still here: the reply counts as lost once the device sees the connection
    // gone, not when its two seconds are over.
    device->pump();
    EXPECT_EQ(device->repliesLost(), 1u);
}

TEST_F(ReplyFaultsTest, RefusedConnectionsWhileSet)
{
    device->refuseConnections(true);
    // The refusal shows in connect itself, before any pump.
    EXPECT_EQ(connectTcp(), -1);
    device->refuseConnections(false);
    EXPECT_EQ(ask(GetVersion), versionReply());
}

TEST_F(ReplyFaultsTest, GarbageAroundRequestsIsSkipped)
{
    // The marker at the second byte claims a length of 3, below the minimum of 10, so all five
    // bytes are skipped. With the two stray bytes between the requests that makes 7.
    Bytes stream{0x00, 0xF0, 0x5A, 0x00, 0x03};
    const Bytes a = encodeFrame(0, 1, 1, {});
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), {0x5A, 0xA5});
    const Bytes b = encodeFrame(1, 7, 2, {});
    stream.insert(stream.end(), b.begin(), b.end());
    const Bytes got = ask(stream);
    EXPECT_EQ(got.size(), 14u + 16u);
    EXPECT_EQ(device->requestCount(), 2u);
    EXPECT_EQ(device->skippedBytes(), 7u);
}

} // namespace
} // namespace sim::pocklet::test
