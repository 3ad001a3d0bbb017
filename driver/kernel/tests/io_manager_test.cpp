/*
 * Drives the I/O manager through small fake drivers and checks both sides of each exchange: the
 * status, byte count and output the caller gets, and the requests the driver sees. In the fixture
 * tests a control request goes through onControl into the device queue, then to onStartIo, and
 * ends in finish, which also starts the next one. The driver callbacks report through global
 * pointers, so a test must set these before its first request. The threaded tests use a runtime
 * without the virtual clock, where a worker completes requests or several threads race. The last
 * tests cover driver loading and injected creation failures.
 */
#include "driver/kernel/IoManager.h"
#include "driver/kernel/Runtime.h"
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

using tvk::IoManager;
using tvk::Irp;
using tvk::Status;

constexpr uint32_t kType = 0x9C40;
constexpr uint32_t kEcho = tvk::controlCode(kType, 0xA01, tvk::TransferMethod::Buffered, 0);
constexpr uint32_t kHold = tvk::controlCode(kType, 0xA02, tvk::TransferMethod::Buffered, 0);
// Output for this code is reached through the request's mdl, not through the system buffer, so
// onControl and onStartIo have to treat it apart from the buffered codes.
constexpr uint32_t kDirect = tvk::controlCode(kType, 0xA03, tvk::TransferMethod::OutDirect, 0);
constexpr uint32_t kFail = tvk::controlCode(kType, 0xA04, tvk::TransferMethod::Buffered, 0);
constexpr uint32_t kInfo = tvk::controlCode(kType, 0xA05, tvk::TransferMethod::Buffered, 0);

// A driver shaped like the card driver: device control queues commands to start-I/O with a
// cancel routine; start-I/O runs them one at a time. kHold commands stay current until the test
// releases them, so tests can see what queues behind them.
struct Recorder {
    // Gets one entry for each request that enters start-I/O, in that order: the first character of
    // the request, or "direct" for kDirect.
    std::vector<std::string> started;
    // Copied in the dispatch routine, before start-I/O can overwrite the request with the reply.
    std::vector<uint8_t> lastSystemBuffer;
    std::u16string lastFileName;
    uint32_t lastRequestor = 0;
    size_t creates = 0, closes = 0;
    // The kHold request that is current on the device, or null. Not owned here; releaseHeld takes
    // it out and finishes it.
    Irp* held = nullptr;
};
// The callbacks have no context argument, so they find their recorder here. The fixture sets it in
// SetUp and clears it in TearDown; threaded tests point it at a static recorder.
Recorder* gRec = nullptr;

// Reads one byte of the system buffer without checking the length, so buffered requests in these
// tests carry at least one byte of input.
std::string tagOf(const Irp& irp)
{
    return std::string(static_cast<const char*>(irp.systemBuffer), 1);
}

Status onCreate(tvk::DeviceObject&, Irp& irp)
{
    ++gRec->creates;
    gRec->lastFileName = irp.fileObject->fileName;
    gRec->lastRequestor = irp.requestorProcessId;
    // A name tail of exactly "\refuse" makes the driver fail the create, so a test can see the
    // driver's own status come back from open.
    const bool refuse = irp.fileObject->fileName == u"\\refuse";
    irp.status = refuse ? Status::DeviceNotConnected : Status::Success;
    IoManager::current().completeRequest(irp);
    return irp.status;
}

Status onClose(tvk::DeviceObject&, Irp& irp)
{
    ++gRec->closes;
    irp.status = Status::Success;
    IoManager::current().completeRequest(irp);
    return Status::Success;
}

// Entered with the cancel lock held, and both paths must release it. A running request is left
// alone: finish sees its cancel flag later and completes it. A queued one is completed here.
void onCancel(tvk::DeviceObject& device, Irp& irp)
{
    auto& io = IoManager::current();
    if (&irp == device.currentIrp) {
        io.releaseCancelLock();
        return;
    }
    // The removal is tried while the lock is still held, and its result decides who completes the
    // request. If it was no longer in the queue, completing it here as well would complete it
    // twice.
    const bool queued = io.removeFromDeviceQueue(device, irp);
    io.releaseCancelLock();
    if (queued) {
        irp.status = Status::Cancelled;
        irp.information = 0;
        io.completeRequest(irp);
    }
}

