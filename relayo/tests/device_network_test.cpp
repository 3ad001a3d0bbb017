/*
 * Runs the library's TCP, TFTP and UDP classes over real loopback sockets against a simulated
 * device in the same thread. Time is virtual, and the clock's pump callback lets the device work
 * while the library waits, so nothing else has to run alongside. One test makes a version exchange
 * and two downloads, on the fixed ports inside a private network namespace where possible and on
 * shifted ports otherwise. The other starts a stream, reads its datagrams, has one sent from a
 * foreign address and stops the stream again.
 */
#include "relayo/BufferedStreamReader.h"
#include "relayo/TcpStream.h"
#include "relayo/TftpClient.h"
#include "relayo/TftpPorts.h"
#include "relayo/UdpStream.h"
#include "relayo/tests/support/VirtualStreamClock.h"
#include "sim/pocklet/PockletServer.h"
#include "sim/pocklet/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace std::chrono_literals;
using relayo::test::VirtualStreamClock;
using sim::pocklet::PockletOptions;
using sim::pocklet::PockletServer;
using sim::pocklet::TftpEndpoint;

namespace {

// The test's own request frame.
std::vector<unsigned char> request(uint8_t group, uint8_t code, uint8_t sequence,
                                   std::vector<unsigned char> payload = {})
{
    // The length is that of the whole frame, high byte first: a payload of six bytes gives 0x0010.
    std::vector<unsigned char> f{
        0xF0, 0x5A, uint8_t((payload.size() + 10) >> 8), uint8_t(payload.size() + 10), group, code, sequence, 0};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(0xA5);
    f.push_back(0x0F);
    return f;
}

// One request on a fresh connection, as the library makes its exchanges; what came back.
std::vector<unsigned char> exchange(TcpStream& stream, BufferedStreamReader& reader, PockletServer& device,
                                    const std::vector<unsigned char>& frame)
{
    stream.Startup();
    if (stream.Write(frame.data(), int(frame.size())) != int(frame.size()))
        return {};
    // The device acts only when pumped: once here to take in the request, and once after the
    // teardown so that it notices the closed connection before the next exchange.
    device.pump();
    std::vector<unsigned char> got(BufferedStreamReader::WindowSize);
    got.resize(size_t(reader.Read(got.data(), int(got.size()), true)));
    stream.TearDown();
    device.pump();
    return got;
}

// The device at its own ports and the library at its download ports: a version request on TCP
// and an image to each TFTP endpoint. 0 when all went through, else why not in report.
int exerciseDevice(uint16_t tcpPort, std::string& report)
{
    // Declaration order matters: the streams and clients below are destroyed before the device,
    // and the device before the clocks it and they refer to. The pump callback holds a reference
    // to the device, so no waiting call may be made after the device is gone.
    platform::VirtualClock time;
    VirtualStreamClock clock(time);
    PockletOptions options;
    options.tcpPort = tcpPort;
    // Taking the ports from the library keeps both sides in step when a test port base is set.
    options.firmwarePort = relayo::FirmwareTftpPortInUse();
    options.fpgaPort = relayo::FpgaTftpPortInUse();
    options.clock = &time;
    PockletServer device(options);
    if (!device.ok()) {
        report = device.error();
        return 2;
    }
    clock.pump = [&device] { return device.pump(); };

    TcpStream stream("127.0.0.1", short(device.tcpPort()), nullptr, 0, 0, clock);
    if (stream.GetSourceIP() != inet_addr("127.0.0.1")) {
        report = "no source address";
        return 3;
    }
    BufferedStreamReader reader(&stream);
    const auto reply = exchange(stream, reader, device, request(0, 1, 1));
    const auto version = device.state().version;
    // Ten frame bytes and four version bytes make 14, with the version at offset 8. The size is
    // tested first, so a short reply is never read past its end.
    if (reply.size() != 14 || !std::equal(version.begin(), version.end(), reply.begin() + 8)
        || device.probeConnections() != 1) {
        report = "version exchange failed (" + std::to_string(reply.size()) + " bytes)";
        return 4;
    }

    // With TFTP's 512-byte blocks the firmware takes two blocks, 512 and 188 bytes, and the FPGA
    // image one. Different fill bytes and sizes would expose images that went to the wrong
    // endpoint.
    std::vector<unsigned char> firmware(700, 0x46), fpga(300, 0x47);
    TFTP::Client toFirmware("127.0.0.1", short(relayo::FirmwareTftpPortInUse()), nullptr, 0, clock);
    TFTP::Client toFpga("127.0.0.1", short(relayo::FpgaTftpPortInUse()), nullptr, 0, clock);
    if (toFirmware.Put(firmware.data(), unsigned(firmware.size()), "IMAGE.S19") != 0
        || toFpga.Put(fpga.data(), unsigned(fpga.size()), "IMAGE.S19") != 0) {
        report = std::string("download failed: ") + toFirmware.LastError() + toFpga.LastError();
        return 5;
    }
    if (device.tftpImage(TftpEndpoint::Firmware) != firmware || device.tftpImage(TftpEndpoint::Fpga) != fpga) {
        report = "images differ";
        return 6;
    }
    // The caller compares this text with a literal when the fixed ports are used, so the wording
    // is part of the check.
    report = "TCP " + std::to_string(device.tcpPort()) + ", TFTP "
           + std::to_string(device.tftpPort(TftpEndpoint::Firmware)) + " and "
           + std::to_string(device.tftpPort(TftpEndpoint::Fpga));
    return 0;
}

TEST(DeviceNetwork, TheDefaultPortsInAPrivateNetwork)
{
    // TARVIC_TEST_NO_NAMESPACE runs the fallback on machines that do have namespaces.
    sim::pocklet::ChildRun run;
    if (std::getenv("TARVIC_TEST_NO_NAMESPACE"))
        run.output = "TARVIC_TEST_NO_NAMESPACE is set";
    else
        run = sim::pocklet::runInPrivateNetwork([](std::string& report) { return exerciseDevice(1500, report); }, 30s);
    if (run.namespaced) {
        std::printf("ran in a private user and network namespace: %s\n", run.output.c_str());
        RecordProperty("network", "private namespace");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, "TCP 1500, TFTP 69 and 79");
        return;
    }
    // No namespace to be had: the library's test port base moves the TFTP ports above 1024.
    const unsigned short base = static_cast<unsigned short>(30000 + getpid() % 3000 * 10);
    std::printf("no private network namespace (%s): ran with the test port base %u\n", run.output.c_str(), base);
    RecordProperty("network", "test port base");
    relayo::SetTftpPortBaseForTests(base);
    std::string report;
    const int result = exerciseDevice(0, report);
    // The base is global to the process, so it is put back before the result is checked, and the
    // two last checks confirm that 69 and 79 are in use again.
    relayo::SetTftpPortBaseForTests(0);
    EXPECT_EQ(result, 0) << report;
    EXPECT_EQ(relayo::FirmwareTftpPortInUse(), 69);
    EXPECT_EQ(relayo::FpgaTftpPortInUse(), 79);
}

