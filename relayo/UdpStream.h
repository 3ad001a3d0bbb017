#pragma once

#include "relayo/AbstractStream.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <netinet/in.h>

// A UDP socket to one host. The peer is the host given at construction: datagrams of any other
// host are dropped unread, so nobody else can take the stream over. Within that host the port of
// the last datagram received becomes the port written to, because a TFTP server answers from a
// new port of its own.
class RELAYO_EXPORT UdpStream : public AbstractStream {
public:
    // timeoutMs 0 makes a non-blocking stream that never waits; otherwise Read and Write wait up
    // to that many milliseconds for the socket. Opens nothing.
    UdpStream(const char* host, short port, const char* localAddress, unsigned short localPort, unsigned int timeoutMs);
    UdpStream(const char* host, short port, const char* localAddress, unsigned short localPort, unsigned int timeoutMs,
              relayo::StreamClock& clock);
    ~UdpStream() override;
    UdpStream(const UdpStream&) = delete;
    UdpStream& operator=(const UdpStream&) = delete;

    // Opens the socket; binds it only when a local address or port is given. An unusable host
    // text fails. A failed bind gives 0 but keeps the unbound socket (IsValid stays true).
    int Startup() override;
    int TearDown() override;
    // One datagram of the host, at most length bytes; its sender port becomes the peer port. A
    // datagram of another host ends the read with 0.
    int Read(unsigned char* buffer, int length) override;
    // One datagram to the peer.
    int Write(const unsigned char* data, int length) override;
    int BytesToWrite() override { return 0; }
    int BytesToRead() override;
    void Clear() override {}
    bool IsValid() const override { return socket_ >= 0; }
    bool IsBlocking() const { return blocking_; }

    // One datagram of the host, waiting up to limit when the stream is blocking, past datagrams
    // of other hosts; the peer stays as it is. senderPort gets the datagram's source port and datagramLength its full
    // length (more than length when it did not fit). 0 when nothing of the host came.
    int ReceiveFrom(unsigned char* buffer, int length, std::chrono::microseconds limit, uint16_t* senderPort,
                    int* datagramLength);
    // One datagram to another port of the host.
    int SendTo(const unsigned char* data, int length, uint16_t port);
    std::chrono::microseconds TimeoutSpan() const { return std::chrono::milliseconds(timeoutMs_); }
    uint16_t PeerPort() const { return ntohs(peer_.sin_port); }
    // Datagrams dropped because another host sent them.
    uint64_t ForeignDatagrams() const { return foreign_; }

private:
    bool Init();
    int Receive(unsigned char* buffer, int length, std::chrono::microseconds limit, uint16_t* senderPort,
                int* datagramLength, bool waitPastForeign);
    int SendDatagram(const unsigned char* data, int length, const sockaddr_in& to);

    unsigned int timeoutMs_;
    bool blocking_;
    std::string host_;
    uint16_t port_;
    std::string localAddress_;
    unsigned short localPort_;
    int socket_ = -1;
    sockaddr_in local_{};
    sockaddr_in peer_{};
    relayo::StreamClock* clock_;
    uint64_t foreign_ = 0;
};