Status onControl(tvk::DeviceObject& device, Irp& irp)
{
    const bool buffered = tvk::transferMethod(irp.ioControlCode) == tvk::TransferMethod::Buffered;
    // A buffered request shares one buffer between input and output, so it is as long as the
    // larger of the two: 4 bytes in and 12 out give 12. With direct output the system buffer holds
    // the input alone.
    const size_t size = buffered ? std::max(irp.inputLength, irp.outputLength) : irp.inputLength;
    gRec->lastSystemBuffer.assign(static_cast<uint8_t*>(irp.systemBuffer),
                                  static_cast<uint8_t*>(irp.systemBuffer) + size);
    // Marking comes first because startPacket may run onStartIo at once and complete the request
    // before it returns. For the same reason the request is not touched afterwards, and Pending is
    // returned even if it is already done.
    IoManager::current().markPending(irp);
    IoManager::current().startPacket(device, irp, onCancel);
    return Status::Pending;
}

// The single way out for requests started by onStartIo. A cancel flag set while the command ran
// replaces the given status with Cancelled.
void finish(tvk::DeviceObject& device, Irp& irp, Status status, uint64_t information)
{
    auto& io = IoManager::current();
    if (irp.cancel)
        status = Status::Cancelled;
    // The cancel routine is taken off under the cancel lock before completion, so that a later
    // cancel cannot call onCancel on a request that is already completed.
    io.acquireCancelLock();
    io.setCancelRoutine(irp, nullptr);
    io.releaseCancelLock();
    irp.status = status;
    irp.information = information;
    io.completeRequest(irp);
    // Comes last because it may enter onStartIo for the next queued request. Without it the device
    // would stay busy and everything behind this request would wait for good.
    io.startNextPacket(device, true);
}

void onStartIo(tvk::DeviceObject& device, Irp& irp)
{
    // Recorded before the switch, so that a command which finishes inside this call is listed
    // ahead of the one it starts.
    gRec->started.push_back(irp.ioControlCode == kDirect ? "direct" : tagOf(irp));
    auto* buffer = static_cast<char*>(irp.systemBuffer);
    switch (irp.ioControlCode) {
    case kHold:
        // Returning without finish keeps this request current and the device busy, so later
        // requests pile up in the queue until releaseHeld is called.
        gRec->held = &irp;
        return;
    // The copy stops at 16 bytes, the length of the text without its terminator. For 12 bytes of
    // output it copies 12 and claims 20, which lets a test see the claim being cut.
    case kEcho:
        // The reply overwrites the request in the shared buffer.
        std::memcpy(buffer, "reply-bytes-0123", std::min<size_t>(irp.outputLength, 16));
        return finish(device, irp, Status::Success, irp.outputLength + 8); // claims more than fits
    case kFail:
        // The fixed lengths here and in kInfo rely on the caller offering enough output; the test
        // that uses them passes 8 bytes.
        std::memcpy(buffer, "partial", 7);
        // The top two bits of a status give its severity. 0xE0070016 starts with 11, an error;
        // 0x60070001 below starts with 01, informational. The 7 bytes claimed here must therefore
        // not reach the caller.
        return finish(device, irp, tvk::statusFrom(0xE0070016), 7);
    case kInfo:
        std::memcpy(buffer, "info", 4);
        return finish(device, irp, tvk::statusFrom(0x60070001), 4);
    case kDirect:
        // Writes straight into the memory the mdl describes; the system buffer still holds the
        // input and is left unchanged.
        std::memset(irp.mdl->address, 0x5A, irp.mdl->length);
        return finish(device, irp, Status::Success, irp.mdl->length);
    }
    finish(device, irp, Status::InvalidDeviceRequest, 0);
}

struct IoFixture : ::testing::Test {
    // Declared before the runtime that is built on it, so it is destroyed after it. Time moves
    // only when the code under test advances this clock.
    platform::VirtualClock clock;
    tvk::Runtime rt{clock};
    IoManager io;
    tvk::DriverObject driver{u"\\Driver\\Fake"};
    tvk::DeviceObject* device = nullptr;
    Recorder rec;

