#pragma once

#include "relayo/RelayoExport.h"

#include <chrono>
#include <cstdint>

class UdpStream;
namespace relayo {
class StreamClock;
}

namespace TFTP {

// One TFTP packet (RFC 1350): a 1024-byte buffer and its length. Length -1 marks a packet that
// overflowed the buffer or a datagram longer than 1024 bytes; once -1, appending does nothing.
class RELAYO_EXPORT Packet {
public:
    static constexpr int Capacity = 1024;

    void Clear() { length_ = 0; }
    // 16-bit values go high byte first.
    void AddWord(uint16_t value);
    // Characters without terminator.
    void AddText(const char* text);
    void AddZero();
    void AddBytes(const unsigned char* bytes, int count);

    int Length() const { return length_; }
    void SetLength(int length) { length_ = length; }
    unsigned char* Data() { return data_; }
    const unsigned char* Data() const { return data_; }
    // The 16-bit value at an offset inside the length, else 0.
    uint16_t WordAt(int offset) const;

private:
    unsigned char data_[Capacity];
    int length_ = 0;
};

enum Opcode : uint16_t { ReadRequest = 1, WriteRequest = 2, Data = 3, Ack = 4, Error = 5 };
inline constexpr int BlockSize = 512;
// The longest remote name a request is built for.
inline constexpr int MaxRemoteName = 512;
// The most one transfer carries: block numbers are 16 bits and the last block is shorter than 512.
inline constexpr uint64_t MaxTransferBytes = 65'535ull * BlockSize - 1;

// Binary ("octet") transfers to and from a TFTP server, stop-and-wait with a few retries. The
// first answer of a transfer comes from the server's new transfer port; from then on the client
// talks only to that port and answers any other sender with error 5 "Unknown transfer ID".
class RELAYO_EXPORT Client {
public:
    // The UDP stream waits up to 2000 ms for each datagram.
    Client(const char* host, short port, const char* localAddress, short localPort);
    Client(const char* host, short port, const char* localAddress, short localPort, relayo::StreamClock& clock);
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // 0 success (LastError empty), 1 failure with the reason in LastError (none when a send
    // failed). A local file larger than MaxTransferBytes is refused before it is read.
    int Get(const char* localFile, const char* remoteFile);
    int Put(const unsigned char* data, unsigned int length, const char* remoteFile);
    int Put(const char* localFile, const char* remoteFile);

    // The block number of the next data block.
    int PacketsCount() const { return packets_; }
    // Data bytes transferred.
    unsigned int BytesCount() const { return bytes_; }
    const char* LastError() const { return lastError_; }
    // Datagrams of strangers answered with error 5 during the transfers.
    uint64_t StrangersAnswered() const { return strangers_; }

    static constexpr std::chrono::milliseconds Wait{2000};

protected:
    // Keeps at most 1023 characters.
    void Error(const char* text);
    bool Send(Packet* packet);
    bool WaitPacket(Packet* packet);
    bool WaitACK(int block);
    bool ProcessError(Packet* packet);

private:
    void BeginTransfer();
    // One datagram of the server's transfer port into the packet; false when none came within
    // the wait.
    bool Receive(Packet* packet);
    void AnswerStranger(uint16_t port);

    char lastError_[1024];
    int packets_ = 0;
    unsigned int bytes_ = 0;
    UdpStream* stream_;
    relayo::StreamClock* clock_;
    uint16_t serverPort_;
    uint16_t transferPort_ = 0; // 0 until the server's first answer of a transfer
    uint64_t strangers_ = 0;
};

} // namespace TFTP
