#pragma once

#include "relayo/AbstractStream.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <netinet/in.h>

// A TCP connection to the device, made anew by every Startup. Its time-out counts microseconds
// (the UDP stream's counts milliseconds): a stream made with 2000 waits 2 ms.
class RELAYO_EXPORT TcpStream : public AbstractStream {
public:
    // Learns the local address through which the host reaches the peer by one connection attempt
    // bounded to the connect wait, so an unreachable host costs at most that wait.
    TcpStream(const char* host, short port, const char* localAddress, unsigned short localPort, unsigned int timeout);
    TcpStream(const char* host, short port, const char* localAddress, unsigned short localPort, unsigned int timeout,
              relayo::StreamClock& clock);
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects, waiting at most ConnectWait for the connection; 1 on success.
    int Startup() override;
    int TearDown() override;
    int Read(unsigned char* buffer, int length) override;
    // May write fewer bytes than asked; 0 on failure. A connection reset by the peer is a failure
    // like any other, never a signal to the process.
    int Write(const unsigned char* data, int length) override;
    int BytesToWrite() override { return 0; }
    int BytesToRead() override;
    void Clear() override {}
    bool IsValid() const override { return socket_ >= 0; }
    bool IsBlocking() const { return blocking_; }

    // The local IPv4 address as the socket API stores it (network byte order in memory); 0 when
    // the constructor could not connect.
    unsigned int GetSourceIP() const { return sourceAddress_; }

    static constexpr std::chrono::milliseconds ConnectWait{500};

private:
    bool Init();
    // A non-blocking connect waited for at most ConnectWait; the socket or -1.
    int Connect(bool bindLocal, bool requireConnected);
    std::chrono::microseconds TimeoutSpan() const { return std::chrono::microseconds(timeout_); }

    std::string host_;
    uint16_t port_;
    std::string localAddress_;
    unsigned short localPort_;
    unsigned int timeout_;
    bool blocking_;
    int socket_ = -1;
    sockaddr_in local_{};
    sockaddr_in peer_{};
    unsigned int sourceAddress_ = 0;
    relayo::StreamClock* clock_;
};
