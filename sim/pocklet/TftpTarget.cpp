/*
 * Plays the server side of TFTP for one in-memory image, without touching a socket: packets come
 * in as bytes, and the answers go back to the caller as a list to send. A request that passes the
 * checks sets the mode and the block counter, and the transfer packets after it move that counter
 * on. A write gathers its blocks apart and replaces the image only when the last one is accepted.
 * Normal answers pass through one function, which applies the fault set for their block number.
 */
#include "sim/pocklet/TftpTarget.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace sim::pocklet {
namespace {

uint16_t word(std::span<const uint8_t> p, size_t at)
{
    // A packet too short for the word gives 0, which is no TFTP opcode.
    return at + 2 <= p.size() ? uint16_t(p[at] << 8 | p[at + 1]) : 0;
}

// The zero-terminated text at `at`, or nothing when the packet ends before its terminator.
std::optional<std::string> text(std::span<const uint8_t> p, size_t& at)
{
    // Clamped because the packet may be shorter than the two opcode bytes the caller skips.
    const auto begin = p.begin() + ptrdiff_t(std::min(at, p.size()));
    const auto zero = std::find(begin, p.end(), uint8_t(0));
    if (zero == p.end())
        return std::nullopt;
    std::string s(begin, zero);
    // Moves past the terminator so that the next call reads the text behind it.
    at = size_t(zero - p.begin()) + 1;
    return s;
}

} // namespace

namespace Tftp {

std::vector<uint8_t> errorPacket(uint16_t code, std::string_view message)
{
    std::vector<uint8_t> p{0, Error, uint8_t(code >> 8), uint8_t(code)};
    p.insert(p.end(), message.begin(), message.end());
    p.push_back(0);
    return p;
}

std::vector<uint8_t> ackPacket(uint16_t block)
{
    return {0, Ack, uint8_t(block >> 8), uint8_t(block)};
}

} // namespace Tftp

void TftpTarget::setFault(TftpFault fault, uint16_t block, Repeat repeat)
{
    faults_.push_back({fault, block, repeat});
}

std::optional<TftpFault> TftpTarget::peekFault(uint16_t block) const
{
    for (const FaultEntry& entry : faults_)
        if (entry.block == block)
            return entry.fault;
    return std::nullopt;
}

// The entry set first for a block wins. A Once entry is erased as it is taken, so the next answer
// for that block meets the following entry, or goes out normally.
std::optional<TftpFault> TftpTarget::takeFault(uint16_t block)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->block != block)
            continue;
        const TftpFault fault = it->fault;
        if (it->repeat == Repeat::Once)
            faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Puts the normal packet into out, or what the block's fault makes of it. False is for Silence
// alone, on which onRequest ends the transfer; DropAnswer also sends nothing but returns true, so
// the transfer goes on and a client that repeats its packet can get an answer. The normal packet
// must have its four header bytes.
bool TftpTarget::answer(uint16_t block, std::vector<uint8_t> normal, std::vector<TftpOutgoing>& out)
{
    const auto fault = takeFault(block);
    if (!fault) {
        out.push_back({std::move(normal), false});
        return true;
    }
    switch (*fault) {
    case TftpFault::Silence:
        return false;
    case TftpFault::DropAnswer:
        break;
    case TftpFault::DiskFull:
        out.push_back({Tftp::errorPacket(3, "Disk full"), false});
        mode_ = Mode::None;
        break;
    case TftpFault::WrongBlock:
        // Only the block number changes: 5 goes out as 6, and 65535 wraps to 0.
        normal[2] = uint8_t((block + 1) >> 8);
        normal[3] = uint8_t(block + 1);
        out.push_back({std::move(normal), false});
        break;
    case TftpFault::LongError: {
        std::vector<uint8_t> error{0, Tftp::Error, 0, 0};
        error.resize(Tftp::MaxPacket, 'X'); // no terminator
        out.push_back({std::move(error), false});
        break;
    }
    case TftpFault::ForeignAnswer:
        out.push_back({normal, true});
        out.push_back({std::move(normal), false});
        break;
    }
    return true;
}

// The offset comes from block_; the argument is just the number written into the packet. An image
// of exactly two blocks needs a third packet: the offset is then the image size and the data is
// empty, which tells the client that the image has ended.
std::vector<uint8_t> TftpTarget::dataPacket(uint16_t block) const
{
    const size_t offset = std::min(size_t(block_ - 1) * Tftp::BlockSize, image_.size());
    const size_t size = std::min(Tftp::BlockSize, image_.size() - offset);
    std::vector<uint8_t> p{0, Tftp::Data, uint8_t(block >> 8), uint8_t(block)};
    p.insert(p.end(), image_.begin() + ptrdiff_t(offset), image_.begin() + ptrdiff_t(offset + size));
    return p;
}

