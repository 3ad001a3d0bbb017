/*
 * Finds the RFCOMM channel of a Bluetooth device's serial-port service through SDP and connects a
 * socket to it, with one deadline over both steps. ConnectSerialPort opens the SDP session;
 * QuerySerialPortChannel drives it, closes it and gets the channel through the QueryAnswered
 * callback, which fills a Query on its stack. SerialPortChannel runs the same query over a socket
 * the caller hands in. Built without BlueZ, the functions keep their signatures and report no
 * support or -1.
 */
#include "relayo/RfcommConnect.h"

#include "relayo/SocketSupport.h"
#include "relayo/StreamClock.h"

#ifdef RELAYO_HAVE_BLUEZ
#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace relayo::detail {

#ifdef RELAYO_HAVE_BLUEZ

namespace {

bdaddr_t ToBdaddr(uint64_t address)
{
    // The 64-bit form holds the first octet of the printed address in its highest used byte;
    // BlueZ keeps the octets in the opposite order.
    bdaddr_t a{};
    // The lowest eight bits go to b[0]: 0x001122334455 gives b[0] = 0x55 and b[5] = 0x00. Bits
    // above the 48th are ignored.
    for (int i = 0; i < 6; ++i)
        a.b[i] = uint8_t(address >> (8 * i));
    return a;
}

// The RFCOMM channel of the serial-port service (UUID 0x1101) in an SDP answer, or -1.
int ChannelInAnswer(const uint8_t* answer, size_t size)
{
    uint8_t type = 0;
    int length = 0;
    // The answer is one sequence of service records; header is the size of the sequence's own
    // prefix and length the size its content claims to have.
    const int header = sdp_extract_seqtype(answer, int(size), &type, &length);
    if (header <= 0 || length <= 0)
        return -1;
    int channel = -1;
    const uint8_t* at = answer + header;
    // The claimed length is capped to the bytes received, or the loop would read past the answer:
    // a claim of 200 in a 100-byte answer with a 2-byte prefix leaves 98.
    int left = std::min(length, int(size) - header);
    while (left > 0 && channel < 0) {
        int scanned = 0;
        sdp_record_t* record = sdp_extract_pdu(at, left, &scanned);
        if (!record)
            break;
        sdp_list_t* protocols = nullptr;
        if (sdp_get_access_protos(record, &protocols) == 0) {
            const int port = sdp_get_proto_port(protocols, RFCOMM_UUID);
            if (port > 0)
                channel = port;
            // The outer list holds one inner list per protocol stack. Neither is freed with a data
            // destructor, because the inner nodes point at data of the record, which
            // sdp_record_free releases.
            for (sdp_list_t* p = protocols; p; p = p->next)
                sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
            sdp_list_free(protocols, nullptr);
        }
        sdp_record_free(record);
        // Without progress the loop would parse the same record forever.
        if (scanned <= 0)
            break;
        at += scanned;
        left -= scanned;
    }
    return channel;
}

struct Query {
    bool done = false;
    int channel = -1;
};

void QueryAnswered(uint8_t type, uint16_t status, uint8_t* answer, size_t size, void* data)
{
    auto* query = static_cast<Query*>(data);
    // Set for an error answer as well, so the waiting loop stops at once with channel -1 instead
    // of running to the deadline.
    query->done = true;
    if (type == SDP_SVC_SEARCH_ATTR_RSP && status == 0 && answer)
        query->channel = ChannelInAnswer(answer, size);
}

std::chrono::microseconds Left(StreamClock& clock, std::chrono::microseconds deadline)
{
    // Past the deadline this is 0, with which WaitFor only looks and does not wait.
    return std::max(deadline - clock.Now(), std::chrono::microseconds(0));
}

// The session's socket is non-blocking: the connection, the request and every part of the answer
// are waited for only until the deadline (the blocking calls of the library wait without bound
// for a device that does not answer). Closes the session.
int QuerySerialPortChannel(sdp_session_t* session, StreamClock& clock, std::chrono::microseconds deadline)
{
    const int s = sdp_get_socket(session);
    Query query;
    int error = 0;
    socklen_t length = sizeof error;
    uuid_t serialPort;
    sdp_uuid16_create(&serialPort, SERIAL_PORT_SVCLASS_ID);
    uint32_t range = 0x0000FFFF;
    // Both lists point at the locals serialPort and range, so these must outlive the query and the
    // lists are freed without a destructor. The range runs from attribute 0 (high half) to 0xFFFF
    // (low half), which covers them all.
    sdp_list_t* search = sdp_list_append(nullptr, &serialPort);
    sdp_list_t* attributes = sdp_list_append(nullptr, &range);
    // A failed connection also turns the socket writable, so SO_ERROR is read before the request
    // is sent.
    if (search && attributes && clock.WaitFor(s, StreamClock::Wait::Writable, Left(clock, deadline)) == StreamClock::Outcome::Ready
        && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
        && sdp_set_notify(session, QueryAnswered, &query) == 0
        && sdp_service_search_attr_async(session, search, SDP_ATTR_REQ_RANGE, attributes) == 0) {
        // An answer in several parts asks for the next part from inside sdp_process.
        while (!query.done && clock.Now() < deadline
               && clock.WaitFor(s, StreamClock::Wait::Readable, Left(clock, deadline)) == StreamClock::Outcome::Ready) {
            // Leaving the loop here keeps whatever QueryAnswered has stored, so the result below
            // holds however the loop ends.
            if (sdp_process(session) != 0)
                break;
        }
    }
    sdp_list_free(search, nullptr);
    sdp_list_free(attributes, nullptr);
    sdp_close(session);
    return query.channel;
}

} // namespace

