/*
 * Exchanges UDP datagrams with one IPv4 host, each wait limited by a replaceable clock. Startup
 * parses the host, opens the socket and fills in the peer address; without an open socket reads
 * and writes give 0. Both reads run through one receive loop that drops datagrams of other hosts,
 * and both sends through one send routine. Read moves the peer port to that of the sender, so the
 * next Write goes to the port that spoke last, while ReceiveFrom and SendTo leave the peer alone.
 */
#include "relayo/UdpStream.h"

#include "relayo/SocketSupport.h"
#include "relayo/StreamClock.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

using relayo::StreamClock;
using namespace relayo::detail;

AbstractStream::~AbstractStream() = default;

UdpStream::UdpStream(const char* host, short port, const char* localAddress, unsigned short localPort,
                     unsigned int timeoutMs)
    : UdpStream(host, port, localAddress, localPort, timeoutMs, relayo::SystemStreamClock())
{
}

UdpStream::UdpStream(const char* host, short port, const char* localAddress, unsigned short localPort,
                     unsigned int timeoutMs, StreamClock& clock)
    : timeoutMs_(timeoutMs),
      blocking_(timeoutMs != 0),
      host_(host ? host : ""),
      port_(uint16_t(port)),
      localAddress_(localAddress ? localAddress : ""),
      localPort_(localPort),
      clock_(&clock)
{
}

UdpStream::~UdpStream()
{
    CloseDescriptor(socket_);
}

int UdpStream::Startup()
{
    return Init() ? 1 : 0;
}

bool UdpStream::Init()
{
    // Closing first lets Startup be called again without leaking the earlier descriptor.
    CloseDescriptor(socket_);
    const auto host = ParseIpv4(host_);
    if (!host)
        return false;
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return false;
    if (!blocking_)
        SetNonBlocking(socket_, true);
    // Puts the configured port back, so a port learned by Read does not outlive a restart.
    peer_ = MakeAddress(*host, port_);
    if (localAddress_.empty() && localPort_ == 0)
        return true;
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    // A local port without an address binds on every interface.
    const auto local = localAddress_.empty() ? std::optional<in_addr>(any) : ParseIpv4(localAddress_);
    if (!local)
        return false;
    local_ = MakeAddress(*local, localPort_);
    return ::bind(socket_, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) == 0;
}

int UdpStream::TearDown()
{
    CloseDescriptor(socket_);
    return 0;
}

int UdpStream::BytesToRead()
{
    return PendingBytes(socket_);
}

int UdpStream::ReceiveFrom(unsigned char* buffer, int length, std::chrono::microseconds limit, uint16_t* senderPort,
                           int* datagramLength)
{
    return Receive(buffer, length, limit, senderPort, datagramLength, true);
}

int UdpStream::Receive(unsigned char* buffer, int length, std::chrono::microseconds limit, uint16_t* senderPort,
                       int* datagramLength, bool waitPastForeign)
{
    // A negative length has to stop here: the cast to size_t would turn it into a huge buffer
    // size.
    if (socket_ < 0 || length < 0)
        return 0;
    // Fixed once, so retries after errors or foreign datagrams share one span instead of each
    // starting a new one.
    const auto end = clock_->Now() + limit;
    for (;;) {
        if (blocking_) {
            const auto left = std::max(end - clock_->Now(), std::chrono::microseconds(0));
            if (clock_->WaitFor(socket_, StreamClock::Wait::Readable, left) != StreamClock::Outcome::Ready)
                return 0;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the result the datagram's full length: 600 bytes into a buffer of 516
        // give n = 600, of which the caller gets 516 returned and 600 in datagramLength.
        // MSG_DONTWAIT keeps the call from blocking when the readiness has gone stale.
        const ssize_t n = ::recvfrom(socket_, buffer, size_t(length), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // Readable but nothing to take (an ICMP error consumed, a datagram dropped by the
            // kernel): wait on within the same span.
            if (blocking_ && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) && clock_->Now() < end)
                continue;
            return 0;
        }
        // The port is left out of the comparison, so an answer from a new port of the host still
        // counts.
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer_.sin_addr.s_addr) {
            ++foreign_;
            // A caller that sized its buffer by the datagram it saw waiting must not get the next
            // one, which may be longer: it comes back as after any wait that brought nothing.
            if (!waitPastForeign || !blocking_ || clock_->Now() >= end)
                return 0;
            continue;
        }
        if (senderPort)
            *senderPort = ntohs(from.sin_port);
        if (datagramLength)
            *datagramLength = int(n);
        return int(std::min<ssize_t>(n, length));
    }
}

int UdpStream::Read(unsigned char* buffer, int length)
{
    uint16_t sender = 0;
    // sender stays 0 unless a datagram of the host was accepted, so a timeout or a foreign
    // datagram leaves the peer port as it was.
    const int n = Receive(buffer, length, TimeoutSpan(), &sender, nullptr, false);
    // An empty datagram still names its sender.
    if (sender != 0)
        peer_.sin_port = htons(sender);
    return n;
}

int UdpStream::SendDatagram(const unsigned char* data, int length, const sockaddr_in& to)
{
    if (socket_ < 0 || length < 0)
        return 0;
    if (blocking_
        && clock_->WaitFor(socket_, StreamClock::Wait::Writable, TimeoutSpan()) != StreamClock::Outcome::Ready)
        return 0;
    const ssize_t n = ::sendto(socket_, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? 0 : int(n);
}

int UdpStream::Write(const unsigned char* data, int length)
{
    return SendDatagram(data, length, peer_);
}

int UdpStream::SendTo(const unsigned char* data, int length, uint16_t port)
{
    // Works on a copy, so a later Write still goes to the earlier peer port.
    sockaddr_in to = peer_;
    to.sin_port = htons(port);
    return SendDatagram(data, length, to);
}