TftpRequestAnswer TftpTarget::onRequest(std::span<const uint8_t> packet, bool busy)
{
    const uint16_t opcode = word(packet, 0);
    log_.push_back({opcode, 0, 0});
    size_t at = 2;
    const auto name = text(packet, at);
    const auto mode = text(packet, at);
    auto refuse = [&](uint16_t code, std::string_view message) {
        refusals_.emplace_back(message);
        return TftpRequestAnswer{false, {{Tftp::errorPacket(code, message), false}}};
    };
    if (opcode != Tftp::ReadRequest && opcode != Tftp::WriteRequest)
        return refuse(4, "Illegal TFTP operation");
    if (!name || !mode)
        return refuse(4, "Illegal TFTP operation");
    if (strcasecmp(mode->c_str(), "octet") != 0)
        return refuse(0, "Only octet mode");
    if (*name != Tftp::ImageName)
        return refuse(opcode == Tftp::ReadRequest ? 1 : 2,
                      opcode == Tftp::ReadRequest ? "File not found" : "Access violation");
    // One transfer at a time: the image stays whole for the client that writes it, and a reader
    // never gets a half-written one.
    if (busy)
        return refuse(0, "Transfer in progress");
    // From here on the state of the transfer before is overwritten, so every refusal must come
    // earlier. Faults on the first answer are keyed by its block: 0 for the ACK of a write, 1 for
    // the first DATA of a read.
    std::vector<TftpOutgoing> out;
    written_ = false;
    if (opcode == Tftp::WriteRequest) {
        mode_ = Mode::Write;
        receiving_.clear();
        block_ = 1;
        if (!answer(0, Tftp::ackPacket(0), out))
            mode_ = Mode::None;
    } else {
        mode_ = Mode::Read;
        block_ = 1;
        auto data = dataPacket(1);
        lastSent_ = data.size() - 4 < Tftp::BlockSize;
        if (!answer(1, std::move(data), out))
            mode_ = Mode::None;
    }
    return {true, std::move(out)};
}

std::vector<TftpOutgoing> TftpTarget::onTransferPacket(std::span<const uint8_t> packet)
{
    std::vector<TftpOutgoing> out;
    const uint16_t opcode = word(packet, 0);
    const uint16_t block = word(packet, 2);
    log_.push_back({opcode, block, packet.size() >= 4 ? packet.size() - 4 : 0});
    if (opcode == Tftp::Error) {
        mode_ = Mode::None;
        return out;
    }
    if (mode_ == Mode::Write && opcode == Tftp::Data && packet.size() >= 4) {
        const size_t size = packet.size() - 4;
        if (size > Tftp::BlockSize) {
            mode_ = Mode::None;
            out.push_back({Tftp::errorPacket(4, "Illegal TFTP operation"), false});
            return out;
        }
        // A write that has ended takes no more blocks: the image it stored stays as it was written.
        if (block == uint16_t(block_) && !written_) {
            // Looked at before the block is stored: block_ stays, so a repeat of the same DATA is
            // still the expected one. Under DropAnswer the block is stored and counted, and its
            // repeat takes the branch for block_ - 1.
            if (peekFault(block) == TftpFault::Silence) {
                takeFault(block);
                return out;
            }
            receiving_.insert(receiving_.end(), packet.begin() + 4, packet.end());
            ++block_;
            const bool last = size < Tftp::BlockSize;
            answer(block, Tftp::ackPacket(block), out);
            // DiskFull on the last block has set the mode to None, and the old image stays.
            // Otherwise the mode remains Write after the end, so that a lost final ACK can be
            // repeated.
            if (last && mode_ == Mode::Write) {
                image_ = receiving_;
                written_ = true;
                ++writesCompleted_;
            }
        } else if (block == uint16_t(block_ - 1)) {
            answer(block, Tftp::ackPacket(block), out); // our ACK was lost: say it again
        }
        return out;
    }
    if (mode_ == Mode::Read && opcode == Tftp::Ack && packet.size() >= 4) {
        // With block 3 sent last, ACK 3 brings block 4, ACK 2 brings block 3 again, and ACK 1 is
        // ignored. The comparison is in 16 bits, so 0 follows 65535.
        if (block == uint16_t(block_)) {
            if (lastSent_) {
                mode_ = Mode::None;
                ++readsCompleted_;
                return out;
            }
            ++block_;
        } else if (block != uint16_t(block_ - 1)) {
            return out;
        }
        // A repeated ACK of the block before means our DATA was lost: send it again.
        auto data = dataPacket(uint16_t(block_));
        lastSent_ = data.size() - 4 < Tftp::BlockSize;
        answer(uint16_t(block_), std::move(data), out);
    }
    return out;
}

} // namespace sim::pocklet
