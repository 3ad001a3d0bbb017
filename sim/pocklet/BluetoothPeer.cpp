/*
 * Plays the device on a serial link: pump() drains the descriptor into the frame reader, records
 * each complete frame and passes it to answer(), which runs TFTP packets through the target and
 * sends the replies back.
 */
#include "sim/pocklet/BluetoothPeer.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::pocklet {

BluetoothPeer::BluetoothPeer(int descriptor) : fd_(descriptor) {}

BluetoothPeer::~BluetoothPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool BluetoothPeer::sendRaw(std::span<const uint8_t> bytes)
{
    // A short send counts as failure, and a closed far end gives false instead of SIGPIPE.
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(bytes.size());
}

bool BluetoothPeer::pump()
{
    bool any = false;
    uint8_t buffer[2048];
    for (;;) {
        // An empty queue, an error and end of stream stop the loop alike.
        const ssize_t n = fd_ >= 0 ? ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
        if (n <= 0)
            break;
        any = true;
        reader_.append(std::span<const uint8_t>(buffer, size_t(n)));
    }
    while (auto frame = reader_.next()) {
        frames_.push_back(*frame);
        answer(*frame);
    }
    return any;
}

void BluetoothPeer::answer(const Frame& frame)
{
    // Four bytes are the two zero bytes plus the opcode read below.
    if (frame.group != TftpGroup || frame.payload.size() < 4)
        return;
    // The host puts two zero bytes ahead of the TFTP packet.
    const std::span<const uint8_t> packet = std::span<const uint8_t>(frame.payload).subspan(2);
    const uint16_t opcode = uint16_t(packet[0] << 8 | packet[1]);
    const auto out = opcode == Tftp::ReadRequest || opcode == Tftp::WriteRequest ? target_.onRequest(packet).packets
                                                                                 : target_.onTransferPacket(packet);
    for (const TftpOutgoing& o : out) {
        if (o.foreign)
            continue; // a serial link has no other sockets
        sendRaw(encodeFrame(TftpGroup, frame.code, 0, o.bytes));
    }
}

} // namespace sim::pocklet