    void SetUp() override
    {
        // Must be set before any open, since onCreate writes through it.
        gRec = &rec;
        driver.majorFunction[size_t(tvk::Major::Create)] = onCreate;
        driver.majorFunction[size_t(tvk::Major::Close)] = onClose;
        driver.majorFunction[size_t(tvk::Major::DeviceControl)] = onControl;
        driver.startIo = onStartIo;
        ASSERT_EQ(io.createDevice(driver, 64, u"\\Device\\FAKE_D0", kType, device), Status::Success);
        ASSERT_EQ(io.createSymbolicLink(u"\\??\\FAKE_LINK_D0", u"\\Device\\FAKE_D0"), Status::Success);
    }
    void TearDown() override { gRec = nullptr; }

    tvk::Handle openOk(const char* name = "\\\\.\\FAKE_LINK_D0")
    {
        tvk::Handle h;
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a handle. After a failure the caller goes on with whatever
        // handle it got.
        EXPECT_EQ(io.open(name, h), Status::Success);
        return h;
    }
    void releaseHeld(Status status = Status::Success)
    {
        // Cleared before finish runs, because finish starts the next packet and onStartIo may
        // store a new held request there. Clearing it afterwards would lose that one.
        Irp* irp = std::exchange(rec.held, nullptr);
        ASSERT_NE(irp, nullptr);
        finish(*device, *irp, status, 0);
    }
};

using OpenTest = IoFixture;

// The prefix and link name select the device, and what follows, including its backslash, becomes
// the file name: "\\.\fake_link_d0\1234" gives "\1234". The second open has no tail and must give
// an empty name, not the one left from the first.
TEST_F(OpenTest, LinkNamesResolveWithoutCaseAndPassTheTailAsFileName)
{
    auto h = openOk("\\\\.\\fake_link_d0\\1234");
    EXPECT_EQ(rec.lastFileName, u"\\1234");
    auto plain = openOk();
    EXPECT_EQ(rec.lastFileName, u"");

    // Stays null through three kinds of failure: a link that does not exist, a name without the
    // device prefix, and a create request the driver turns down.
    tvk::Handle none;
    EXPECT_EQ(io.open("\\\\.\\FAKE_LINK_D1", none), Status::ObjectNameNotFound);
    EXPECT_EQ(io.open("FAKE_LINK_D0", none), Status::ObjectNameNotFound);
    EXPECT_EQ(io.open("\\\\.\\FAKE_LINK_D0\\refuse", none), Status::DeviceNotConnected);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(io.close(h), Status::Success);
    EXPECT_EQ(io.close(plain), Status::Success);
    // Two closes for three create requests: the refused one never became an open file, so the
    // driver gets no close for it.
    EXPECT_EQ(rec.closes, 2u);
}

TEST_F(OpenTest, TheCreateRequestNamesTheRequestingProcess)
{
    auto own = openOk();
    EXPECT_EQ(rec.lastRequestor, platform::currentProcessId()) << "by default this process asks";
    tvk::Handle served;
    // The optional third argument replaces the process id that the create request carries.
    ASSERT_EQ(io.open("\\\\.\\FAKE_LINK_D0\\4711", served, 4711), Status::Success);
    EXPECT_EQ(rec.lastRequestor, 4711u) << "a host opening for a process it serves";
    io.close(own);
    io.close(served);
}

TEST_F(OpenTest, HandleKeepsTheDeletedDeviceAliveButRequestsNoLongerReachIt)
{
    auto h = openOk();
    // Taken before the deletion for comparison; afterwards the device is reached through the
    // handle, which keeps the object alive.
    void* extension = device->extension();
    io.deleteSymbolicLink(u"\\??\\FAKE_LINK_D0");
    io.deleteDevice(device);
    EXPECT_EQ(io.findDevice(u"\\Device\\FAKE_D0"), nullptr);
    EXPECT_EQ(h->device->extension(), extension); // still valid memory
    char out[4];
    EXPECT_EQ(io.deviceControl(h, kEcho, "e", 1, out, 4).status, Status::DeviceNotConnected);
    // The refusal comes from the I/O manager, before the request gets to the driver's queue.
    EXPECT_TRUE(rec.started.empty());
    EXPECT_EQ(io.close(h), Status::Success);
    // Closing still succeeds for the caller, but the driver of a deleted device is not told about
    // it.
    EXPECT_EQ(rec.closes, 0u);
    tvk::Handle again;
    EXPECT_EQ(io.open("\\\\.\\FAKE_LINK_D0", again), Status::ObjectNameNotFound);
}

