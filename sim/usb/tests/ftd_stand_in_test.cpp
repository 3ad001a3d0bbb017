#include "sim/usb/FtdStandIn.h"
#include "testsupport/TestTime.h"

#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tv::ftd;
using namespace std::chrono_literals;
using sim::usb::FtdStandIn;

namespace {

// Serials of this program only: the channel lock files are shared by every test program.
constexpr const char* kHardware = R"({"cards":[
    {"family":"pci"},
    {"family":"usb","serial":"310001"},
    {"family":"usb","serial":"3100022"}]})";
// The driver serial is the card's serial padded with zeros to 14 digits, then the channel letter:
// 310001 gets eight zeros, 3100022 gets seven.
const std::string kA1 = "00000000310001A", kB1 = "00000000310001B", kB2 = "00000003100022B";

class FtdStandInTest : public ::testing::Test {
protected:
    FtdStandInTest()
    {
        EXPECT_TRUE(ftd.setHardware(*sim::HardwareDescription::parse(kHardware), false));
        EXPECT_TRUE(ftd.useVirtualClock(1'000'000'000));
    }
    ~FtdStandInTest() override
    {
        // A test that closes a handle itself takes it out of this list, so it is not closed a
        // second time here.
        for (Handle h : opened)
            ftd.close(h);
    }

    Handle Open(const std::string& serial)
    {
        Handle h = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A failed open therefore still puts its handle in the list.
        EXPECT_EQ(ftd.open(serial.c_str(), OpenBySerialNumber, &h), Ok) << serial;
        opened.push_back(h);
        return h;
    }
    std::vector<DeviceListNode> List()
    {
        // The list takes two calls: the first counts the channels, the second fills as many nodes
        // as were counted.
        uint32_t count = 0;
        EXPECT_EQ(ftd.createDeviceInfoList(&count), Ok);
        std::vector<DeviceListNode> nodes(count);
        EXPECT_EQ(ftd.getDeviceInfoList(nodes.data(), &count), Ok);
        EXPECT_EQ(count, nodes.size());
        return nodes;
    }
    // The result points into the caller's list, so it may be used only while that list lives; null
    // means the serial is not listed.
    const DeviceListNode* Node(const std::vector<DeviceListNode>& nodes, const std::string& serial)
    {
        for (const auto& n : nodes)
            if (serial == n.serialNumber)
                return &n;
        return nullptr;
    }

    FtdStandIn ftd;
    std::vector<Handle> opened;
};

TEST_F(FtdStandInTest, EachUsbCardIsListedAsTwoHighSpeedChannels)
{
    const auto nodes = List();
    // Two USB cards with two channels each make 4 nodes; the PCI card adds none.
    ASSERT_EQ(nodes.size(), 4u);
    const char* serials[] = {"00000000310001A", "00000000310001B", "00000003100022A", "00000003100022B"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(nodes[i].serialNumber, serials[i]);
        EXPECT_EQ(nodes[i].type, DeviceKindDualHighSpeed);
        EXPECT_EQ(nodes[i].id, UsbIdTarvicCard);
        EXPECT_EQ(nodes[i].flags, DeviceFlag::HighSpeed);
        EXPECT_EQ(nodes[i].handle, nullptr);
    }

    const Handle h = Open(kB1);
    // Opening channel B marks B alone: A of the same card still shows as closed.
    const auto after = List();
    EXPECT_EQ(Node(after, kB1)->flags, DeviceFlag::HighSpeed | DeviceFlag::Opened);
    EXPECT_EQ(Node(after, kB1)->handle, h);
    EXPECT_EQ(Node(after, kA1)->flags, DeviceFlag::HighSpeed);
}

TEST_F(FtdStandInTest, TheListNeverFillsMoreNodesThanLastCounted)
{
    uint32_t count = 0;
    // The count is taken with one card unplugged, so it is 2. Plugging the card in again makes 4
    // channels, but without a new count the list call must still fill only 2 nodes.
    ASSERT_TRUE(ftd.setPlugged("3100022", false));
    ASSERT_EQ(ftd.createDeviceInfoList(&count), Ok);
    ASSERT_EQ(count, 2u);
    ASSERT_TRUE(ftd.setPlugged("3100022", true));
    DeviceListNode nodes[3];
    // The pattern makes any write to the third node visible.
    std::memset(nodes, 0x5A, sizeof nodes);
    ASSERT_EQ(ftd.getDeviceInfoList(nodes, &count), Ok);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(nodes[2].flags, 0x5A5A5A5Au); // untouched
}

TEST_F(FtdStandInTest, OpenIsExclusivePerChannelAndNamesTheChannelExactly)
{
    const Handle h = Open(kA1);
    Handle second = nullptr;
    EXPECT_EQ(ftd.open(kA1.c_str(), OpenBySerialNumber, &second), DeviceInUse);
    EXPECT_EQ(second, nullptr);
    // Neither the serial without its channel letter nor the one without its leading zeros matches.
    EXPECT_EQ(ftd.open("00000000310001", OpenBySerialNumber, &second), DeviceNotFound);
    EXPECT_EQ(ftd.open("310001A", OpenBySerialNumber, &second), DeviceNotFound);
    EXPECT_EQ(ftd.open(kA1.c_str(), 2, &second), NotSupported);

    EXPECT_EQ(ftd.close(h), Ok);
    EXPECT_EQ(ftd.close(h), InvalidHandle);
    opened.clear();
    // Opening again shows that the close gave the channel back.
    Open(kA1);
}

TEST_F(FtdStandInTest, ACardWithoutDataChannelListsAndOpensOnlyA)
{
    ASSERT_TRUE(ftd.setDataChannelPresent("310001", false));
    const auto nodes = List();
    // One of the four channels is gone, and only the B of this card.
    EXPECT_EQ(nodes.size(), 3u);
    EXPECT_EQ(Node(nodes, kB1), nullptr);
    Handle h = nullptr;
    EXPECT_EQ(ftd.open(kB1.c_str(), OpenBySerialNumber, &h), DeviceNotFound);
    Open(kA1);
}

TEST_F(FtdStandInTest, AReadReturnsWhatArrivedWithinItsTimeOutOnTheVirtualClock)
{
    const Handle a = Open(kA1);
    ASSERT_EQ(ftd.setTimeouts(a, 100, 25), Ok);
    uint8_t buffer[16];
    // The odd starting value shows that the read itself stored the 0.
    uint32_t got = 99;
    const uint64_t before = ftd.now();
    EXPECT_EQ(ftd.read(a, buffer, sizeof buffer, &got), Ok);
    EXPECT_EQ(got, 0u);
    // The whole 100 ms timeout passes on the virtual clock, which counts in nanoseconds.
    EXPECT_EQ(ftd.now() - before, 100'000'000u);

    // A read request of the firmware version: 16 bytes of reply, taken in two reads.
    uint8_t request[12] = {};
    tv::usb::StoreWord(request, tv::usb::ReadRequest);
    // The header holds space 1, status 0, one word, address 0x004.
    tv::usb::StoreHeader(request + 4, {1, 0, 1, 0x004});
    uint32_t written = 0;
    ASSERT_EQ(ftd.write(a, request, sizeof request, &written), Ok);
    EXPECT_EQ(written, 12u);
    uint32_t queued = 0;
    EXPECT_EQ(ftd.getQueueStatus(a, &queued), Ok);
    EXPECT_EQ(queued, 16u);
    EXPECT_EQ(ftd.read(a, buffer, 10, &got), Ok);
    EXPECT_EQ(got, 10u);
    // Ten bytes are asked for but 6 of the 16 are left, so the read returns what it has. The
    // version word at offset 12 arrives in this second part.
    EXPECT_EQ(ftd.read(a, buffer + 10, 10, &got), Ok);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(tv::usb::LoadWord(buffer + 12), 0x00060410u);
}

TEST_F(FtdStandInTest, PurgeEmptiesTheReceiveQueueAndArrivalSignalsTheEvent)
{
    const Handle a = Open(kA1);
    platform::Event event;
    ASSERT_EQ(ftd.setEventNotification(a, EventRxChar, EventParameter(event.descriptor())), Ok);
    uint8_t request[12] = {};
    tv::usb::StoreWord(request, tv::usb::ReadRequest);
    tv::usb::StoreHeader(request + 4, {1, 0, 1, 0x004});
    uint32_t written = 0;
    ASSERT_EQ(ftd.write(a, request, sizeof request, &written), Ok);
    // A wait of zero only passes if the event is already set, so the arrival must have been
    // signalled before write() returned.
    EXPECT_TRUE(event.wait(0ms));
    EXPECT_EQ(ftd.hostQueueBytes("310001", 0), 16u);
    EXPECT_EQ(ftd.purge(a, PurgeRx | PurgeTx), Ok);
    EXPECT_EQ(ftd.hostQueueBytes("310001", 0), 0u);
    EXPECT_EQ(ftd.purge(a, 4), InvalidParameter);
}

TEST_F(FtdStandInTest, UnplugFailsTheHandlesAndReplugListsTheCardAgain)
{
    const Handle a = Open(kA1);
    ASSERT_TRUE(ftd.setPlugged("310001", false));
    uint32_t n = 0;
    uint8_t byte = 0;
    EXPECT_EQ(ftd.getQueueStatus(a, &n), IoError);
    EXPECT_EQ(ftd.read(a, &byte, 1, &n), IoError);
    EXPECT_EQ(ftd.write(a, &byte, 1, &n), IoError);
    // The two channels left belong to the other card.
    EXPECT_EQ(List().size(), 2u);
    Handle again = nullptr;
    EXPECT_EQ(ftd.open(kA1.c_str(), OpenBySerialNumber, &again), DeviceNotFound);

    ASSERT_TRUE(ftd.setPlugged("310001", true));
    EXPECT_EQ(List().size(), 4u);
    Open(kA1); // the dead handle does not hold the channel
    // Replugging does not revive the old handle: it keeps failing, yet it can still be closed.
    EXPECT_EQ(ftd.getQueueStatus(a, &n), IoError);
    EXPECT_EQ(ftd.close(a), Ok);
    std::erase(opened, a);
}

TEST_F(FtdStandInTest, CloseEndsAWaitingReadAtOnce)
{
    // The read has to wait in real time here, as on the virtual clock its timeout could pass at
    // once.
    ASSERT_TRUE(ftd.useSystemClock());
    const Handle a = Open(kA1);
    ASSERT_EQ(ftd.setTimeouts(a, 60'000, 0), Ok);
    Status status = Ok;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        uint8_t byte = 0;
        uint32_t n = 0;
        status = ftd.read(a, &byte, 1, &n);
    });
    // Nothing makes this wait for the read to start. If the close comes first, the read finds a
    // closed handle and ends with the same InvalidHandle, so both orders pass.
    EXPECT_EQ(ftd.close(a), Ok);
    opened.clear();
    // The join must come before status is looked at, since the other thread writes it.
    reader.join();
    EXPECT_EQ(status, InvalidHandle);
    // Far below the 60 s read timeout, so a read that simply ran out its time would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// The read hook holds a read of the configuration channel before the stand-in takes any lock: the
// card meanwhile takes another request, whose reply the held read then finds. Data channel reads
// pass by it.
TEST_F(FtdStandInTest, TheReadHookHoldsAConfigurationReadBeforeAnyLock)
{
    const Handle a = Open(kA1);
    const Handle b = Open(kB1);
    ASSERT_EQ(ftd.setTimeouts(a, 100, 25), Ok);
    // The first event tells the test that the read has reached the hook, the second lets the read
    // go on.
    platform::Event entered, go;
    std::atomic<int> calls{0};
    ASSERT_TRUE(ftd.setReadHook("310001", [&] {
        ++calls;
        entered.set();
        EXPECT_TRUE(go.wait(tvtest::guard()));
    }));
    uint8_t reply[16] = {};
    uint32_t got = 0;
    std::thread reader([&] { EXPECT_EQ(ftd.read(a, reply, sizeof reply, &got), Ok); });
    EXPECT_TRUE(entered.wait(tvtest::guard()));
    uint8_t request[12] = {};
    tv::usb::StoreWord(request, tv::usb::ReadRequest);
    tv::usb::StoreHeader(request + 4, {1, 0, 1, 0x004});
    uint32_t written = 0;
    // The read is still held at this point. Were a lock taken before the hook, this write would
    // block behind it.
    EXPECT_EQ(ftd.write(a, request, sizeof request, &written), Ok);
    EXPECT_EQ(calls, 1);
    go.set();
    reader.join();
    // The held read started before the request was written, yet it returns the complete reply of
    // 16 bytes.
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(tv::usb::LoadWord(reply), tv::usb::ReadReply);

    uint32_t n = 0;
    EXPECT_EQ(ftd.read(b, reply, 1, &n), Ok);
    EXPECT_EQ(calls, 1);
    // An empty function removes the hook, so the count stays at 1 for the next read of channel A.
    EXPECT_TRUE(ftd.setReadHook("310001", {}));
    EXPECT_EQ(ftd.read(a, reply, 1, &n), Ok);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ftd.setReadHook("999999", {}));
}

// A second process: it holds a channel until it dies.
TEST_F(FtdStandInTest, AnotherProcessHoldsTheChannelUntilItDies)
{
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FtdStandIn own;
        own.setHardware(*sim::HardwareDescription::parse(kHardware), false);
        Handle h = nullptr;
        const char answer = own.open(kB2.c_str(), OpenBySerialNumber, &h) == Ok ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(toParent[1], &answer, 1);
        ::pause(); // until killed
        ::_exit(0);
    }
    ::close(toParent[1]);
    char answer = 0;
    // Blocks until the child has tried its open, so the checks below cannot run too early. The
    // parent's write end is closed by now, so a child that dies first yields 0 bytes instead of a
    // hang.
    ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    ::close(toParent[0]);
    ASSERT_EQ(answer, 'y');

    Handle h = nullptr;
    EXPECT_EQ(ftd.open(kB2.c_str(), OpenBySerialNumber, &h), DeviceInUse);
    // The temporary list lives until the end of the full expression, long enough for the node
    // pointer to be followed.
    EXPECT_EQ(Node(List(), kB2)->flags, DeviceFlag::HighSpeed | DeviceFlag::Opened);
    // The channel shows as opened, but there is no handle to give for another process's open.
    EXPECT_EQ(Node(List(), kB2)->handle, nullptr);

    ::kill(child, SIGKILL);
    int status = 0;
    // SIGKILL leaves the child no chance to clean up, so the channel has to come free through the
    // process's end alone. Waiting for the child makes sure that end has come before the list is
    // read again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(Node(List(), kB2)->flags, DeviceFlag::HighSpeed);
    Open(kB2);
}

// The lock file of a channel cannot be made: the channel is refused with a status of its own (not
// "in use", which would hide the cause), and the stand-in says why on standard error, once.
TEST_F(FtdStandInTest, AChannelWhoseLockCannotBeMadeIsRefusedAndSaysWhyOnce)
{
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    // Copied into a string, because the setenv() calls below may invalidate the pointer getenv()
    // returned.
    const std::string own = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = own + "/lockless";
    struct Case {
        const char* what;
        mode_t mode;         // of the runtime folder
        bool folderAtLock;   // a folder where channel A's lock file would be
        std::string because; // what the line says
    } cases[] = {
        {"runtime folder open to others", 0777, false, runtime + " is not a private folder of this user"},
        {"a folder in the lock file's place", 0700, true, runtime + "/tvftd-" + kA1 + ".lock: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        // mkdir() has its mode cut by the umask, so 0777 might arrive as 0755; chmod() sets the
        // mode exactly.
        ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
        const std::string lock = runtime + "/tvftd-" + kA1 + ".lock";
        if (c.folderAtLock) {
            ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        {
            FtdStandIn fresh;
            ASSERT_TRUE(fresh.setHardware(*sim::HardwareDescription::parse(kHardware), false));
            ::testing::internal::CaptureStderr();
            Handle h = nullptr;
            EXPECT_EQ(fresh.open(kA1.c_str(), OpenBySerialNumber, &h), InsufficientResources);
            EXPECT_EQ(fresh.open(kA1.c_str(), OpenBySerialNumber, &h), InsufficientResources);
            EXPECT_EQ(h, nullptr);
            const std::string said = ::testing::internal::GetCapturedStderr();
            // The exact comparison also proves the "once": two refused opens may leave just one
            // line.
            EXPECT_EQ(said, "tvFtd: USB channel " + kA1 + " cannot be claimed: " + c.because + "\n");
        }
        ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
        if (c.folderAtLock)
            ::rmdir(lock.c_str());
        // rmdir() removes only an empty folder, so this also checks that the refused opens left no
        // file behind. The folder in the lock's place has to go first.
        ASSERT_EQ(::rmdir(runtime.c_str()), 0);
    }
    // Back in a private folder the channel opens.
    Open(kA1);
}

} // namespace
