#include "relayo/BthStream.h"

#include "relayo/RfcommConnect.h"
#include "relayo/SocketSupport.h"
#include "relayo/StreamClock.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>

using relayo::StreamClock;
using namespace relayo::detail;

namespace {

// The process's one Bluetooth connection. Not locked: Bluetooth streams are for one thread.
int sharedSocket = -1;

// Replacing the connection closes the one before, so its descriptor does not leak and a device
// that takes one connection at a time is free for the new one.
void ReplaceSharedSocket(int descriptor)
{
    CloseDescriptor(sharedSocket);
    sharedSocket = descriptor;
}

constexpr unsigned char StartMarker[2] = {0xF0, 0x5A};
constexpr unsigned char EndMarker[2] = {0xA5, 0x0F};
constexpr unsigned char TftpGroup = 2;
constexpr int HeaderSize = 10;
constexpr int AckFrameSize = 14;
constexpr int FrameBufferSize = 128;

// Puts the shared socket back into non-blocking mode however a read ends.
class BlockingWhileReading {
public:
    explicit BlockingWhileReading(int descriptor) : descriptor_(descriptor) { SetNonBlocking(descriptor_, false); }
    ~BlockingWhileReading() { SetNonBlocking(descriptor_, true); }

private:
    int descriptor_;
};

} // namespace

BthStream::BthStream(unsigned long long address) : address_(address)
{
    ReplaceSharedSocket(-1);
    const int s = ConnectSerialPort(address, relayo::SystemStreamClock(), ConnectWait);
    ReplaceSharedSocket(s);
    valid_ = s >= 0;
}

BthStream::BthStream(Connected connected)
{
    ReplaceSharedSocket(-1);
    if (connected.descriptor >= 0 && SetNonBlocking(connected.descriptor, true)) {
        ReplaceSharedSocket(connected.descriptor);
        valid_ = true;
    }
}

BthStream::~BthStream()
{
    CloseDescriptor(sharedSocket);
}

bool BthStream::Supported()
{
    return RfcommSupported();
}

int BthStream::Read(unsigned char* buffer, int length)
{
    if (sharedSocket < 0 || length <= 0)
        return 0;
    const ssize_t n = ::recv(sharedSocket, buffer, size_t(length), MSG_DONTWAIT);
    return n < 0 ? 0 : int(n);
}

int BthStream::Write(const unsigned char* data, int length)
{
    if (sharedSocket < 0 || length <= 0)
        return 0;
    const ssize_t n = ::send(sharedSocket, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 ? 0 : int(n);
}

int BthStream::BytesToRead()
{
    return PendingBytes(sharedSocket);
}

BthTftpStream::BthTftpStream(short code) : BthTftpStream(code, relayo::SystemStreamClock()) {}

BthTftpStream::BthTftpStream(short code, StreamClock& clock) : code_(uint16_t(code)), clock_(&clock) {}

int BthTftpStream::BytesToRead()
{
    return PendingBytes(sharedSocket);
}

int BthTftpStream::Write(const unsigned char* data, int length)
{
    const int s = sharedSocket;
    if (s < 0 || length < 0 || length + 12 > 0xFFFF)
        return 0;
    const int total = length + 12;
    const unsigned char header[HeaderSize] = {
        StartMarker[0], StartMarker[1], uint8_t(total >> 8), uint8_t(total), TftpGroup, uint8_t(code_), 0, 0, 0, 0};
    // Without its header the packet would reach the device as stray bytes: send nothing more.
    if (::send(s, header, sizeof header, MSG_NOSIGNAL) != ssize_t(sizeof header))
        return 0;
    const ssize_t sent = length > 0 ? ::send(s, data, size_t(length), MSG_NOSIGNAL) : 0;
    if (sent < 0)
        return 0;
    ::send(s, EndMarker, sizeof EndMarker, MSG_NOSIGNAL);
    return int(sent);
}

int BthTftpStream::Read(unsigned char* buffer, int length)
{
    const int s = sharedSocket;
    if (s < 0 || length <= 0)
        return 0;
    BlockingWhileReading blocking(s);
    // One deadline for the whole read: a partial frame keeps the socket readable, and waiting
    // for readability alone would go round for ever.
    const auto end = clock_->Now() + std::chrono::microseconds(ReadDeadline);
    for (;;) {
        const auto left = end - clock_->Now();
        if (left <= std::chrono::microseconds(0))
            return 0;
        if (clock_->WaitFor(s, StreamClock::Wait::Readable, left) != StreamClock::Outcome::Ready)
            return 0;
        if (PendingBytes(s) >= AckFrameSize)
            break;
        clock_->SleepFor(std::min<std::chrono::microseconds>(std::chrono::milliseconds(1), end - clock_->Now()));
    }
    unsigned char frame[FrameBufferSize];
    const ssize_t received = ::recv(s, frame, size_t(std::min(length, FrameBufferSize)), 0);
    if (received < AckFrameSize)
        return 0;
    const int declared = frame[2] << 8 | frame[3];
    if (std::memcmp(frame, StartMarker, 2) != 0 || std::memcmp(frame + 12, EndMarker, 2) != 0 || declared != received)
        return 0;
    const int payload = declared - HeaderSize;
    std::memcpy(buffer, frame + 8, size_t(payload));
    return payload;
}