using BufferedTest = IoFixture;

TEST_F(BufferedTest, OneZeroedBufferOfTheLargerLengthAndTheReplyOverwritesTheRequest)
{
    auto h = openOk();
    char out[12];
    // The filler shows which output bytes were really written.
    std::memset(out, '#', sizeof out);
    // With 4 bytes in and 12 out the shared buffer has 12 bytes. onStartIo fills all 12 and claims
    // 12 + 8 = 20, which the caller must see as 12.
    const auto r = io.deviceControl(h, kEcho, "eREQ", 4, out, sizeof out);
    ASSERT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 12u); // the driver's claim is cut to the output length
    EXPECT_EQ(std::string(out, 12), "reply-bytes-");
    // What the driver saw: the request copied in, the rest zeroed, max(in, out) bytes in all.
    std::vector<uint8_t> expected(12, 0);
    std::memcpy(expected.data(), "eREQ", 4);
    EXPECT_EQ(rec.lastSystemBuffer, expected);
    io.close(h);
}

TEST_F(BufferedTest, CopyBackDependsOnTheSeverityOfTheStatus)
{
    auto h = openOk();
    // For kFail the driver writes "partial" and claims 7 bytes, yet the caller gets 0 and an
    // untouched buffer. For kInfo 4 bytes are copied and the other 4 keep the filler. The last
    // code has function number 0xB0A, as 0xB0A * 4 = 0x2C28, so it falls through the switch to
    // InvalidDeviceRequest.
    struct Case {
        uint32_t code;
        const char* request;
        uint32_t status;
        size_t bytes;
        const char* outAfter;
    } cases[] = {
        {kFail, "f", 0xE0070016, 0, "########"},      // error: nothing copied, no bytes
        {kInfo, "i", 0x60070001, 4, "info####"},      // informational: copied like success
        {0x9C402C28, "x", 0xC0000010, 0, "########"}, // unknown to the driver
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        char out[8];
        std::memset(out, '#', sizeof out);
        const auto r = io.deviceControl(h, c.code, c.request, 1, out, sizeof out);
        // Compared as plain numbers because the driver builds two of these statuses from raw
        // values.
        EXPECT_EQ(tvk::toU32(r.status), c.status);
        EXPECT_EQ(r.bytesReturned, c.bytes);
        EXPECT_EQ(std::string(out, 8), c.outAfter);
    }
    io.close(h);
}

using DirectTest = IoFixture;

TEST_F(DirectTest, OutputBufferIsDescribedDirectlyAndInputGoesThroughTheSystemBuffer)
{
    auto h = openOk();
    std::vector<uint8_t> out(300, 0);
    // The 4 input bytes and the 300 output bytes take separate ways: onControl records just
    // "d123", while the fill through the mdl shows up directly in this vector.
    const auto r = io.deviceControl(h, kDirect, "d123", 4, out.data(), out.size());
    EXPECT_EQ(r.status, Status::Success);
    EXPECT_EQ(r.bytesReturned, 300u);
    EXPECT_EQ(out, std::vector<uint8_t>(300, 0x5A));
    EXPECT_EQ(rec.lastSystemBuffer, (std::vector<uint8_t>{'d', '1', '2', '3'}));

    // A null output pointer with a length of 16 cannot be described, so the request is refused
    // before dispatch.
    const auto bad = io.deviceControl(h, kDirect, "d", 1, nullptr, 16);
    EXPECT_EQ(bad.status, Status::InvalidUserBuffer);
    EXPECT_EQ(rec.started.size(), 1u); // the bad one never reached the driver
    io.close(h);
}

