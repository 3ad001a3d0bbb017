#pragma once

#include "relayo/AbstractStream.h"

#include <chrono>
#include <cstdint>

namespace relayo {
class StreamClock;
}

// An RFCOMM connection (serial-port service) to a device. The process has one Bluetooth socket,
// shared by every BthStream and BthTftpStream: a new BthStream replaces it, destroying any
// BthStream closes it. Without BlueZ support built in no connection is made and IsValid is false.
class RELAYO_EXPORT BthStream : public AbstractStream {
public:
    // Connects at once: the serial-port channel is found by an SDP query (Linux cannot connect by
    // service UUID), the connection waited for at most ConnectWait.
    explicit BthStream(unsigned long long address);
    // Takes an already connected stream socket as the process's Bluetooth socket, for a peer
    // that is not a radio (a socketpair in tests).
    struct Connected {
        int descriptor;
    };
    explicit BthStream(Connected connected);
    ~BthStream() override;
    BthStream(const BthStream&) = delete;
    BthStream& operator=(const BthStream&) = delete;

    int Startup() override { return 0; }
    int TearDown() override { return 0; }
    // One receive of what is waiting; 0 when nothing is.
    int Read(unsigned char* buffer, int length) override;
    int Write(const unsigned char* data, int length) override;
    int BytesToWrite() override { return 0; }
    int BytesToRead() override;
    void Clear() override {}
    bool IsValid() const override { return valid_; }
    bool IsBlocking() const { return blocking_; }

    // Whether this library was built with BlueZ.
    static bool Supported();
    static constexpr std::chrono::seconds ConnectWait{5};

private:
    bool blocking_ = false;
    bool valid_ = false;
    unsigned long long address_ = 0;
};

// TFTP packets in device frames of group 2 over the process's Bluetooth socket. Needs a connected
// BthStream in the process.
class RELAYO_EXPORT BthTftpStream : public AbstractStream {
public:
    explicit BthTftpStream(short code);
    BthTftpStream(short code, relayo::StreamClock& clock);

    int Startup() override { return 1; }
    int TearDown() override { return 0; }
    // One acknowledgement frame (14 bytes) within ReadDeadline; its 4-byte TFTP packet is copied
    // out. A frame that fails the checks is consumed and gives 0.
    int Read(unsigned char* buffer, int length) override;
    // The TFTP packet in one frame; the count of packet bytes sent, 0 on failure.
    int Write(const unsigned char* data, int length) override;
    int BytesToWrite() override { return 0; }
    int BytesToRead() override;
    void Clear() override {}
    bool IsValid() const override { return true; }
    bool IsBlocking() const { return false; }

    // The whole of a Read, however many partial frames trickle in.
    static constexpr std::chrono::milliseconds ReadDeadline{250};

private:
    uint16_t code_;
    relayo::StreamClock* clock_;
};
