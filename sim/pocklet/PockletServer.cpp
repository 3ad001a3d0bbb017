/*
 * Plays the device on the network: framed commands over TCP, two TFTP endpoints and stream frames
 * over UDP, with faults a test can inject. stepLocked() does one round of non-blocking work,
 * driven either by loop() on the server's thread or by pump() on the caller's. A request goes from
 * readConnectionLocked() to handleFrameLocked(), which queues timed output that flushLocked()
 * sends once it is due. Sockets, queues, faults and counters are shared under mutex_, and methods
 * ending in Locked expect the caller to hold it. Setters that change what loop() waits for also
 * set wake_.
 */
#include "sim/pocklet/PockletServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::pocklet {
namespace {

constexpr uint64_t NsPerMs = 1'000'000;
// The most a pump goes round before it hands control back, so a flood cannot hold a test.
constexpr int MaxPumpRounds = 10'000;
// A transfer whose client has sent nothing for this long is given up: another client may start
// one. Longer than a client retries one block (Relayo's sends a block four times, 2 s apart).
constexpr uint64_t TransferAbandonedNs = 10'000 * NsPerMs;

// Leaves -1 behind, which the rest of the code takes as "no socket", so closing the same variable
// twice does nothing the second time.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool parseAddress(const std::string& text, in_addr& out)
{
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// A non-blocking socket bound to address:port, or -1 with errno saying why.
// Only the TCP listener may take its port again at once (it closes and opens again while it
// refuses connections). A datagram socket keeps its port to itself: with SO_REUSEADDR, Linux
// binds another such socket to the same port, even one asked for port 0, and that one then takes
// the datagrams meant for this one.
int boundSocket(int type, const std::string& address, uint16_t port, uint16_t* boundPort)
{
    in_addr a{};
    if (!parseAddress(address, a)) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (type == SOCK_STREAM) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // Closing can change errno, and callers build their error text from it after this returns.
        const int why = errno;
        closeFd(fd);
        errno = why;
        return -1;
    }
    // Port 0 lets the kernel choose, so the port is read back from the socket rather than taken
    // from the argument.
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    if (boundPort)
        *boundPort = ntohs(sa.sin_port);
    return fd;
}

// Why a bind failed, as the tail of an error text.
std::string bindFailure(int error)
{
    std::string why = std::string(": ") + std::strerror(error);
    if (error == EADDRINUSE)
        why += " (another program or device holds it)";
    else if (error == EACCES)
        why += " (ports below 1024 need privilege)";
    return why;
}

// Both values must already be in network byte order. TFTP peers are stored that way as received;
// stream targets are kept in host order and converted first.
sockaddr_in toAddress(uint32_t addressNetworkOrder, uint16_t portNetworkOrder)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addressNetworkOrder;
    sa.sin_port = portNetworkOrder;
    return sa;
}

// The result of the send is ignored: a datagram that cannot go out is simply lost, as UDP allows,
// and a socket that was not opened sends nothing.
void sendDatagram(int fd, const std::vector<uint8_t>& bytes, const sockaddr_in& to)
{
    if (fd >= 0)
        ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
}