TEST(DeviceNetwork, StreamFramesAreTakenOnlyFromTheDeviceHost)
{
    platform::VirtualClock time;
    VirtualStreamClock clock(time);
    PockletOptions options;
    // Port 0 lets the system choose a free port, so the real number has to be asked from the
    // device afterwards.
    options.tcpPort = 0;
    options.firmwarePort = 0;
    options.fpgaPort = 0;
    options.clock = &time;
    PockletServer device(options);
    ASSERT_TRUE(device.ok()) << device.error();
    clock.pump = [&device] { return device.pump(); };
    const uint16_t port = device.tcpPort();

    // A reader as the library makes it: device host and TCP port, local port TCP port + stream.
    UdpStream reader("127.0.0.1", short(port), "", uint16_t(port + 1), 1000, clock);
    // The local port must be bound before the stream starts, since datagrams to an unbound port
    // are lost.
    ASSERT_EQ(reader.Startup(), 1);

    TcpStream stream("127.0.0.1", short(port), nullptr, 0, 0, clock);
    BufferedStreamReader window(&stream);
    // The address is in network byte order, so octets[0] is 127 for the loopback address; the
    // request wants the octets the other way round, 1, 0, 0, 127.
    const uint32_t source = stream.GetSourceIP();
    const auto* octets = reinterpret_cast<const unsigned char*>(&source);
    const auto reply =
        exchange(stream, window, device, request(0x81, 1, 1, {0, 1, octets[3], octets[2], octets[1], octets[0]}));
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(reply[5], 0x81);              // status reply ...
    EXPECT_EQ(reply[8] << 8 | reply[9], 0); // ... of success
    ASSERT_EQ(device.startedStreams().count(1), 1u);
    EXPECT_EQ(device.startedStreams().at(1).port, port + 1);

    EXPECT_EQ(device.sendStreamFrames(1, 3), 3);
    unsigned char datagram[4096];
    for (int i = 0; i < 3; ++i) {
        const int n = reader.Read(datagram, sizeof datagram);
        // Eight frame bytes and 16 fixed stream bytes come before the data, so a complete stream
        // frame is longer than 24.
        ASSERT_GT(n, 24);
        EXPECT_EQ(datagram[4], 0x81);
        EXPECT_EQ(datagram[5], 3);
    }
    device.setStreamFault(sim::pocklet::StreamFault::ForeignAddress, sim::pocklet::Repeat::Once);
    EXPECT_EQ(device.sendStreamFrames(1, 2), 2);
    // The frame from the other address is dropped; the next one of the device is read.
    EXPECT_EQ(reader.Read(datagram, sizeof datagram), 0);
    // A dropped datagram ends its Read with 0 and is counted; that call doesn't go on to the next
    // datagram, so a caller must not take 0 as the end of the stream.
    EXPECT_EQ(reader.ForeignDatagrams(), 1u);
    EXPECT_GT(reader.Read(datagram, sizeof datagram), 24);

    const auto stopped = exchange(stream, window, device, request(0x81, 2, 2, {0, 1}));
    ASSERT_EQ(stopped.size(), 12u);
    // A stopped stream sends no frames, which shows that the stop took effect beyond its reply.
    EXPECT_EQ(device.sendStreamFrames(1, 1), 0);
}

} // namespace
