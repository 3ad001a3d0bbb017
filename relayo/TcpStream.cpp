/*
 * Runs a TCP client connection behind the stream interface. The constructor opens a short-lived
 * probe connection to learn the local address; Startup opens the one that Read, Write and
 * BytesToRead use until TearDown. Both go through Connect, which returns its socket in
 * non-blocking mode. A time-out of 0 makes Read and Write return at once; any other bounds their
 * wait through the clock.
 */
#include "relayo/TcpStream.h"

#include "relayo/SocketSupport.h"
#include "relayo/StreamClock.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

using relayo::StreamClock;
using namespace relayo::detail;

TcpStream::TcpStream(const char* host, short port, const char* localAddress, unsigned short localPort,
                     unsigned int timeout)
    : TcpStream(host, port, localAddress, localPort, timeout, relayo::SystemStreamClock())
{
}

TcpStream::TcpStream(const char* host, short port, const char* localAddress, unsigned short localPort,
                     unsigned int timeout, StreamClock& clock)
    : host_(host ? host : ""),
      port_(uint16_t(port)),
      localAddress_(localAddress ? localAddress : ""),
      localPort_(localPort),
      timeout_(timeout),
      blocking_(timeout != 0),
      clock_(&clock)
{
    // A blocking connect here could hang for minutes on an unreachable host, on the caller's
    // (often the GUI) thread; the bounded one gives the same address, or 0 as the blocking one
    // would after its failure.
    int probe = Connect(false, true);
    if (probe < 0)
        return;
    sockaddr_in name{};
    socklen_t length = sizeof name;
    // The system chooses the source address when it routes the connection, so it can be read only
    // after connect. The probe is not bound, so the route decides the address and the local port
    // stays free for Init.
    if (::getsockname(probe, reinterpret_cast<sockaddr*>(&name), &length) == 0 && name.sin_family == AF_INET)
        sourceAddress_ = name.sin_addr.s_addr;
    CloseDescriptor(probe);
}

TcpStream::~TcpStream()
{
    CloseDescriptor(socket_);
}

int TcpStream::Connect(bool bindLocal, bool requireConnected)
{
    const auto host = ParseIpv4(host_);
    if (!host)
        return -1;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (bindLocal && !localAddress_.empty()) {
        const auto local = ParseIpv4(localAddress_);
        local_ = local ? MakeAddress(*local, localPort_) : sockaddr_in{};
        // A local address that does not parse fails the connection instead of falling back to one
        // the system picks.
        if (!local || ::bind(s, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) != 0) {
            CloseDescriptor(s);
            return -1;
        }
    }
    peer_ = MakeAddress(*host, port_);
    if (!SetNonBlocking(s, true)) {
        CloseDescriptor(s);
        return -1;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_) == 0)
        return s;
    if (errno != EINPROGRESS
        || clock_->WaitFor(s, StreamClock::Wait::Writable, ConnectWait) != StreamClock::Outcome::Ready) {
        CloseDescriptor(s);
        return -1;
    }
    // A refused connection also ends the wait as ready. The probe needs a real connection and
    // checks SO_ERROR; Init leaves the check out.
    if (requireConnected) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            CloseDescriptor(s);
            return -1;
        }
    }
    return s;
}

int TcpStream::Startup()
{
    return Init() ? 1 : 0;
}

bool TcpStream::Init()
{
    // A repeated Startup replaces the old connection, which would otherwise leak its descriptor.
    CloseDescriptor(socket_);
    // A connection refused within the wait is reported ready like an accepted one; the failure
    // then shows at the first write.
    socket_ = Connect(true, false);
    if (socket_ < 0)
        return false;
    // Read and Write pass MSG_DONTWAIT in either mode, so their waiting happens in WaitFor alone.
    if (blocking_)
        SetNonBlocking(socket_, false);
    return true;
}

int TcpStream::TearDown()
{
    CloseDescriptor(socket_);
    return 0;
}

int TcpStream::Read(unsigned char* buffer, int length)
{
    if (socket_ < 0 || length <= 0)
        return 0;
    if (blocking_
        && clock_->WaitFor(socket_, StreamClock::Wait::Readable, TimeoutSpan()) != StreamClock::Outcome::Ready)
        return 0;
    const ssize_t n = ::recv(socket_, buffer, size_t(length), MSG_DONTWAIT);
    // A 0 stands for a time-out, no data, an error and an orderly close by the peer alike. The
    // socket stays open in each case, so IsValid does not reveal a lost connection.
    return n < 0 ? 0 : int(n);
}

int TcpStream::Write(const unsigned char* data, int length)
{
    if (socket_ < 0 || length <= 0)
        return 0;
    if (blocking_
        && clock_->WaitFor(socket_, StreamClock::Wait::Writable, TimeoutSpan()) != StreamClock::Outcome::Ready)
        return 0;
    const ssize_t n = ::send(socket_, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 ? 0 : int(n);
}

int TcpStream::BytesToRead()
{
    return PendingBytes(socket_);
}
