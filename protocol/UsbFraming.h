#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// What crosses a USB card's two channels: register requests and replies on the configuration
// channel ("A"), the record stream and its command bytes on the data channel ("B").
namespace tv::usb {

static_assert(std::endian::native == std::endian::little, "the messages are little-endian");

// First word of every message.
enum Command : uint32_t {
    ReadRequest = 0x00010001,
    ReadReply = 0x00010002,
    WriteRequest = 0x00010003,
    WriteReply = 0x00010004,
    ArgumentRequest = 0x00010069,
    ArgumentReply = 0x0001006A,
    FramingLost = 0x00018000, // the card's answer when it lost the framing of a request
};

// The two address spaces mirror the PCI cards' memory windows.
enum Space : uint8_t {
    CardRegisters = 1,    // BAR0 of a PCI card
    ControllerWindow = 2, // BAR1
};
inline constexpr uint32_t CardWindowBytes = 0x1000;
inline constexpr uint32_t ControllerWindowBytes = 0x10000;

// Controllers in the controller window, by kind and index.
enum ControllerKind : uint32_t { FlexRay = 0, Can = 1 };
inline constexpr uint64_t FlexRayBlockBytes = 0x4000, CanBlockBytes = 0x2000;
constexpr uint64_t FlexRayBase(uint64_t index)
{
    return index * FlexRayBlockBytes;
}
constexpr uint64_t CanBase(uint64_t index)
{
    return (index + 2) * CanBlockBytes;
}

// Status byte of a reply header.
namespace ReplyStatus {
inline constexpr uint8_t Done = 1u << 0;          // the whole transfer is done
inline constexpr uint8_t FirstWordDone = 1u << 1; // only the first word is done
inline constexpr uint8_t CutShort = 1u << 2;      // set by the reader: the reply stopped arriving
} // namespace ReplyStatus

// The 8 bytes behind the command word of every request and reply.
struct TransferHeader {
    uint8_t space;
    uint8_t status;   // 0 in a request
    uint16_t words;   // number of 32-bit words
    uint32_t address; // byte address within the space
};
static_assert(sizeof(TransferHeader) == 8);

inline constexpr size_t CommandBytes = 4;
inline constexpr size_t MessageHeadBytes = CommandBytes + sizeof(TransferHeader); // 12
inline constexpr size_t ArgumentMessageBytes = MessageHeadBytes + 4;              // 16
inline constexpr uint32_t MaxWords = 0xFFFF;

// Bytes of a message for its command and word count; 0 for a word that is no command.
constexpr size_t MessageBytes(uint32_t command, uint32_t words)
{
    switch (command) {
    case ReadRequest:
    case WriteReply:
    case FramingLost:
        return MessageHeadBytes;
    case ReadReply:
    case WriteRequest:
        return MessageHeadBytes + 4 * size_t(words);
    case ArgumentRequest:
    case ArgumentReply:
        return ArgumentMessageBytes;
    default:
        return 0;
    }
}

inline uint32_t LoadWord(const uint8_t* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

inline void StoreWord(uint8_t* bytes, uint32_t word)
{
    std::memcpy(bytes, &word, 4);
}

inline TransferHeader LoadHeader(const uint8_t* bytes)
{
    TransferHeader header;
    std::memcpy(&header, bytes, sizeof header);
    return header;
}

inline void StoreHeader(uint8_t* bytes, const TransferHeader& header)
{
    std::memcpy(bytes, &header, sizeof header);
}

// Writes a message: the command, the header, then `count` words (room for MessageHeadBytes + 4 x count).
inline void StoreMessage(uint8_t* bytes, uint32_t command, const TransferHeader& header, const uint32_t* words,
                         size_t count)
{
    StoreWord(bytes, command);
    StoreHeader(bytes + CommandBytes, header);
    if (count > 0)
        std::memcpy(bytes + MessageHeadBytes, words, 4 * count);
}

// Data channel: the library's single command bytes, and the unit the card sends its stream in.
inline constexpr uint8_t StreamFlush = 'F'; // send the partly filled transfer now
inline constexpr uint8_t StreamIdle = 'I';  // stop sending
inline constexpr uint8_t StreamRun = 'R';   // send again
inline constexpr uint32_t StreamTransferBytes = 4096;

} // namespace tv::usb