using StartIoTest = IoFixture;

// Request 1 holds the device while 2, 3 and 4 queue behind it. Releasing 1 starts 2. Releasing 2
// starts 3, which echoes and finishes at once and thereby starts 4.
TEST_F(StartIoTest, CommandsRunOneAtATimeInArrivalOrder)
{
    auto h = openOk();
    // Must stay alive until the third request has completed, since submitting returns before the
    // reply is written.
    char out[4];
    auto first = io.submitDeviceControl(h, kHold, "1", 1, nullptr, 0);
    auto second = io.submitDeviceControl(h, kHold, "2", 1, nullptr, 0);
    auto third = io.submitDeviceControl(h, kEcho, "3", 1, out, 4);
    auto fourth = io.submitDeviceControl(h, kHold, "4", 1, nullptr, 0);
    EXPECT_EQ(rec.started, std::vector<std::string>{"1"});
    EXPECT_FALSE(first.finished());

    releaseHeld();
    EXPECT_TRUE(first.finished());
    EXPECT_EQ(rec.started, (std::vector<std::string>{"1", "2"}));
    releaseHeld();
    // The echo completes inside start-I/O and the next one starts after it, without nesting.
    EXPECT_EQ(rec.started, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(third.result().status, Status::Success);
    releaseHeld();
    EXPECT_TRUE(fourth.finished());
    // The last startNextPacket found an empty queue and marked the device idle.
    EXPECT_FALSE(device->busy);
    io.close(h);
}

TEST_F(StartIoTest, CancelledQueuedCommandNeverReachesStartIo)
{
    auto h = openOk();
    auto running = io.submitDeviceControl(h, kHold, "1", 1, nullptr, 0);
    auto victim = io.submitDeviceControl(h, kHold, "2", 1, nullptr, 0);
    auto after = io.submitDeviceControl(h, kHold, "3", 1, nullptr, 0);
    // Calls onCancel, which finds the request in the queue rather than current, removes it and
    // completes it at once. Its neighbours keep their places, so releasing 1 goes straight to 3.
    victim.cancel();
    ASSERT_TRUE(victim.finished());
    EXPECT_EQ(victim.result().status, Status::Cancelled);
    EXPECT_EQ(victim.result().bytesReturned, 0u);

    releaseHeld();
    EXPECT_EQ(rec.started, (std::vector<std::string>{"1", "3"}));
    releaseHeld();
    EXPECT_EQ(running.result().status, Status::Success);
    EXPECT_EQ(after.result().status, Status::Success);
    io.close(h);
}

TEST_F(StartIoTest, CancellingTheRunningCommandLeavesItToStartIo)
{
    auto h = openOk();
    auto running = io.submitDeviceControl(h, kHold, "1", 1, nullptr, 0);
    // onCancel sees that this is the current request and merely gives the lock back, so the
    // request is still unfinished after this call. releaseHeld then passes Success, and finish
    // turns it into Cancelled because of the flag.
    running.cancel();
    EXPECT_FALSE(running.finished());
    releaseHeld(); // the routine sees the cancel flag
    EXPECT_EQ(running.result().status, Status::Cancelled);
    io.close(h);
}

// Runs as a deferred routine; the context is the fixture given to initializeDpc.
void completeHeldLater(tvk::Dpc&, void* context, void*, void*)
{
    auto* fixture = static_cast<IoFixture*>(context);
    fixture->releaseHeld();
}

TEST_F(StartIoTest, CloseWaitsForTheHandlesRequestsInFlight)
{
    auto h = openOk();
    auto pending = io.submitDeviceControl(h, kHold, "1", 1, nullptr, 0);
    // The deferred routine and the timer are locals of the test, so they must have fired before it
    // returns. The close below sees to that, as it cannot finish while the request is pending.
    tvk::Dpc dpc;
    tvk::initializeDpc(dpc, completeHeldLater, this);
    tvk::Timer timer;
    tvk::initializeTimer(timer);
    tvk::setTimer(timer, 5'000'000, &dpc);
    EXPECT_EQ(io.close(h), Status::Success); // pumps: the timer completes the request at 5 ms
    EXPECT_TRUE(pending.finished());
    // The clock stands exactly at the due time: close advanced it to the timer and no further.
    EXPECT_EQ(clock.nowNs(), 5'000'000u);
    // The driver gets its close request once, although the handle still had work in flight when
    // close was called.
    EXPECT_EQ(rec.closes, 1u);
}

} // namespace