bool RfcommSupported()
{
    return true;
}

int SerialPortChannel(int sdpSocket, StreamClock& clock, std::chrono::microseconds deadline)
{
    // A session that could not be created has not taken the socket over, so it is closed here;
    // otherwise closing the session closes it.
    sdp_session_t* session = sdpSocket >= 0 ? sdp_create(sdpSocket, SDP_NON_BLOCKING) : nullptr;
    if (!session) {
        CloseDescriptor(sdpSocket);
        return -1;
    }
    return QuerySerialPortChannel(session, clock, deadline);
}

int ConnectSerialPort(uint64_t address, StreamClock& clock, std::chrono::microseconds wait)
{
    // Fixed before the query, so the connection gets what the query leaves: of a 5 s wait, a 3 s
    // query leaves 2 s.
    const auto deadline = clock.Now() + wait;
    const bdaddr_t target = ToBdaddr(address);
    const bdaddr_t any{};
    sdp_session_t* session = sdp_connect(&any, &target, SDP_NON_BLOCKING);
    if (!session)
        return -1;
    const int channel = QuerySerialPortChannel(session, clock, deadline);
    if (channel < 0)
        return -1;
    int s = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (s < 0)
        return -1;
    // Must come before connect, which would otherwise block without regard to the deadline.
    if (!SetNonBlocking(s, true)) {
        CloseDescriptor(s);
        return -1;
    }
    sockaddr_rc peer{};
    peer.rc_family = AF_BLUETOOTH;
    peer.rc_bdaddr = target;
    peer.rc_channel = uint8_t(channel);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return s;
    if ((errno == EINPROGRESS || errno == EAGAIN)
        && clock.WaitFor(s, StreamClock::Wait::Writable, Left(clock, deadline)) == StreamClock::Outcome::Ready) {
        // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return s;
    }
    CloseDescriptor(s);
    return -1;
}

#else

bool RfcommSupported()
{
    return false;
}

int ConnectSerialPort(uint64_t, StreamClock&, std::chrono::microseconds)
{
    return -1;
}

int SerialPortChannel(int sdpSocket, StreamClock&, std::chrono::microseconds)
{
    // Ownership is the same as with BlueZ: the caller's socket is closed even though no query is
    // made.
    CloseDescriptor(sdpSocket);
    return -1;
}

#endif

} // namespace relayo::detail
