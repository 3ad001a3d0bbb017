/*
 * Transfers files to and from a TFTP server over a UdpStream, one block at a time. Put sends a
 * numbered block and repeats it until WaitACK sees its acknowledgement; Get acknowledges each
 * block and repeats its last packet when nothing arrives. Both begin with BeginTransfer, which
 * forgets the server's port; Receive then learns it from the first answer and Send uses it. This
 * port, the counters and the error text are shared state, so a client can run only one transfer at
 * a time.
 */
#include "relayo/TftpClient.h"

#include "relayo/StreamClock.h"
#include "relayo/UdpStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace TFTP {
namespace {

constexpr const char* Mode = "octet";
constexpr uint16_t UnknownTransferId = 5;

bool BuildRequest(Packet& packet, Opcode opcode, const char* remoteFile)
{
    // At the limit the request takes 2 + 512 + 1 + 5 + 1 = 521 bytes, so it cannot overflow the
    // packet.
    if (!remoteFile || std::strlen(remoteFile) > size_t(MaxRemoteName))
        return false;
    packet.Clear();
    packet.AddWord(opcode);
    packet.AddText(remoteFile);
    packet.AddZero();
    packet.AddText(Mode);
    packet.AddZero();
    return true;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

} // namespace

void Packet::AddWord(uint16_t value)
{
    // Shifts make the order independent of the host: 258 (0x0102) becomes the bytes 1 and 2.
    const unsigned char bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
    AddBytes(bytes, 2);
}

void Packet::AddText(const char* text)
{
    AddBytes(reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)));
}

void Packet::AddZero()
{
    const unsigned char zero = 0;
    AddBytes(&zero, 1);
}

void Packet::AddBytes(const unsigned char* bytes, int count)
{
    if (length_ < 0 || count <= 0)
        return;
    // Comparing with the room left avoids a sum that could overflow. Nothing is copied in part,
    // and Send refuses a packet marked -1.
    if (count > Capacity - length_) {
        length_ = -1;
        return;
    }
    std::memcpy(data_ + length_, bytes, size_t(count));
    length_ += count;
}

uint16_t Packet::WordAt(int offset) const
{
    // A length of -1 fails this test too, so an oversized datagram reads as opcode 0, which
    // matches no opcode.
    if (offset < 0 || offset + 2 > length_)
        return 0;
    return uint16_t(data_[offset] << 8 | data_[offset + 1]);
}

Client::Client(const char* host, short port, const char* localAddress, short localPort)
    : Client(host, port, localAddress, localPort, relayo::SystemStreamClock())
{
}

Client::Client(const char* host, short port, const char* localAddress, short localPort, relayo::StreamClock& clock)
    : stream_(new UdpStream(host, port, localAddress, uint16_t(localPort), unsigned(Wait.count()), clock)),
      clock_(&clock),
      serverPort_(uint16_t(port))
{
    stream_->Startup();
    lastError_[0] = '\0';
}

Client::~Client()
{
    stream_->TearDown();
    delete stream_;
}

void Client::Error(const char* text)
{
    std::snprintf(lastError_, sizeof lastError_, "%s", text);
}

void Client::BeginTransfer()
{
    // With 0 the next sender is accepted whatever its port, as a server answers each transfer from
    // a new one.
    transferPort_ = 0;
}

bool Client::Send(Packet* packet)
{
    if (packet->Length() < 0) {
        Error("Invalid packet.");
        return false;
    }
    if (packet->Length() == 0)
        return true;
    // Until the first answer only the server's well-known port can be addressed, so the request
    // goes there and later packets to the transfer port.
    const uint16_t port = transferPort_ != 0 ? transferPort_ : serverPort_;
    return stream_->SendTo(packet->Data(), packet->Length(), port) == packet->Length();
}

void Client::AnswerStranger(uint16_t port)
{
    Packet error;
    error.AddWord(Opcode::Error);
    error.AddWord(UnknownTransferId);
    error.AddText("Unknown transfer ID");
    error.AddZero();
    stream_->SendTo(error.Data(), error.Length(), port);
    ++strangers_;
}

bool Client::Receive(Packet* packet)
{
    packet->Clear();
    // Set once for the whole call, so strangers cannot extend the wait: one that arrives after
    // 1500 ms leaves 500 ms.
    const auto end = clock_->Now() + std::chrono::microseconds(Wait);
    for (;;) {
        const auto left = std::max(end - clock_->Now(), std::chrono::microseconds(0));
        uint16_t sender = 0;
        int full = 0;
        const int n = stream_->ReceiveFrom(packet->Data(), Packet::Capacity, left, &sender, &full);
        // The port, not the byte count, tells whether a datagram came, since UDP allows empty
        // ones.
        if (sender == 0)
            return false;
        if (transferPort_ != 0 && sender != transferPort_) {
            // RFC 1350: a packet of another transfer id is answered and dropped without
            // disturbing the transfer.
            AnswerStranger(sender);
            if (clock_->Now() >= end)
                return false;
            continue;
        }
        transferPort_ = sender;
        // full is compared with the capacity because n alone would not show that a datagram was
        // cut; the -1 makes the callers' length checks reject it.
        packet->SetLength(full > Packet::Capacity ? -1 : n);
        return true;
    }
}

bool Client::WaitPacket(Packet* packet)
{
    return Receive(packet);
}

