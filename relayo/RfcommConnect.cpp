#include "relayo/RfcommConnect.h"

#include "relayo/SocketSupport.h"
#include "relayo/StreamClock.h"

#ifdef RELAYO_HAVE_BLUEZ
#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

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
    for (int i = 0; i < 6; ++i)
        a.b[i] = uint8_t(address >> (8 * i));
    return a;
}

// The RFCOMM channel of the device's serial-port service (UUID 0x1101), or -1.
int FindSerialPortChannel(const bdaddr_t& target)
{
    bdaddr_t any{};
    sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
    if (!session)
        return -1;
    uuid_t serialPort;
    sdp_uuid16_create(&serialPort, SERIAL_PORT_SVCLASS_ID);
    sdp_list_t* search = sdp_list_append(nullptr, &serialPort);
    uint32_t range = 0x0000FFFF;
    sdp_list_t* attributes = sdp_list_append(nullptr, &range);
    sdp_list_t* records = nullptr;
    int channel = -1;
    if (search && attributes
        && sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
        for (sdp_list_t* r = records; r && channel < 0; r = r->next) {
            auto* record = static_cast<sdp_record_t*>(r->data);
            sdp_list_t* protocols = nullptr;
            if (sdp_get_access_protos(record, &protocols) == 0) {
                const int port = sdp_get_proto_port(protocols, RFCOMM_UUID);
                if (port > 0)
                    channel = port;
                for (sdp_list_t* p = protocols; p; p = p->next)
                    sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
                sdp_list_free(protocols, nullptr);
            }
        }
        sdp_list_free(records, reinterpret_cast<sdp_free_func_t>(sdp_record_free));
    }
    sdp_list_free(search, nullptr);
    sdp_list_free(attributes, nullptr);
    sdp_close(session);
    return channel;
}

} // namespace

bool RfcommSupported()
{
    return true;
}

int ConnectSerialPort(uint64_t address, StreamClock& clock, std::chrono::microseconds wait)
{
    const bdaddr_t target = ToBdaddr(address);
    const int channel = FindSerialPortChannel(target);
    if (channel < 0)
        return -1;
    int s = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (s < 0)
        return -1;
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
        && clock.WaitFor(s, StreamClock::Wait::Writable, wait) == StreamClock::Outcome::Ready) {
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

#endif

} // namespace relayo::detail
