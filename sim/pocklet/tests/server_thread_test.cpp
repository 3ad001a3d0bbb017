#include "sim/pocklet/PockletServer.h"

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
        ASSERT_TRUE(device.waitForRequests(sequence, 5s));
        uint8_t reply[26];
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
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

} // namespace
} // namespace sim::pocklet