bool Client::ProcessError(Packet* packet)
{
    if (packet->Length() < 4 || packet->WordAt(0) != Opcode::Error)
        return false;
    // The message ends at its terminator or at the end of what was received, whichever is first.
    const char* message = reinterpret_cast<const char*>(packet->Data() + 4);
    const size_t length = strnlen(message, size_t(packet->Length() - 4));
    // The number sign, up to five digits, the colon and the terminator need 8 bytes, so a message
    // of up to 1014 characters fits uncut.
    if (length + 10 > sizeof lastError_) {
        Error("Can't get error.");
        return false;
    }
    std::snprintf(lastError_, sizeof lastError_, "#%i:%.*s", int(packet->WordAt(2)), int(length), message);
    return true;
}

bool Client::WaitACK(int block)
{
    Packet packet;
    if (!Receive(&packet))
        return false;
    // The block must match exactly: while block 3 is awaited, a late ACK of block 2 fails this
    // wait and uses up one of Put's sends.
    if (packet.Length() == 4 && packet.WordAt(0) == Opcode::Ack && packet.WordAt(2) == block)
        return true;
    if (!ProcessError(&packet))
        Error("No ACK found.");
    return false;
}

int Client::Put(const unsigned char* data, unsigned int length, const char* remoteFile)
{
    BeginTransfer();
    Packet request;
    if (!BuildRequest(request, Opcode::WriteRequest, remoteFile)) {
        Error("Can't create write req.");
        return 1;
    }
    // The server grants the write with an ACK of block 0. The request is sent once; repeats apply
    // to data blocks only.
    if (!Send(&request) || !WaitACK(0))
        return 1;
    packets_ = 1;
    bytes_ = 0;
    for (;;) {
        const unsigned int remaining = length - bytes_;
        // The last block must be shorter than 512 bytes, even if empty: 1000 bytes go as 512 and
        // 488, 1024 bytes as 512, 512 and 0.
        const unsigned int size = std::min<unsigned int>(remaining, BlockSize);
        Packet block;
        block.AddWord(Opcode::Data);
        block.AddWord(uint16_t(packets_));
        block.AddBytes(data + bytes_, int(size));
        bool acknowledged = false;
        // Each send is followed by a wait of up to 2 s, so a silent server ends the transfer after
        // four sends and about 8 s.
        for (int sends = 0; sends < 4 && !acknowledged; ++sends) {
            if (!Send(&block))
                return 1;
            // Block numbers are compared as full counters while the packets carry 16 bits, so a
            // transfer of more than 65,535 blocks fails here.
            acknowledged = WaitACK(packets_);
        }
        if (!acknowledged) {
            Error("No answer.");
            return 1;
        }
        ++packets_;
        bytes_ += size;
        if (size < BlockSize) {
            // What went wrong on the way (a lost or wrong ACK that a repeat mended) is over.
            lastError_[0] = '\0';
            return 0;
        }
    }
}

int Client::Put(const char* localFile, const char* remoteFile)
{
    struct stat info {};
    if (!localFile || ::stat(localFile, &info) != 0) {
        Error("Failed to get file information");
        return 1;
    }
    // The limit is 33,553,919 bytes. One byte more would fill 65,535 whole blocks and need an
    // empty block 65,536, which 16 bits cannot number.
    if (uint64_t(info.st_size) > MaxTransferBytes) {
        Error("File too large for one transfer");
        return 1;
    }
    const auto size = size_t(info.st_size);
    // An empty file gets a one-byte buffer and is sent as a single empty block.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!bytes)
        return 1;
    File file(std::fopen(localFile, "rb"));
    if (!file) {
        Error("Can't open file.");
        return 1;
    }
    if (std::fread(bytes.get(), 1, size, file.get()) != size) {
        Error("Failed to read file");
        return 1;
    }
    return Put(bytes.get(), unsigned(size), remoteFile);
}

int Client::Get(const char* localFile, const char* remoteFile)
{
    BeginTransfer();
    // Opening creates or empties the local file before the server is asked, so a failed transfer
    // leaves behind what had arrived.
    File file(localFile ? std::fopen(localFile, "wb") : nullptr);
    if (!file) {
        Error("Can't open file.");
        return 1;
    }
    // Holds the packet to repeat on a miss: the request at first, then the latest ACK.
    Packet last;
    if (!BuildRequest(last, Opcode::ReadRequest, remoteFile)) {
        Error("Can't create read req.");
        return 1;
    }
    if (!Send(&last))
        return 1;
    packets_ = 1;
    bytes_ = 0;
    int misses = 0;
    Packet in;
    for (;;) {
        if (!WaitPacket(&in)) {
            // Counts misses in a row: the first two repeat the last packet, the third gives up
            // after about 6 s of silence.
            if (++misses == 3) {
                Error("Can't get packet");
                return 1;
            }
            if (!Send(&last))
                return 1;
            continue;
        }
        misses = 0;
        // An oversized datagram (length -1), an error packet and a block out of turn all end the
        // transfer here.
        if (in.Length() < 4 || in.WordAt(0) != Opcode::Data || in.WordAt(2) != packets_) {
            Error("Can't get data");
            return 1;
        }
        const int size = in.Length() - 4;
        if (size > BlockSize) {
            Error("Can't copy data.");
            return 1;
        }
        // The block is written before its ACK goes out, so one that fwrite refuses is not
        // acknowledged.
        if (std::fwrite(in.Data() + 4, 1, size_t(size), file.get()) != size_t(size)) {
            Error("fwrite error");
            return 1;
        }
        if (std::ferror(file.get())) {
            Error("File write error");
            return 1;
        }
        const uint16_t received = in.WordAt(2);
        ++packets_;
        bytes_ += unsigned(size);
        last.Clear();
        last.AddWord(Opcode::Ack);
        last.AddWord(received);
        if (!Send(&last))
            return 1;
        // Tested after the ACK is sent, so the server learns that the last block arrived. A file
        // of 1024 bytes ends with an empty third block.
        if (size < BlockSize)
            return 0;
    }
}

} // namespace TFTP
