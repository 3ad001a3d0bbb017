#include "sim/pocklet/PockletServer.h"
#include "sim/pocklet/PrivateNetwork.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::pocklet {
namespace {

using namespace std::chrono_literals;

// The device on its own thread with the monotonic clock, as the program runs it.
TEST(ServerThread, AnswersConnectionsAndStopsAtOnce)
{
    PockletOptions options;
    options.tcpPort = 0;
    options.firmwarePort = 0;
    options.fpgaPort = 0;
    PockletServer device(options);
    ASSERT_TRUE(device.ok()) << device.error();
    ASSERT_TRUE(device.start());
    EXPECT_FALSE(device.start());

    for (uint8_t sequence = 1; sequence <= 3; ++sequence) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        a.sin_port = htons(device.tcpPort());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const auto frame = encodeFrame(0x83, 6, sequence, {});
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        ASSERT_TRUE(device.waitForRequests(sequence, tvtest::guard()));
        uint8_t reply[26];
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, tvtest::guardMs()), 1);
        ASSERT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), ssize_t(sizeof reply));
        EXPECT_EQ(reply[6], sequence);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 8), 16), "Pocklet V2.1.0.7");
        ::close(fd);
    }
    device.stop();
    EXPECT_EQ(device.requestCount(), 3u);
}

TEST(ServerThread, APrivilegedPortIsReportedWhenItCannotBeHad)
{
    PockletOptions options;
    options.tcpPort = 0;
    options.firmwarePort = 0;
    options.fpgaPort = 0;
    options.address = "no address";
    PockletServer device(options);
    EXPECT_FALSE(device.ok());
    EXPECT_FALSE(device.error().empty());
    EXPECT_FALSE(device.start());
}

// A socket bound as another program may bind one: ready to share its port (SO_REUSEADDR).
struct SharingSocket {
    explicit SharingSocket(int type, uint16_t port = 0)
    {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        a.sin_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
             && (type != SOCK_STREAM || ::listen(fd, 1) == 0);
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        this->port = ntohs(a.sin_port);
    }
    ~SharingSocket() { ::close(fd); }
    int fd = -1;
    bool bound = false;
    uint16_t port = 0;
};

// A device started on a port that another socket holds says which and why, and does not start:
// it never shares a port, though the other socket would.
TEST(ServerThread, APortAnotherSocketHoldsIsReportedAndNotShared)
{
    struct Case {
        const char* what;
        int type;
        uint16_t PockletOptions::*port;
        const char* said;
    } const cases[] = {
        {"TCP", SOCK_STREAM, &PockletOptions::tcpPort, "cannot listen on TCP port "},
        {"TFTP firmware", SOCK_DGRAM, &PockletOptions::firmwarePort, "cannot bind TFTP port "},
        {"TFTP FPGA", SOCK_DGRAM, &PockletOptions::fpgaPort, "cannot bind TFTP port "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SharingSocket holder(c.type);
        ASSERT_TRUE(holder.bound);
        PockletOptions options;
        options.tcpPort = 0;
        options.firmwarePort = 0;
        options.fpgaPort = 0;
        options.*c.port = holder.port;
        PockletServer device(options);
        EXPECT_FALSE(device.ok());
        EXPECT_EQ(device.error(),
                  c.said + std::to_string(holder.port) + ": Address already in use (another program or device holds it)");
        EXPECT_FALSE(device.start());
    }
}

// Where the system has one port left for sockets bound to port 0 and another socket holds it,
// ready to share it, the device cannot open its sockets and says so: it never takes a port that
// another socket holds, so no other socket can take the datagrams meant for it.
TEST(ServerThread, APortAskedForAsAnyIsNeverOneAnotherSocketHolds)
{
    const ChildRun run = runInPrivateNetwork(
        [](std::string& report) {
            report = setLocalPortRange(40000, 40000);
            if (!report.empty())
                return 2;
            const SharingSocket holder(SOCK_DGRAM);
            PockletOptions options;
            options.tcpPort = 0;
            options.firmwarePort = 0;
            options.fpgaPort = 0;
            PockletServer device(options);
            report = "holder " + std::to_string(holder.port) + ": " + device.error();
            return device.ok() ? 1 : 0;
        },
        tvtest::guard());
    if (!run.namespaced)
        GTEST_SKIP() << "no private network: " << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "holder 40000: cannot bind TFTP port 0: Address already in use (another program or device "
                          "holds it)");
}

} // namespace
} // namespace sim::pocklet