// One datagram waiting on fd; a longer one than the buffer is cut to it.
template <size_t N>
ssize_t receiveDatagram(int fd, uint8_t (&buffer)[N], sockaddr_in& from)
{
    socklen_t length = sizeof from;
    return ::recvfrom(fd, buffer, N, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
}

std::vector<StreamRecordSpec> defaultRecords()
{
    return {flexRayRecord(0, 0x0012, 7, 0x1234, {0x11, 0x22, 0x33, 0x44}, 0x00000001'00000100ull),
            canRecord(1, 0x18FF1234, {1, 2, 3, 4, 5, 6, 7, 8}, true, false, 0x00000001'00000200ull)};
}

} // namespace

PockletServer::PockletServer(PockletOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &platform::systemClock()),
      streamRecords_(defaultRecords())
{
    if (!openListener())
        error_ = "cannot listen on TCP port " + std::to_string(options_.tcpPort) + bindFailure(errno);
    for (auto [which, port] :
         {std::pair{TftpEndpoint::Firmware, options_.firmwarePort}, std::pair{TftpEndpoint::Fpga, options_.fpgaPort}}) {
        Endpoint& e = endpoint(which);
        e.fd = boundSocket(SOCK_DGRAM, options_.address, port, &e.port);
        // Just the first failure is kept, so a later one does not hide the cause.
        if (e.fd < 0 && error_.empty())
            error_ = "cannot bind TFTP port " + std::to_string(port) + bindFailure(errno);
    }
    foreign_ = boundSocket(SOCK_DGRAM, options_.address, 0, nullptr);
    streamSocket_ = boundSocket(SOCK_DGRAM, options_.address, 0, nullptr);
    if ((foreign_ < 0 || streamSocket_ < 0) && error_.empty())
        error_ = "cannot open UDP sockets on " + options_.address + bindFailure(errno);
    // A failure here sets no error: the device still works, and stream frames meant for this
    // socket are dropped by sendDatagram().
    foreignStreamSocket_ = boundSocket(SOCK_DGRAM, options_.foreignAddress, 0, nullptr);
}

PockletServer::~PockletServer()
{
    // The thread is stopped before the lock is taken, because loop() needs mutex_ to finish its
    // round.
    stop();
    std::lock_guard lock(mutex_);
    for (auto& c : connections_)
        closeFd(c->fd);
    for (Endpoint* e : {&firmware_, &fpga_}) {
        closeFd(e->fd);
        closeFd(e->transfer);
    }
    closeFd(listener_);
    closeFd(foreign_);
    closeFd(streamSocket_);
    closeFd(foreignStreamSocket_);
}

bool PockletServer::openListener()
{
    // Once a port has been bound, opening again asks for that same port, even if the options said
    // 0, so clients find the device where it was.
    listener_ = boundSocket(SOCK_STREAM, options_.address, tcpPort_ ? tcpPort_ : options_.tcpPort, &tcpPort_);
    if (listener_ >= 0 && ::listen(listener_, 64) != 0)
        closeFd(listener_);
    return listener_ >= 0;
}

uint16_t PockletServer::tftpPort(TftpEndpoint which) const
{
    return endpoint(which).port;
}

bool PockletServer::start()
{
    if (!ok())
        return false;
    return thread_.start([this](platform::StopSignal& stop) { loop(stop); });
}

void PockletServer::stop()
{
    thread_.stop();
}

// Works under the lock, then sleeps in poll without it, so that other threads can call the setters
// and getters meanwhile. The descriptor list is built anew on each pass because connections and
// transfer sockets come and go.
void PockletServer::loop(platform::StopSignal& stop)
{
    std::vector<pollfd> fds;
    while (!stop.stopRequested()) {
        std::optional<uint64_t> due;
        fds.clear();
        {
            std::lock_guard lock(mutex_);
            for (int round = 0; round < MaxPumpRounds && stepLocked(); ++round) {
            }
            // Taken after the work, so it covers output queued in these rounds. If the round limit
            // ended them, sockets that are still readable make poll return at once.
            due = nextDueLocked();
            auto watch = [&fds](int fd) {
                if (fd >= 0)
                    fds.push_back({fd, POLLIN, 0});
            };
            watch(listener_);
            for (auto& c : connections_)
                watch(c->fd);
            for (Endpoint* e : {&firmware_, &fpga_}) {
                watch(e->fd);
                watch(e->transfer);
            }
            watch(foreign_);
        }
        fds.push_back({stop.event().descriptor(), POLLIN, 0});
        // Has to be the last entry: the check after poll reads fds.back() as the wake event.
        fds.push_back({wake_.descriptor(), POLLIN, 0});
        int timeoutMs = -1;
        if (due) {
            const uint64_t t = now();
            // Rounded up to whole milliseconds, as rounding down would wake the loop early and
            // make it spin: 1.2 ms left gives 2. Something overdue gives 0, and with nothing due
            // the -1 above waits for a descriptor alone.
            timeoutMs = *due <= t ? 0 : int(std::min<uint64_t>((*due - t + NsPerMs - 1) / NsPerMs, 60'000));
        }
        ::poll(fds.data(), fds.size(), timeoutMs);
        if (fds.back().revents)
            wake_.wait(std::chrono::milliseconds(0));
    }
}

// Runs rounds until one finds nothing to do or the limit is reached, and tells whether there was
// work. Output that is not yet due does not count; nextDueNs() says when the clock must reach it.
bool PockletServer::pump()
{
    std::lock_guard lock(mutex_);
    bool any = false;
    for (int round = 0; round < MaxPumpRounds && stepLocked(); ++round)
        any = true;
    return any;
}

std::optional<uint64_t> PockletServer::nextDueNs() const
{
    return locked([&] { return nextDueLocked(); });
}

std::optional<uint64_t> PockletServer::nextDueLocked() const
{
    std::optional<uint64_t> due;
    auto consider = [&due](uint64_t t) { due = due ? std::min(*due, t) : t; };
    // The front entry alone counts, since flushLocked() sends in queue order: a reply due at once
    // still waits behind a delayed one.
    for (const auto& c : connections_)
        if (c->fd >= 0 && !c->out.empty())
            consider(c->out.front().dueNs);
    if (streamIntervalNs_ && !streams_.empty())
        consider(nextStreamTickNs_);
    return due;
}

// One round over all sockets. Reading comes before flushing, so a reply without delay leaves in
// the round its request arrived in. Returns whether anything happened, which is what keeps the
// callers' loops going.
bool PockletServer::stepLocked()
{
    bool progress = false;
    auto readable = [](int fd) {
        if (fd < 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    };
    if (readable(listener_)) {
        acceptLocked();
        progress = true;
    }
    for (auto& c : connections_)
        if (readable(c->fd))
            progress |= readConnectionLocked(*c);
    for (Endpoint* e : {&firmware_, &fpga_}) {
        if (readable(e->fd))
            progress |= serveEndpointLocked(*e);
        if (readable(e->transfer))
            progress |= serveTransferLocked(*e);
    }
    if (readable(foreign_))
        progress |= drainForeignLocked();
    for (auto& c : connections_)
        if (c->fd >= 0)
            progress |= flushLocked(*c);
    progress |= streamTickLocked();
    // Closing a connection just sets its fd to -1. The entry is removed here, after the loops
    // above, because erasing it earlier would break their iteration.
    std::erase_if(connections_, [](const auto& c) { return c->fd < 0; });
    return progress;
}

void PockletServer::acceptLocked()
{
    // Takes every waiting client in one go; the listener is non-blocking, so accept4 fails once
    // the queue is empty and ends the loop.
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = nextConnectionId_++;
        ++accepted_;
        connections_.push_back(std::move(c));
    }
}

bool PockletServer::readConnectionLocked(Connection& c)
{
    uint8_t buffer[4096];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    // Zero means the peer closed its side; other receive errors end the connection in the same
    // way.
    if (n <= 0) {
        // A connection closed without a byte is the library learning its source address.
        if (!c.gotData)
            ++probes_;
        // Adds one for the connection, however many outputs were still queued.
        if (!c.out.empty())
            ++repliesLost_;
        closeConnectionLocked(c, false);
        return true;
    }
    c.gotData = true;
    c.reader.append(std::span<const uint8_t>(buffer, size_t(n)));
    // The reader's count runs over the whole connection, so just the growth from this read is
    // added to the server's total.
    const uint64_t skippedBefore = c.reader.skippedBytes();
    while (auto frame = c.reader.next())
        handleFrameLocked(c, *frame);
    skipped_ += c.reader.skippedBytes() - skippedBefore;
    return true;
}

// Records the request, picks a fault for it, builds the reply and queues it with its due time.
// Faults act in stages: on the result, then on the encoded bytes, then on what precedes the reply,
// and last on when and how it is sent.
void PockletServer::handleFrameLocked(Connection& c, const Frame& frame)
{
    // Recorded before any fault applies, so a request whose reply is dropped still counts for
    // waitForRequests().
    requests_.push_back({c.id, frame.group, frame.code, frame.sequence, frame.payload});
    recorded_.notify_all();

    ReplyFault fault;
    // The first match in the order of setting wins. Two Once faults for one command therefore hit
    // two successive requests, the first set going first.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->group == frame.group && it->code == frame.command()) {
            // Copied before the erase below, which destroys the entry.
            fault = it->fault;
            if (it->repeat == Repeat::Once)
                faults_.erase(it);
            break;
        }
    }

    CommandResult result;
    // A status fault stands in for the command: it is not executed, so the state stays unchanged
    // and no stream starts or stops.
    if (fault.status) {
        result.statusReply = true;
        result.status = *fault.status;
    } else {
        result = executeCommand(state_, frame);
        if (result.stream)
            streamLocked(*result.stream);
    }

    std::vector<uint8_t> reply;
    // Clears the status bit but keeps bit 6 as the host sent it: request code 0x41 is answered
    // with 0x41, or with 0xC1 as a status reply.
    const uint8_t code = uint8_t(frame.code & 0x7F);
    const uint8_t sequence = replySequence_.of(frame.sequence);
    if (result.statusReply) {
        std::vector<uint8_t> payload;
        // In the other form the status reply has no payload, so the status word is not sent. A
        // form set on the fault goes before the server's own.
        if (fault.statusForm.value_or(statusForm_) == StatusForm::Long)
            putU16(payload, result.status);
        reply = encodeFrame(frame.group, uint8_t(code | Wire::StatusBit), sequence, payload);
    } else {
        // Cut before encoding, so the frame is well formed with a matching length: a limit of 4 on
        // a 12-byte payload gives a frame of 14 bytes.
        if (fault.payloadLimit && *fault.payloadLimit < result.payload.size())
            result.payload.resize(*fault.payloadLimit);
        reply = encodeFrame(frame.group, code, sequence, result.payload);
    }
    if (fault.overlongLength) {
        // Bytes 2 and 3 are the length field. The value is one above Wire::MaxFrame, while the
        // number of bytes sent stays the same.
        reply[2] = 0x10;
        reply[3] = 0x01; // 4097
    }
    // The length field still counts the two bytes removed here.
    if (fault.missingEndMarker)
        reply.resize(reply.size() - 2);

    std::vector<uint8_t> bytes;
    // A reply held back earlier goes out ahead of this one. heldLate_ belongs to the server, so
    // this may be on another connection than the one that asked for it.
    if (!fault.late) {
        bytes = std::move(heldLate_);
        heldLate_.clear();
    }
    bytes.insert(bytes.end(), fault.garbageBefore.begin(), fault.garbageBefore.end());
    if (fault.unrelatedFrameBefore) {
        // A complete reply to another command, from the same state.
        Frame other;
        // Asks for group 0, command 1, unless that is the request itself; then it is group 5,
        // command 7. The two therefore differ in every case.
        other.group = frame.group == 0 && frame.command() == 1 ? 5 : 0;
        other.code = frame.group == 0 && frame.command() == 1 ? 7 : 1;
        // The sequence before this one; it wraps, so 0 gives 255.
        other.sequence = uint8_t(frame.sequence - 1);
        const auto unrelated = executeCommand(state_, other);
        const auto encoded = encodeFrame(other.group, other.code, other.sequence, unrelated.payload);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    // The order on the wire is now: held reply, garbage, unrelated frame, the reply itself.
    bytes.insert(bytes.end(), reply.begin(), reply.end());

    // Nothing is queued for a late reply, and its delay, drop and fragment settings are not looked
    // at. It waits for a request whose fault is not late.
    if (fault.late) {
        heldLate_ = std::move(bytes);
        return;
    }
    const uint64_t due = now() + uint64_t(fault.delay.count()) * NsPerMs;
    // NoReply also discards what was put before the reply. Close and Reset are queued like output,
    // so replies queued earlier go out first and the delay applies to them too.
    switch (fault.drop) {
    case ReplyFault::Drop::NoReply:
        return;
    case ReplyFault::Drop::Close:
    case ReplyFault::Drop::Reset:
        c.out.push_back({due, {}, fault.drop});
        return;
    case ReplyFault::Drop::None:
        break;
    }
    if (fault.fragmentSize == 0 || fault.fragmentSize >= bytes.size()) {
        c.out.push_back({due, std::move(bytes), ReplyFault::Drop::None});
        return;
    }
    uint64_t at = due;
    // 25 bytes in fragments of 10 become pieces of 10, 10 and 5, due at once, after one pause and
    // after two.
    for (size_t offset = 0; offset < bytes.size(); offset += fault.fragmentSize) {
        const size_t size = std::min(fault.fragmentSize, bytes.size() - offset);
        c.out.push_back(
            {at, std::vector<uint8_t>(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + size)),
             ReplyFault::Drop::None});
        at += uint64_t(fault.fragmentPause.count()) * NsPerMs;
    }
}

// Sends what is due, in queue order, until the queue is empty, the next entry is not due or the
// socket takes no more.
bool PockletServer::flushLocked(Connection& c)
{
    bool progress = false;
    while (c.fd >= 0 && !c.out.empty() && c.out.front().dueNs <= now()) {
        Output& o = c.out.front();
        if (o.action != ReplyFault::Drop::None) {
            // Closing clears the queue and with it the entry o refers to, so nothing may use o
            // afterwards.
            closeConnectionLocked(c, o.action == ReplyFault::Drop::Reset);
            return true;
        }
        const ssize_t n = ::send(c.fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return progress;
            ++repliesLost_;
            closeConnectionLocked(c, false);
            return true;
        }
        progress = true;
        o.bytes.erase(o.bytes.begin(), o.bytes.begin() + n);
        // The socket took part of the entry; the rest stays at the front for a later round, so no
        // later entry can overtake it.
        if (!o.bytes.empty())
            return progress;
        c.out.pop_front();
    }
    return progress;
}

// Drops the queued output as well. The Connection object itself stays until stepLocked() removes
// it, as callers are still using it.
void PockletServer::closeConnectionLocked(Connection& c, bool reset)
{
    if (reset && c.fd >= 0) {
        const linger hard{1, 0}; // close with RST
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    closeFd(c.fd);
    c.out.clear();
}

bool PockletServer::serveEndpointLocked(Endpoint& e)
{
    // The extra byte keeps a datagram that is too long distinguishable from one of exactly
    // Tftp::MaxPacket bytes after it has been cut.
    uint8_t packet[Tftp::MaxPacket + 1];
    sockaddr_in from{};
    const ssize_t n = receiveDatagram(e.fd, packet, from);
    if (n < 0)
        return false;
    const std::span<const uint8_t> request(packet, size_t(n));
    // The transfer's own client may start anew (its request repeated, or the next image); any
    // other peer waits until the transfer has ended or been given up.
    const bool ownClient = from.sin_addr.s_addr == e.clientAddress && from.sin_port == e.clientPort;
    // Another client is turned away while the last packet from the current one is less than 10 s
    // old: after 9.9 s of silence it is still refused, after 10 s it may take over.
    const bool busy = !ownClient && e.target.transferRunning() && now() - e.lastHeardNs < TransferAbandonedNs;
    TftpRequestAnswer answer = e.target.onRequest(request, busy);
    if (!answer.accepted) {
        // A refusal comes from a port of its own that nobody can send on afterwards: the running
        // transfer, its port and its client stay as they were.
        int once = boundSocket(SOCK_DGRAM, options_.address, 0, nullptr);
        for (const TftpOutgoing& o : answer.packets)
            sendDatagram(once, o.bytes, from);
        closeFd(once);
        return true;
    }
    // Every transfer gets a port of its own; the one before ends.
    closeFd(e.transfer);
    // The new socket and client address must be in place before the answer is sent, because
    // sendTftpLocked() reads both from the endpoint.
    e.transfer = boundSocket(SOCK_DGRAM, options_.address, 0, nullptr);
    e.clientAddress = from.sin_addr.s_addr;
    e.clientPort = from.sin_port;
    e.lastHeardNs = now();
    sendTftpLocked(e, answer.packets);
    return true;
}

bool PockletServer::serveTransferLocked(Endpoint& e)
{
    uint8_t packet[Tftp::MaxPacket + 1];
    sockaddr_in from{};
    const ssize_t n = receiveDatagram(e.transfer, packet, from);
    if (n < 0)
        return false;
    if (from.sin_addr.s_addr != e.clientAddress || from.sin_port != e.clientPort) {
        // Only the client of the transfer may send on it.
        ++strangers_;
        sendDatagram(e.transfer, Tftp::errorPacket(Tftp::UnknownTransferId, "Unknown transfer ID"), from);
        return true;
    }
    // Reached just for the transfer's own client, so packets from strangers do not keep an
    // abandoned transfer alive.
    e.lastHeardNs = now();
    sendTftpLocked(e, e.target.onTransferPacket(std::span<const uint8_t>(packet, size_t(n))));
    return true;
}

// Packets marked foreign go to the same client but from another port, as if a different sender had
// joined the transfer. Errors the client sends back there are counted by drainForeignLocked().
void PockletServer::sendTftpLocked(Endpoint& e, const std::vector<TftpOutgoing>& out)
{
    const sockaddr_in client = toAddress(e.clientAddress, e.clientPort);
    for (const TftpOutgoing& o : out)
        sendDatagram(o.foreign ? foreign_ : e.transfer, o.bytes, client);
}

bool PockletServer::drainForeignLocked()
{
    uint8_t packet[Tftp::MaxPacket];
    const ssize_t n = ::recv(foreign_, packet, sizeof packet, MSG_DONTWAIT);
    if (n < 0)
        return false;
    // Opcode and error code are two big-endian bytes each, hence the zeros. Other datagrams are
    // read and dropped, and still count as progress so that the next one is fetched.
    if (n >= 4 && packet[0] == 0 && packet[1] == Tftp::Error && packet[2] == 0 && packet[3] == Tftp::UnknownTransferId)
        ++foreignErrors_;
    return true;
}

void PockletServer::streamLocked(StreamRequest request)
{
    if (!request.start) {
        streams_.erase(request.stream);
        return;
    }
    // The port is the TCP port plus the stream number: with TCP port 5000, stream 2 goes to 5002.
    // Starting a stream again replaces its entry and sets framesSent back to 0.
    streams_[request.stream] = StartedStream{request.hostAddress, uint16_t(tcpPort_ + request.stream), 0};
    if (streamIntervalNs_)
        nextStreamTickNs_ = now() + streamIntervalNs_;
}

int PockletServer::sendStreamFramesLocked(uint16_t stream, int count)
{
    auto it = streams_.find(stream);
    if (it == streams_.end() || streamRecords_.empty())
        return 0;
    // The address and port are kept in host byte order, unlike those of a TFTP client.
    const sockaddr_in to = toAddress(htonl(it->second.hostAddress), htons(it->second.port));
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        bool shortFrame = false, foreign = false;
        // Every stream fault set applies to this frame, so a frame can be both short and foreign.
        // Once faults are used up by it.
        for (auto f = streamFaults_.begin(); f != streamFaults_.end();) {
            (f->first == StreamFault::ShortFrames ? shortFrame : foreign) = true;
            f = f->second == Repeat::Once ? streamFaults_.erase(f) : f + 1;
        }
        // The record index and the sequence are shared by all streams: the two default records
        // alternate from frame to frame, whichever stream each goes to.
        const auto frame =
            encodeStreamFrame(streamRecords_[nextRecord_++ % streamRecords_.size()], ++streamSequence_, shortFrame);
        sendDatagram(foreign ? foreignStreamSocket_ : streamSocket_, frame, to);
        ++it->second.framesSent;
        ++sent;
    }
    return sent;
}

bool PockletServer::streamTickLocked()
{
    if (!streamIntervalNs_ || streams_.empty() || now() < nextStreamTickNs_)
        return false;
    for (auto& [stream, started] : streams_)
        sendStreamFramesLocked(stream, 1);
    // Counted from now rather than from the missed tick, so a late round sends no burst: with a 10
    // ms interval, a tick due at 100 and handled at 135 is followed by one at 145.
    nextStreamTickNs_ = now() + streamIntervalNs_;
    return true;
}

PockletState PockletServer::state() const
{
    // Returns a copy, so the caller can examine it while the server goes on changing its own.
    return locked([&] { return state_; });
}

void PockletServer::setStatusForm(StatusForm form)
{
    std::lock_guard lock(mutex_);
    statusForm_ = form;
}

void PockletServer::setReplySequence(ReplySequence sequence)
{
    std::lock_guard lock(mutex_);
    replySequence_ = sequence;
}

void PockletServer::setFault(uint8_t group, uint8_t code, ReplyFault fault, Repeat repeat)
{
    std::lock_guard lock(mutex_);
    // Masked because handleFrameLocked() compares with the masked command: 0x43 is stored as 0x03.
    faults_.push_back({group, uint8_t(code & Wire::CodeMask), std::move(fault), repeat});
}

// Also forgets a reply held back as late. Output already queued keeps its delays and drops, and
// the status form and reply sequence stay as set.
void PockletServer::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
    heldLate_.clear();
    firmware_.target.clearFaults();
    fpga_.target.clearFaults();
    streamFaults_.clear();
}

// Closes or reopens just the listener; connections already accepted carry on. Asking for the
// present setting does nothing.
void PockletServer::refuseConnections(bool refuse)
{
    {
        std::lock_guard lock(mutex_);
        if (refuse == refusing_)
            return;
        refusing_ = refuse;
        if (refuse)
            closeFd(listener_);
        else if (!openListener())
            error_ = "cannot listen again on TCP port " + std::to_string(tcpPort_);
    }
    // loop() may be asleep on the old descriptor list; waking it makes it watch the listener as it
    // is now.
    wake_.set();
}

void PockletServer::setTftpFault(TftpEndpoint which, TftpFault fault, uint16_t block, Repeat repeat)
{
    std::lock_guard lock(mutex_);
    endpoint(which).target.setFault(fault, block, repeat);
}

std::vector<uint8_t> PockletServer::tftpImage(TftpEndpoint which) const
{
    return locked([&] { return endpoint(which).target.image(); });
}

void PockletServer::setTftpImage(TftpEndpoint which, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    endpoint(which).target.setImage(std::move(bytes));
}

uint64_t PockletServer::tftpWritesCompleted(TftpEndpoint which) const
{
    return locked([&] { return endpoint(which).target.writesCompleted(); });
}

std::vector<TftpPacketLog> PockletServer::tftpLog(TftpEndpoint which) const
{
    return locked([&] { return endpoint(which).target.log(); });
}

std::vector<std::string> PockletServer::tftpRefusals(TftpEndpoint which) const
{
    return locked([&] { return endpoint(which).target.refusals(); });
}

uint64_t PockletServer::foreignErrorsReceived() const
{
    return locked([&] { return foreignErrors_; });
}

uint64_t PockletServer::strangersAnswered() const
{
    return locked([&] { return strangers_; });
}

void PockletServer::setStreamRecords(std::vector<StreamRecordSpec> records)
{
    std::lock_guard lock(mutex_);
    streamRecords_ = std::move(records);
    // Starts with the first of the new records, wherever the old list had got to.
    nextRecord_ = 0;
}

// Sends at once on the caller's thread, without regard to the interval. Returns 0 if the stream
// has not been started or there are no records.
int PockletServer::sendStreamFrames(uint16_t stream, int count)
{
    std::lock_guard lock(mutex_);
    return sendStreamFramesLocked(stream, count);
}

void PockletServer::setStreamFault(StreamFault fault, Repeat repeat)
{
    std::lock_guard lock(mutex_);
    streamFaults_.emplace_back(fault, repeat);
}

void PockletServer::clearStreamFaults()
{
    std::lock_guard lock(mutex_);
    streamFaults_.clear();
}

void PockletServer::setStreamInterval(std::chrono::milliseconds interval)
{
    {
        std::lock_guard lock(mutex_);
        // A negative interval becomes 0, which turns the timed frames off.
        streamIntervalNs_ = uint64_t(std::max<int64_t>(interval.count(), 0)) * NsPerMs;
        nextStreamTickNs_ = now() + streamIntervalNs_;
    }
    // Without this, loop() could sleep on with a timeout worked out from the old interval, or with
    // none at all.
    wake_.set();
}

std::map<uint16_t, StartedStream> PockletServer::startedStreams() const
{
    return locked([&] { return streams_; });
}

std::vector<RecordedRequest> PockletServer::requests() const
{
    return locked([&] { return requests_; });
}

size_t PockletServer::requestCount() const
{
    return locked([&] { return requests_.size(); });
}

uint64_t PockletServer::probeConnections() const
{
    return locked([&] { return probes_; });
}

uint64_t PockletServer::connectionsAccepted() const
{
    return locked([&] { return accepted_; });
}

// Goes up by at most one per connection, when the peer leaves with output waiting or a send fails.
// Replies dropped by a fault are not included.
uint64_t PockletServer::repliesLost() const
{
    return locked([&] { return repliesLost_; });
}

uint64_t PockletServer::skippedBytes() const
{
    return locked([&] { return skipped_; });
}

// The count is the total recorded so far, not those since the call: to wait for one more, pass
// requestCount() + 1. The mutex is released while waiting, so the server's thread can record
// requests. Returns false if the limit passes first.
bool PockletServer::waitForRequests(size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

} // namespace sim::pocklet