namespace {

// Threaded mode: callers on several threads, commands completed from a timer DPC on the runtime's
// worker; start-I/O still runs one command at a time and every caller gets its own reply.
struct ThreadedDriver {
    // Counts commands between threadedStartIo and threadedComplete. maxRunning keeps the highest
    // value seen, so any overlap is still visible after all threads have ended.
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> done{0};
    tvk::Dpc dpc;
    tvk::Timer timer;
    // One slot is enough because start-I/O is serialized: a start fills it and the deferred
    // routine empties it before the next start.
    Irp* current = nullptr;
    tvk::DeviceObject* device = nullptr;
};
ThreadedDriver* gThreaded = nullptr;

// The order matters. The slot is emptied and running is lowered before startNextPacket, since the
// next start fills the slot and would otherwise count two commands at once. done is raised before
// completion, so when a caller gets its reply its request is already counted.
void threadedComplete(tvk::Dpc&, void*, void*, void*)
{
    Irp* irp = std::exchange(gThreaded->current, nullptr);
    auto* buffer = static_cast<uint8_t*>(irp->systemBuffer);
    buffer[0] = uint8_t(buffer[0] + 1); // reply: the request byte plus one
    --gThreaded->running;
    ++gThreaded->done;
    irp->status = Status::Success;
    irp->information = 1;
    IoManager::current().completeRequest(*irp);
    IoManager::current().startNextPacket(*gThreaded->device, true);
}

void threadedStartIo(tvk::DeviceObject&, Irp& irp)
{
    const int now = ++gThreaded->running;
    int seen = gThreaded->maxRunning.load();
    // Raises the maximum without a lock. If another value got in first, the failed exchange
    // reloads seen and the comparison is made again.
    while (now > seen && !gThreaded->maxRunning.compare_exchange_weak(seen, now)) {
    }
    // Stored before the timer is set, because the worker may run the deferred routine as soon as
    // the timer is due, 0.1 ms later.
    gThreaded->current = &irp;
    tvk::setTimer(gThreaded->timer, 100'000, &gThreaded->dpc);
}

Status threadedControl(tvk::DeviceObject& device, Irp& irp)
{
    IoManager::current().markPending(irp);
    // No cancel routine is given, as these requests are never cancelled.
    IoManager::current().startPacket(device, irp, nullptr);
    return Status::Pending;
}

TEST(ThreadedIo, ConcurrentCallersAreServedOneAtATime)
{
    // Declared so that the runtime's worker stops before the driver state and devices go.
    ThreadedDriver state;
    IoManager io;
    tvk::Runtime rt;
    gThreaded = &state;
    tvk::initializeDpc(state.dpc, threadedComplete, nullptr);
    tvk::initializeTimer(state.timer);
    tvk::DriverObject driver;
    driver.majorFunction[size_t(tvk::Major::Create)] = onCreate;
    driver.majorFunction[size_t(tvk::Major::Close)] = onClose;
    driver.majorFunction[size_t(tvk::Major::DeviceControl)] = threadedControl;
    driver.startIo = threadedStartIo;
    // Static, so that gRec still points at a living object after the test has returned.
    static Recorder rec;
    gRec = &rec;
    ASSERT_EQ(io.createDevice(driver, 8, u"\\Device\\T0", kType, state.device), Status::Success);
    ASSERT_EQ(io.createSymbolicLink(u"\\??\\T0", u"\\Device\\T0"), Status::Success);
    tvk::Handle h;
    ASSERT_EQ(io.open("\\\\.\\T0", h), Status::Success);

    // Four threads with 25 requests each, so done must reach 100.
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread t sends 50t to 50t + 24, so the ranges stay apart: 0 to 24, 50 to 74, 100
                // to 124 and 150 to 174. A reply that went to another thread would not equal that
                // caller's request plus one.
                uint8_t request = uint8_t(t * 50 + i), reply = 0;
                const auto r = io.deviceControl(h, kEcho, &request, 1, &reply, 1);
                if (r.status != Status::Success || r.bytesReturned != 1 || reply != uint8_t(request + 1))
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(state.done.load(), kThreads * kEach);
    EXPECT_EQ(state.maxRunning.load(), 1);
    EXPECT_EQ(io.close(h), Status::Success);
}

// A close racing requests on copies of the same handle: every request either reaches the driver
// before the close request or is refused, never after it.
struct RaceDriver {
    // Set by raceClose and read on entry to raceControl, which counts in afterClose any request
    // that arrives behind the close.
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    // Also tells the main thread that the caller is really under way before it closes the handle.
    std::atomic<int> served{0};
};
RaceDriver* gRace = nullptr;

Status raceControl(tvk::DeviceObject&, Irp& irp)
{
    if (gRace->closed.load())
        ++gRace->afterClose;
    ++gRace->served;
    irp.status = Status::Success;
    IoManager::current().completeRequest(irp);
    return Status::Success;
}

Status raceClose(tvk::DeviceObject&, Irp& irp)
{
    gRace->closed = true;
    irp.status = Status::Success;
    IoManager::current().completeRequest(irp);
    return Status::Success;
}

TEST(ThreadedIo, NoRequestReachesTheDriverAfterTheCloseOfItsHandle)
{
    IoManager io;
    tvk::Runtime rt;
    static Recorder rec;
    gRec = &rec;
    tvk::DriverObject driver;
    driver.majorFunction[size_t(tvk::Major::Create)] = onCreate;
    driver.majorFunction[size_t(tvk::Major::Close)] = raceClose;
    driver.majorFunction[size_t(tvk::Major::DeviceControl)] = raceControl;
    tvk::DeviceObject* device = nullptr;
    ASSERT_EQ(io.createDevice(driver, 8, u"\\Device\\R0", kType, device), Status::Success);
    ASSERT_EQ(io.createSymbolicLink(u"\\??\\R0", u"\\Device\\R0"), Status::Success);

    for (int round = 0; round < 2000; ++round) {
        // Fresh counters for each round. The callbacks reach them through gRace, so the caller
        // thread must be joined before this object goes out of scope.
        RaceDriver race;
        gRace = &race;
        tvk::Handle h;
        ASSERT_EQ(io.open("\\\\.\\R0", h), Status::Success);
        tvk::Handle copy = h;
        std::atomic<bool> go{false};
        std::thread caller([&] {
            while (!go.load()) {
            }
            // Ends only when a request is refused. The join below therefore also depends on the
            // close making later requests on the copy fail.
            for (;;) {
                uint8_t b = 0;
                if (io.deviceControl(copy, kEcho, &b, 1, &b, 1).status != Status::Success)
                    break;
            }
        });
        go = true;
        // Waits for 1, 2, 3 or 4 served requests depending on the round, so that the close meets
        // the caller at different moments.
        while (race.served.load() < 1 + round % 4) {
        }
        EXPECT_EQ(io.close(h), Status::Success);
        caller.join();
        EXPECT_EQ(race.afterClose.load(), 0) << "round " << round;
        gRace = nullptr;
    }
}

// A driver that pends its create requests and completes them from a deferred routine on the
// runtime's worker: the opener may return while the worker is still finishing the request.
tvk::Dpc gLateCreateDpc;

// The request arrives as the argument given to queueDpc; the context set at initialization is
// null.
void completeCreateLater(tvk::Dpc&, void*, void* arg, void*)
{
    auto* irp = static_cast<Irp*>(arg);
    irp->status = Status::Success;
    IoManager::current().completeRequest(*irp);
}

Status pendingCreate(tvk::DeviceObject&, Irp& irp)
{
    // Marked before it is queued, because the worker may complete the request before queueDpc
    // returns. After that call the request belongs to the deferred routine.
    IoManager::current().markPending(irp);
    tvk::queueDpc(gLateCreateDpc, &irp);
    return Status::Pending;
}

TEST(ThreadedIo, RequestsCompletedOnAnotherThreadOutliveTheirWaiter)
{
    IoManager io;
    tvk::Runtime rt;
    tvk::initializeDpc(gLateCreateDpc, completeCreateLater, nullptr);
    static Recorder rec;
    gRec = &rec;
    tvk::DriverObject driver;
    driver.majorFunction[size_t(tvk::Major::Create)] = pendingCreate;
    driver.majorFunction[size_t(tvk::Major::Close)] = onClose;
    tvk::DeviceObject* device = nullptr;
    ASSERT_EQ(io.createDevice(driver, 8, u"\\Device\\L0", kType, device), Status::Success);
    ASSERT_EQ(io.createSymbolicLink(u"\\??\\L0", u"\\Device\\L0"), Status::Success);
    // Repeated many times because the overlap between the returning opener and the finishing
    // worker depends on timing.
    for (int round = 0; round < 500; ++round) {
        tvk::Handle h;
        ASSERT_EQ(io.open("\\\\.\\L0", h), Status::Success);
        ASSERT_EQ(io.close(h), Status::Success);
    }
    // Lets the last deferred routine run to its end before the local objects it may still use are
    // destroyed.
    tvk::flushQueuedDpcs();
}

} // namespace

namespace {

// The entry and unload lambdas capture nothing, so they report through these globals.
std::u16string gEntryPath;
bool gUnloaded = false;

TEST(DriverLoad, EntrySeesItsServiceKeyAndUnloadIsCalled)
{
    platform::VirtualClock clock;
    tvk::Runtime rt{clock};
    IoManager io;
    // Built without a name: loadDriver derives both the driver name and the registry path from the
    // service name "TVK310".
    tvk::DriverObject driver;
    const Status status = io.loadDriver(
        driver,
        [](tvk::DriverObject& d, std::u16string_view path) {
            // Assigning the view to a string copies the characters, so they can still be compared
            // after the entry routine has returned.
            gEntryPath = path;
            d.unload = [](tvk::DriverObject&) { gUnloaded = true; };
            return Status::Success;
        },
        "TVK310");
    EXPECT_EQ(status, Status::Success);
    EXPECT_EQ(gEntryPath, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TVK310");
    EXPECT_EQ(driver.name, u"\\Driver\\TVK310");
    io.unloadDriver(driver);
    EXPECT_TRUE(gUnloaded);
}

TEST(DriverLoad, CreationFailuresCanBeInjected)
{
    platform::VirtualClock clock;
    tvk::Runtime rt{clock};
    IoManager io;
    tvk::DriverObject driver;
    tvk::DeviceObject* device = nullptr;
    // The injected failure is used up by one call: the same creation succeeds when repeated, and
    // the failed one leaves the device pointer null.
    io.failNextCreateDevice(Status::InsufficientResources);
    EXPECT_EQ(io.createDevice(driver, 8, u"\\Device\\X", kType, device), Status::InsufficientResources);
    EXPECT_EQ(device, nullptr);
    ASSERT_EQ(io.createDevice(driver, 8, u"\\Device\\X", kType, device), Status::Success);
    tvk::DeviceObject* twin = nullptr;
    // Names are compared without regard to case, so "\Device\x" collides with the existing
    // "\Device\X".
    EXPECT_EQ(io.createDevice(driver, 8, u"\\Device\\x", kType, twin), Status::ObjectNameCollision);
    io.failNextSymbolicLink(Status::ObjectNameCollision);
    EXPECT_EQ(io.createSymbolicLink(u"\\??\\X", u"\\Device\\X"), Status::ObjectNameCollision);
    EXPECT_FALSE(io.linkExists(u"\\??\\X"));
    EXPECT_EQ(io.createSymbolicLink(u"\\??\\X", u"\\Device\\X"), Status::Success);
    EXPECT_EQ(io.deleteSymbolicLink(u"\\??\\x"), Status::Success);
    io.deleteDevice(device);
    // The collision created nothing, so deleting the one device brings the count down to zero.
    EXPECT_EQ(io.deviceCount(), 0u);
}

} // namespace
