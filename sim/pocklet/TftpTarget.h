#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::pocklet {

enum class Repeat { Once, Sticky };

namespace Tftp {
enum Opcode : uint16_t { ReadRequest = 1, WriteRequest = 2, Data = 3, Ack = 4, Error = 5 };
inline constexpr size_t BlockSize = 512;
inline constexpr size_t MaxPacket = 1024;
// The only remote name the device takes; a name never reaches a file system.
inline constexpr const char* ImageName = "IMAGE.S19";
inline constexpr uint16_t UnknownTransferId = 5;
std::vector<uint8_t> errorPacket(uint16_t code, std::string_view message);
std::vector<uint8_t> ackPacket(uint16_t block);
} // namespace Tftp

// What goes wrong with the device's answer that carries a block number (the ACK of a written
// block, the DATA of a read one; the answer to a write request is ACK 0).
enum class TftpFault {
    Silence,       // the packet is not taken in and not answered
    DropAnswer,    // taken in, not answered
    DiskFull,      // ERROR 3 "Disk full" in place of the answer; the transfer ends
    WrongBlock,    // the answer carries block + 1
    LongError,     // a 1024-byte error packet without terminator in place of the answer
    ForeignAnswer, // the answer comes first from a socket of no transfer, then as usual
};

struct TftpOutgoing {
    std::vector<uint8_t> bytes;
    bool foreign = false; // sent from a socket that belongs to no transfer
};

// The answer to a request. A refused one starts nothing and leaves a running transfer as it was.
struct TftpRequestAnswer {
    bool accepted = false;
    std::vector<TftpOutgoing> packets; // refused: its error packet
};

struct TftpPacketLog {
    uint16_t opcode = 0;
    uint16_t block = 0;
    size_t dataBytes = 0;
};

// The TFTP side of one image store: takes requests and transfer packets, keeps the image in
// memory and answers as the faults say. Used by the device's UDP endpoints and by its Bluetooth
// peer; knows nothing of sockets.
class TftpTarget {
public:
    // Answers to a request (read or write). Only the image name and octet mode are taken, and only
    // when not `busy` with another client's transfer: that transfer and the image stay as they were.
    TftpRequestAnswer onRequest(std::span<const uint8_t> packet, bool busy = false);
    // Answers to a packet of the running transfer.
    std::vector<TftpOutgoing> onTransferPacket(std::span<const uint8_t> packet);

    void setFault(TftpFault fault, uint16_t block, Repeat repeat);
    void clearFaults() { faults_.clear(); }

    // The last image written whole, and what a read serves.
    const std::vector<uint8_t>& image() const { return image_; }
    void setImage(std::vector<uint8_t> bytes) { image_ = std::move(bytes); }
    uint64_t writesCompleted() const { return writesCompleted_; }
    uint64_t readsCompleted() const { return readsCompleted_; }
    // A transfer started and not yet ended (a write whose last block has been taken has ended,
    // though its last ACK is still repeated for its client).
    bool transferRunning() const { return mode_ != Mode::None && !written_; }
    const std::vector<TftpPacketLog>& log() const { return log_; }
    // Requests refused, with the error text sent.
    const std::vector<std::string>& refusals() const { return refusals_; }

private:
    enum class Mode { None, Write, Read };
    struct FaultEntry {
        TftpFault fault;
        uint16_t block;
        Repeat repeat;
    };

    std::optional<TftpFault> peekFault(uint16_t block) const;
    std::optional<TftpFault> takeFault(uint16_t block);
    // The answer carrying `block`, shaped by the fault on it; false when the packet must not be
    // taken in (silence).
    bool answer(uint16_t block, std::vector<uint8_t> normal, std::vector<TftpOutgoing>& out);
    std::vector<uint8_t> dataPacket(uint16_t block) const;

    Mode mode_ = Mode::None;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> receiving_;
    uint32_t block_ = 0; // write: next block expected; read: block last sent
    bool lastSent_ = false;
    bool written_ = false; // the write's last block taken
    uint64_t writesCompleted_ = 0;
    uint64_t readsCompleted_ = 0;
    std::vector<FaultEntry> faults_;
    std::vector<TftpPacketLog> log_;
    std::vector<std::string> refusals_;
};

} // namespace sim::pocklet
