/*
 * Checks the flat COM_ interface from a caller's side: the symbols the library exports, the
 * version read from its file, and what the commands exchange with a simulated device. The
 * ComDevice fixture runs the device on its own thread, opens a handle to it and lets tests read
 * back the requests it recorded. One table of calls serves both the null-handle test and the
 * end-to-end test, and its order matters, since a stream has to be started, read and stopped in
 * turn. Stream tests wait for the reader's count before they fetch records, because frames are
 * received on another thread.
 */
#include "relayo/ComStreamReaderThread.h"
#include "relayo/RelayoCom.h"
#include "relayo/RelayoInterface.h"
#include "relayo/tests/support/SimulatedDevice.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using sim::pocklet::PockletServer;
using sim::pocklet::Repeat;
using Bytes = std::vector<uint8_t>;

namespace {

// Asks the loader which file holds COM_TcpOpen, so the tests examine the library that is really
// loaded and need no configured path.
std::string libraryPath()
{
    Dl_info info{};
    EXPECT_NE(::dladdr(reinterpret_cast<void*>(&COM_TcpOpen), &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

// The names callers bind: the undecorated names, and "...Req" where a function has no other.
const std::set<std::string> ExportedNames = {
    "COM_TcpOpen",
    "COM_Close",
    "COM_GetDllVersion",
    "COM_GetConnectedHwReq",
    "COM_GetVersion",
    "COM_LockHw",
    "COM_UnlockHw",
    "COM_GetSerialReq",
    "COM_GetMacReq",
    "COM_SetSerialReq",
    "COM_SetMacReq",
    "COM_GetNicConfigReq",
    "COM_SetNicConfigReq",
    "COM_Download",
    "COM_Download_FPGA",
    "COM_GetHwConfigReq",
    "COM_GetSwConfigReq",
    "COM_GetFPGAConfig",
    "COM_AppStart",
    "COM_AppStop",
    "COM_GetStatus",
    "COM_StreamStart",
    "COM_StreamStop",
    "COM_StreamReceive",
    "COM_ChangeSignal",
    "COM_ChangePDU",
    "COM_ChangeControlReq",
    "COM_ChangeMsg",
    "COM_GetRBSStatus",
    "COM_RBSEcuControl",
    "COM_RBSEcuFullControl",
    "COM_TimeStampReq",
    "COM_VersionStringReq",
    "COM_RbsManipulationReq",
    "COM_GetRbsManipulationActiveReq",
    "COM_StartRbsManipulationReq",
    "COM_StartRbsManipulationCyclicReq",
    "COM_StopRbsManipulationReq",
    "COM_SaveRbsManipulationReq",
    "COM_DeleteRbsManipulationReq",
};

TEST(ComExports, TheDynamicSymbolTableHoldsExactlyTheTable)
{
    // The option -D lists the dynamic symbols, the ones other programs can bind to, and
    // --defined-only leaves out those the library merely imports. The quotes keep a path with
    // spaces in one piece.
    const std::string command = "nm -D --defined-only '" + libraryPath() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> found;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        char type = 0;
        char name[900] = {};
        // A line reads like "0000000000001230 T COM_Close": the address is skipped, then type and
        // name are taken. The width 899 leaves room for the terminator in name. Symbols without
        // the COM_ prefix are passed over, so only that prefix is held to the table.
        if (std::sscanf(line, "%*s %c %899s", &type, name) == 2 && std::strncmp(name, "COM_", 4) == 0) {
            // T marks a global symbol in the code section; data or a weak symbol under the same
            // prefix would fail.
            EXPECT_EQ(type, 'T') << name;
            found.insert(name);
        }
    }
    // The exit status of the command, so a missing or failing nm is reported as such and not only
    // as an empty set.
    EXPECT_EQ(::pclose(pipe), 0);
    // Comparing whole sets catches a missing export as well as an extra one, so a new COM_
    // function has to be added to the table too.
    EXPECT_EQ(found, ExportedNames);
}

TEST(ComExports, GetVersionHasNoReqName)
{
    // RTLD_NOLOAD gives a handle to the library already in the process and loads nothing, or null
    // if it is not there. It still counts as an open, hence the dlclose at the end.
    void* self = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(::dlsym(self, "COM_GetVersionReq"), nullptr);
    EXPECT_NE(::dlsym(self, "COM_GetVersion"), nullptr);
    ::dlclose(self);
}

TEST(ComDllVersion, ReadsTheFourNumbersOfTheLibraryFile)
{
    uint8_t version[4] = {};
    EXPECT_EQ(COM_GetDllVersion(version), 0);
    EXPECT_EQ(Bytes(version, version + 4), (Bytes{1, 7, 3, 0}));
    EXPECT_EQ(COM_GetDllVersion(nullptr), COM_FAILED);
}

TEST(ComDllVersion, ALibraryFileOfAnotherNameFails)
{
    // The process id in the folder name keeps test runs at the same time from overwriting each
    // other's copy.
    const auto folder = std::filesystem::path(::testing::TempDir()) / ("relayo-copy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto copy = folder / "libPlainCom.so";
    std::filesystem::copy_file(libraryPath(), copy, std::filesystem::copy_options::overwrite_existing);
    // The copy is a different file, so the loader maps it as a second library beside the first.
    // RTLD_LOCAL keeps its symbols out of the global scope.
    void* other = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr) << ::dlerror();
    // Looked up through the copy's handle: calling COM_GetDllVersion by name would reach the
    // library the test is linked with.
    auto* getVersion = reinterpret_cast<int (*)(uint8_t*)>(::dlsym(other, "COM_GetDllVersion"));
    ASSERT_NE(getVersion, nullptr);
    uint8_t version[4] = {9, 9, 9, 9};
    EXPECT_EQ(getVersion(version), COM_FAILED);
    // The nines are still there, so a failed call leaves the output bytes untouched.
    EXPECT_EQ(Bytes(version, version + 4), Bytes(4, 9));
    ::dlclose(other);
    std::filesystem::remove_all(folder);
}

// Every command function, called on a handle.
const std::vector<std::pair<const char*, std::function<int(COM_Handle)>>>& everyCommand()
{
    // Static, so the lambdas can use these without capturing them and they outlive this function.
    // They also carry values from one call to the next: the nic filled by GetNicConfigReq is what
    // SetNicConfigReq sends back.
    static COM_HwConfig hw;
    static COM_SwConfig sw;
    static COM_FpgaConfig fpga;
    static COM_DeviceStatus status;
    static COM_RbsStatus rbs;
    static COM_MacAddress mac;
    static COM_NicConfig nic;
    static COM_StreamRecord records[2];
    static int count, hwCount;
    static uint8_t bytes[4] = {1, 2, 3, 4}, version[4], kind, id[4], active;
    static bool flag;
    static uint64_t serial, stamp;
    static char text[16];
    static const std::vector<std::pair<const char*, std::function<int(COM_Handle)>>> calls = {
        {"GetConnectedHwReq", [](COM_Handle h) { return COM_GetConnectedHwReq(h, &hwCount, &kind, id, &flag); }},
        {"GetVersion", [](COM_Handle h) { return COM_GetVersion(h, version); }},
        {"LockHw", [](COM_Handle h) { return COM_LockHw(h, 1); }},
        {"UnlockHw", [](COM_Handle h) { return COM_UnlockHw(h, 1); }},
        {"GetSerialReq", [](COM_Handle h) { return COM_GetSerialReq(h, &serial); }},
        {"GetMacReq", [](COM_Handle h) { return COM_GetMacReq(h, &mac); }},
        {"SetSerialReq", [](COM_Handle h) { return COM_SetSerialReq(h, 0x0102030405060708ull); }},
        {"SetMacReq",
         [](COM_Handle h) {
             return COM_SetMacReq(h, COM_MacAddress{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
         }},
        {"GetNicConfigReq", [](COM_Handle h) { return COM_GetNicConfigReq(h, &nic); }},
        {"SetNicConfigReq", [](COM_Handle h) { return COM_SetNicConfigReq(h, nic); }},
        {"GetHwConfigReq", [](COM_Handle h) { return COM_GetHwConfigReq(h, &hw); }},
        {"GetSwConfigReq", [](COM_Handle h) { return COM_GetSwConfigReq(h, &sw); }},
        {"GetFPGAConfig", [](COM_Handle h) { return COM_GetFPGAConfig(h, &fpga); }},
        {"AppStart", [](COM_Handle h) { return COM_AppStart(h); }},
        {"AppStop", [](COM_Handle h) { return COM_AppStop(h); }},
        {"GetStatus", [](COM_Handle h) { return COM_GetStatus(h, &status); }},
        {"StreamStart", [](COM_Handle h) { return COM_StreamStart(h, 5, 0); }},
        {"StreamReceive",
         [](COM_Handle h) {
             // Goes in as the room in records and comes out as the number delivered, so it has to
             // be set again before each call.
             count = 2;
             return COM_StreamReceive(h, 5, 0, records, &count);
         }},
        {"StreamStop", [](COM_Handle h) { return COM_StreamStop(h, 5, 0); }},
        {"ChangeSignal", [](COM_Handle h) { return COM_ChangeSignal(h, 1, 0, 4, bytes); }},
        {"ChangePDU", [](COM_Handle h) { return COM_ChangePDU(h, 1, 0, 4, bytes); }},
        {"ChangeControlReq", [](COM_Handle h) { return COM_ChangeControlReq(h, 1, 0, 4, bytes); }},
        {"ChangeMsg", [](COM_Handle h) { return COM_ChangeMsg(h, 1, 0, 5, 6, 4, bytes); }},
        {"GetRBSStatus", [](COM_Handle h) { return COM_GetRBSStatus(h, &rbs); }},
        {"RBSEcuControl", [](COM_Handle h) { return COM_RBSEcuControl(h, 1, 0, 1, 1); }},
        {"RBSEcuFullControl", [](COM_Handle h) { return COM_RBSEcuFullControl(h, 1, 1); }},
        {"TimeStampReq", [](COM_Handle h) { return COM_TimeStampReq(h, &stamp); }},
        {"VersionStringReq", [](COM_Handle h) { return COM_VersionStringReq(h, text); }},
        {"RbsManipulationReq", [](COM_Handle h) { return COM_RbsManipulationReq(h, COM_RbsManipulationData{}); }},
        {"GetRbsManipulationActiveReq", [](COM_Handle h) { return COM_GetRbsManipulationActiveReq(h, &active); }},
        {"StartRbsManipulationReq", [](COM_Handle h) { return COM_StartRbsManipulationReq(h); }},
        {"StartRbsManipulationCyclicReq", [](COM_Handle h) { return COM_StartRbsManipulationCyclicReq(h); }},
        {"StopRbsManipulationReq", [](COM_Handle h) { return COM_StopRbsManipulationReq(h); }},
        {"SaveRbsManipulationReq", [](COM_Handle h) { return COM_SaveRbsManipulationReq(h); }},
        {"DeleteRbsManipulationReq", [](COM_Handle h) { return COM_DeleteRbsManipulationReq(h); }},
        {"Download", [](COM_Handle h) { return COM_Download(h, 0, bytes, 0); }},
        {"Download_FPGA", [](COM_Handle h) { return COM_Download_FPGA(h, 0, bytes, 0); }},
    };
    return calls;
}

// The device on its own thread at a free port, and a handle to it.
class ComDevice : public ::testing::Test {
protected:
    ComDevice()
    {
        // The checks here are EXPECT because the ASSERT macros return from the function, which a
        // constructor does not allow.
        device = std::make_unique<PockletServer>(relayo::test::deviceOptions(nullptr));
        EXPECT_TRUE(device->ok()) << device->error();
        EXPECT_TRUE(device->start());
        EXPECT_EQ(COM_TcpOpen(&handle, "127.0.0.1", device->tcpPort()), 0);
    }
    ~ComDevice() override
    {
        // Skipped when opening failed or when a test has closed the handle itself and set it to
        // null.
        if (handle)
            COM_Close(handle);
        device->stop();
    }
    // The newest request the device recorded, or a default one when there is none, so that a
    // comparison fails instead of reading an empty list.
    sim::pocklet::RecordedRequest last() const
    {
        const auto all = device->requests();
        return all.empty() ? sim::pocklet::RecordedRequest{} : all.back();
    }
    // Goes behind the flat interface: the handle is a pointer to a RelayoInterface. The result is
    // null once the stream has been stopped, so fetch the reader anew instead of keeping the
    // pointer.
    ComStreamReaderThread* reader(uint16_t stream) const
    {
        return static_cast<RelayoInterface*>(handle)->StreamReader(stream);
    }

    std::unique_ptr<PockletServer> device;
    COM_Handle handle = nullptr;
};

TEST_F(ComDevice, ANullHandleAnswersTwoAndSendsNothing)
{
    // Each command has to check the handle before it uses its other arguments or sends anything;
    // the request count of 0 below confirms the second part.
    for (const auto& [name, call] : everyCommand())
        EXPECT_EQ(call(nullptr), COM_NULL_HANDLE) << name;
    EXPECT_EQ(COM_Close(nullptr), COM_NULL_HANDLE);
    EXPECT_EQ(device->requestCount(), 0u);
    EXPECT_LE(device->connectionsAccepted(), 1u); // the address probe of COM_TcpOpen
}

TEST_F(ComDevice, EveryCommandEndToEnd)
{
    // The stream stays started between the three stream calls; the empty downloads go over TFTP.
    for (const auto& [name, call] : everyCommand()) {
        // Made a string so that the comparison is of text; the table holds plain character
        // pointers.
        const std::string n = name;
        if (n == "Download" || n == "Download_FPGA")
            continue;
        EXPECT_EQ(call(handle), 0) << name;
    }
    // The table has 37 rows, so 34 requests are expected. A new row that sends no frame changes
    // the 3.
    EXPECT_EQ(device->requestCount(), everyCommand().size() - 3); // StreamReceive and downloads send no frame
    const auto requests = device->requests();
    // The sequence numbers of a handle start at 1 and go up by one with each request, so a request
    // sent twice or left out breaks the row from there on.
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].sequence, uint8_t(i + 1));
}

TEST_F(ComDevice, RequestsAndRepliesOfTheFlatInterface)
{
    EXPECT_EQ(COM_SetMacReq(handle, COM_MacAddress{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}), 0);
    EXPECT_EQ(last().payload, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));

    // This call takes a null output, still sends its request and succeeds, unlike the three calls
    // below, which refuse a null pointer.
    EXPECT_EQ(COM_GetHwConfigReq(handle, nullptr), 0);
    EXPECT_EQ(last().group, 3);
    EXPECT_EQ(last().code, 1);

    EXPECT_EQ(COM_GetVersion(handle, nullptr), COM_NULL_OUTPUT);
    EXPECT_EQ(COM_GetSerialReq(handle, nullptr), COM_NULL_OUTPUT);
    EXPECT_EQ(COM_ChangeSignal(handle, 1, 0, 1, nullptr), COM_NULL_OUTPUT);

    // By type: the int takes payload byte 1, the byte takes byte 0.
    device->withState([](sim::pocklet::PockletState& s) {
        s.connectedKind = 0x21;
        s.connectedCount = 0x43;
        // The four id bytes come out lowest first: 0x11223344 is delivered as 44 33 22 11.
        s.connectedId = 0x11223344;
        s.connectedFlag = 0;
    });
    int count = 0;
    uint8_t kind = 0, id[4] = {};
    // Starts as the opposite of the expected value, so the check below shows that the call wrote
    // it.
    bool flag = true;
    EXPECT_EQ(COM_GetConnectedHwReq(handle, &count, &kind, id, &flag), 0);
    EXPECT_EQ(count, 0x43);
    EXPECT_EQ(kind, 0x21);
    EXPECT_EQ(Bytes(id, id + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_FALSE(flag);

    sim::pocklet::ReplyFault refused;
    // A status other than 0 in the device's reply becomes the return value of the call, here 2.
    // The fault is set for one use, so the serial requests after it succeed again.
    refused.status = 2;
    device->setFault(1, 7, refused, Repeat::Once);
    COM_MacAddress mac{};
    EXPECT_EQ(COM_GetMacReq(handle, &mac), 2);

    uint64_t serial = 0;
    // All eight bytes differ and the top bit is set, so a value cut to 32 bits or put together in
    // the wrong order on one side would not come back the same.
    EXPECT_EQ(COM_SetSerialReq(handle, 0xFEDCBA98'76543210ull), 0);
    EXPECT_EQ(COM_GetSerialReq(handle, &serial), 0);
    EXPECT_EQ(serial, 0xFEDCBA98'76543210ull);
}

TEST(ComOpen, NothingListening)
{
    // A port taken and released: nobody listens there.
    PockletServer probe(relayo::test::deviceOptions(nullptr));
    const uint16_t port = probe.tcpPort();
    probe.refuseConnections(true);
    COM_Handle handle = nullptr;
    // Opening succeeds although no connection can be made; the failure shows only at the first
    // command, as COM_NO_REPLY. Callers cannot take a 0 from here as proof that a device is there,
    // and the handle still has to be closed.
    EXPECT_EQ(COM_TcpOpen(&handle, "127.0.0.1", port), 0);
    ASSERT_NE(handle, nullptr);
    uint8_t version[4];
    EXPECT_EQ(COM_GetVersion(handle, version), COM_NO_REPLY);
    EXPECT_EQ(COM_Close(handle), 0);

    EXPECT_EQ(COM_TcpOpen(nullptr, "127.0.0.1", port), COM_NULL_OUTPUT);
    int somewhere = 0;
    // Any value other than null will do: the null found afterwards shows that a refused open
    // clears the caller's handle.
    handle = &somewhere;
    EXPECT_EQ(COM_TcpOpen(&handle, nullptr, port), COM_NULL_OUTPUT);
    EXPECT_EQ(handle, nullptr);
}

// Record i has the id 0x100 + i and the time stamp i, so each record tells its place in the flood.
// The data byte wraps after 255 and cannot serve for that.
std::vector<sim::pocklet::StreamRecordSpec> numberedRecords(int count)
{
    std::vector<sim::pocklet::StreamRecordSpec> records;
    for (int i = 0; i < count; ++i)
        records.push_back(sim::pocklet::canRecord(1, 0x100 + uint32_t(i), {uint8_t(i)}, false, true, uint64_t(i)));
    return records;
}

TEST_F(ComDevice, TheNewest501OfAFloodAreKept)
{
    device->setStreamRecords(numberedRecords(600));
    ASSERT_EQ(COM_StreamStart(handle, 1, 0), 0);
    ASSERT_NE(reader(1), nullptr);
    // In bursts the loopback socket holds while the reader drains it.
    for (int burst = 1; burst <= 6; ++burst) {
        ASSERT_EQ(device->sendStreamFrames(1, 100), 100);
        // The count runs over the whole life of the stream, records since pushed out included,
        // hence 100 * burst and not 100.
        ASSERT_TRUE(reader(1)->WaitReceived(uint64_t(100 * burst), tvtest::guard()));
    }
    std::vector<COM_StreamRecord> records(600);
    int count = 600;
    ASSERT_EQ(COM_StreamReceive(handle, 1, 0, records.data(), &count), 0);
    ASSERT_EQ(count, 501);
    // 600 received and 501 kept means that the oldest 99, stamped 0 to 98, were pushed out. The
    // first record is therefore number 99 and the last, at i = 500, number 599.
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(records[size_t(i)].timeStamp, uint64_t(99 + i));
        EXPECT_EQ(records[size_t(i)].canId, uint32_t(0x100 + 99 + i));
    }
    // The fetch above emptied the store. A started stream with nothing in it gives success and a
    // count of 0, not an error.
    count = 10;
    EXPECT_EQ(COM_StreamReceive(handle, 1, 0, records.data(), &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(ComDevice, StreamsOnTheirOwnPortsAndOnlyFromTheDevice)
{
    // The device sends these in turn, one for each frame, whatever the stream: the first goes out
    // on stream 1, the second on stream 2 and the third with the foreign frame. The checks below
    // depend on this order.
    device->setStreamRecords({
        sim::pocklet::flexRayRecord(1, 0x7FF, 5, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}, 0x00000002'00000010ull),
        sim::pocklet::canRecord(2, 0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8}, true, false, 3),
        sim::pocklet::canRecord(3, 0x55, {9, 9, 9}, false, false, 4),
    });
    ASSERT_EQ(COM_StreamStart(handle, 1, 0), 0);
    ASSERT_EQ(COM_StreamStart(handle, 2, 0), 0);
    // A second start is refused and leaves the running stream working, as the frames received
    // below show.
    EXPECT_EQ(COM_StreamStart(handle, 2, 0), COM_STREAM_STARTED);
    const auto started = device->startedStreams();
    // A stream's port is the device's TCP port plus the stream number.
    EXPECT_EQ(started.at(1).port, device->tcpPort() + 1);
    EXPECT_EQ(started.at(2).port, device->tcpPort() + 2);

    ASSERT_EQ(device->sendStreamFrames(1, 1), 1);
    ASSERT_EQ(device->sendStreamFrames(2, 1), 1);
    ASSERT_TRUE(reader(1)->WaitReceived(1, tvtest::guard()));
    ASSERT_TRUE(reader(2)->WaitReceived(1, tvtest::guard()));
    COM_StreamRecord records[10];
    int count = 10;
    ASSERT_EQ(COM_StreamReceive(handle, 1, 0, records, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].recordType, 1u);
    EXPECT_EQ(records[0].frameId, 0x7FF);
    // FlexRay counts its payload in two-byte words, so 8 bytes give 4.
    EXPECT_EQ(records[0].payloadLength, 4);
    EXPECT_EQ(records[0].cycle, 5);
    EXPECT_EQ(records[0].timeStamp, 0x00000002'00000010ull);
    count = 10;
    ASSERT_EQ(COM_StreamReceive(handle, 2, 0, records, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].recordType, 2u);
    EXPECT_EQ(records[0].canId, 0x1ABCDEFu);
    EXPECT_EQ(records[0].dataLength, 8);
    EXPECT_EQ(records[0].canFlag5, 1);
    EXPECT_EQ(records[0].canFlag7, 0);

    // A frame from another address is passed over; a short frame gives what it holds.
    device->setStreamFault(sim::pocklet::StreamFault::ForeignAddress, Repeat::Once);
    ASSERT_EQ(device->sendStreamFrames(1, 1), 1);
    device->setStreamFault(sim::pocklet::StreamFault::ShortFrames, Repeat::Once);
    ASSERT_EQ(device->sendStreamFrames(1, 1), 1);
    // The 2 stands for the first frame and the short one. The foreign frame was sent before the
    // short one, so once the short one is counted, the foreign one has already been passed over.
    ASSERT_TRUE(reader(1)->WaitReceived(2, tvtest::guard()));
    count = 10;
    ASSERT_EQ(COM_StreamReceive(handle, 1, 0, records, &count), 0);
    ASSERT_EQ(count, 1);
    // The records go round: the foreign frame carried the third, the short one the first again.
    EXPECT_EQ(records[0].channel, 1);
    EXPECT_EQ(records[0].payloadLength, 127);
    // The ninth byte, past the eight of the record, reads as 0 and not as something left in the
    // buffer.
    EXPECT_EQ(Bytes(records[0].payload, records[0].payload + 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(reader(1)->Received(), 2u);

    EXPECT_EQ(COM_StreamStop(handle, 1, 0), 0);
    // Stopping removes the reader, so a later receive gives COM_NO_STREAM, where a started but
    // empty stream would give 0.
    EXPECT_EQ(reader(1), nullptr);
    count = 10;
    EXPECT_EQ(COM_StreamReceive(handle, 1, 0, records, &count), COM_NO_STREAM);
}

TEST_F(ComDevice, ClosingUnderAFloodReturnsPromptly)
{
    ASSERT_EQ(COM_StreamStart(handle, 1, 0), 0);
    // Atomic because the flood thread reads it while this thread writes it.
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding.load())
            device->sendStreamFrames(1, 50);
    });
    // Makes sure the flood is really arriving before the close is timed; otherwise the close might
    // find an idle reader and prove nothing.
    ASSERT_TRUE(reader(1)->WaitReceived(200, tvtest::guard()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(COM_Close(handle), 0);
    // Keeps the fixture's destructor from closing the same handle again.
    handle = nullptr;
    // A reader that took the flood over its stop would keep the close for as long as the flood goes on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, tvtest::guard());
    // The flood goes on through the close and ends only here. The thread uses local variables by
    // reference and has to be joined before they go, and destroying a thread that is still
    // joinable would terminate the process.
    flooding = false;
    flood.join();
}

} // namespace
