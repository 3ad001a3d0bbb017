/*
 * Turns register reads and writes into request and reply messages on a USB card's FTDI channel.
 * The access functions reduce to ReadWords or WriteWords, which check the handle and window and
 * then run Transfer. Transfer repeats a send and a receive until every word is done or its tries
 * are used up. Data passes through a private buffer or local word, so a failed read leaves the
 * caller's memory untouched. Nothing here locks: the caller's card lock has to cover the whole
 * call.
 */
#include "cardapi/cards/tvUSBIo.h"

#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/core/Field.h"

#include <algorithm>
#include <memory>
#include <new>

namespace tvb {

using namespace tv::usb;
using tv::ftd::Entry;
using tv::MakeError;

namespace {

// Budget for a whole transfer, not for each word: progress by one word does not refill it.
constexpr int kTries = 5;

// Where an access goes: the space and the absolute byte address in it.
struct Target {
    uint8_t space = 0;
    uint32_t address = 0;
};

// The window check. In 64 bits: base, offset and length near 2^32 must not wrap into the window.
tvErrorValue Locate(uint32_t offset, uint64_t length, uint32_t space, uint32_t kind, uint32_t index, Target& target)
{
    uint64_t window = 0, base = 0;
    if (space == CardRegisters) {
        window = CardWindowBytes;
    } else if (space == ControllerWindow) {
        window = ControllerWindowBytes;
        if (kind == FlexRay)
            base = FlexRayBase(index);
        else if (kind == Can)
            base = CanBase(index);
        else
            return MakeError(102);
    } else {
        return MakeError(102);
    }
    const uint64_t address = base + offset;
    // The length is tested first, so the subtraction cannot go below 0. With a window of 0x1000, a
    // 4-byte access at 0xFFC passes because 0xFFC equals 0x1000 - 4, while 8 bytes there fail.
    if (length > window || address > window - length)
        return MakeError(102);
    target = {uint8_t(space), uint32_t(address)};
    return 0;
}

std::unique_ptr<uint8_t[]> Allocate(size_t bytes)
{
    // Gives null instead of throwing when memory runs out, which the callers turn into error 103.
    // The bytes are uninitialised.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

enum class Direction { Read, Write };

// One access of `words` words (1 to 0x4000) with the retry rules: a reply that reports framing
// lost, nothing done or a cut-short reply spends one of 5 tries; a first-word-done reply moves the
// transfer one word on for free. A read gathers into `data` (room for `words` words).
tvErrorValue Transfer(Handle handle, Direction direction, Target target, uint32_t* data, uint32_t words)
{
    FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
    const bool read = direction == Direction::Read;
    uint32_t done = 0;
    int spent = 0;
    // Describes the latest reply only, so the final error is 107 just when the last try lost
    // framing, and 99 after any other unsuccessful last try.
    bool framingLost = false;
    while (done < words) {
        if (spent == kTries)
            return MakeError(framingLost ? 107 : 99);
        // A reply that came after its time-out still waits in the channel; taken for this
        // request's reply it would hand over the previous request's words.
        ftdi.Call<Entry::FT_Purge>(handle, tv::ftd::PurgeRx);
        // Asks only for what is still missing. With 4 words wanted and 1 done, the request names 3
        // words at the start address plus 4. The count fits 16 bits because the window check
        // limits a transfer to 0x4000 words.
        TransferHeader header{target.space, 0, uint16_t(words - done), target.address + 4 * done};
        tvErrorValue result = tvUSBSendRequest(handle, read ? ReadRequest : WriteRequest, header,
                                               read ? nullptr : data + done, read ? 0 : words - done);
        if (result != 0)
            return result;
        result = tvUSBReceiveReply(handle, read ? ReadReply : WriteReply, header, read ? data + done : nullptr,
                                   words - done, nullptr);
        framingLost = tv::ErrorCode(result) == 107;
        // Lost framing is the one receive error worth another try; the others, such as a failed
        // FTDI call or no memory, end the transfer at once.
        if (framingLost) {
            ++spent;
            continue;
        }
        if (result != 0)
            return result;
        // Tested before the done bits, since a truncated reply can carry those as well and its
        // words may be incomplete.
        if (header.status & ReplyStatus::CutShort)
            ++spent; // what came may be anything: never counts as done
        else if (header.status & ReplyStatus::Done)
            done = words;
        else if (header.status & ReplyStatus::FirstWordDone)
            ++done;
        else
            ++spent;
    }
    return 0;
}

// The checks every access makes first: the handle, then the window.
tvErrorValue Prepare(Handle handle, uint32_t offset, uint32_t length, uint32_t space, uint32_t kind, uint32_t index,
                     Target& target)
{
    // Comes before the window check, so a null handle answers 104 whatever the other arguments
    // are.
    if (handle == nullptr)
        return MakeError(104);
    return Locate(offset, length, space, kind, index, target);
}

tvErrorValue ReadWords(Handle handle, uint32_t offset, uint32_t* out, uint32_t length, uint32_t space, uint32_t kind,
                       uint32_t index)
{
    Target target;
    if (const tvErrorValue prepared = Prepare(handle, offset, length, space, kind, index, target))
        return prepared;
    if (offset % 4 != 0 || length % 4 != 0 || length == 0 || out == nullptr)
        return MakeError(102);
    const uint32_t words = length / 4;
    // A single word needs no heap buffer. It still goes through a local, so *out changes only on
    // success.
    if (words == 1) {
        uint32_t word = 0;
        const tvErrorValue result = Transfer(handle, Direction::Read, target, &word, 1);
        if (result == 0)
            *out = word;
        return result;
    }
    // Retries can leave a partly filled result, so the words collect here and reach the caller
    // only when all have arrived.
    auto gathered = Allocate(length);
    if (!gathered)
        return MakeError(103);
    auto* scratch = reinterpret_cast<uint32_t*>(gathered.get());
    const tvErrorValue result = Transfer(handle, Direction::Read, target, scratch, words);
    if (result == 0)
        std::copy_n(scratch, words, out);
    return result;
}

tvErrorValue WriteWords(Handle handle, uint32_t offset, const void* data, uint32_t length, uint32_t space,
                        uint32_t kind, uint32_t index)
{
    Target target;
    if (const tvErrorValue prepared = Prepare(handle, offset, length, space, kind, index, target))
        return prepared;
    // Rounds down: a length of 7 writes one word and ignores the last 3 bytes, although the window
    // check covered all 7. A length below 4 leaves no word and is refused.
    const uint32_t words = length / 4;
    if (words == 0 || data == nullptr)
        return MakeError(102); // a write request needs at least one word
    auto copy = Allocate(size_t(words) * 4);
    if (!copy)
        return MakeError(103);
    // Copied as bytes because the caller's pointer carries no alignment promise, while Transfer
    // reads whole uint32_t words.
    std::copy_n(static_cast<const uint8_t*>(data), size_t(words) * 4, copy.get());
    return Transfer(handle, Direction::Write, target, reinterpret_cast<uint32_t*>(copy.get()), words);
}

} // namespace

// ---- the two steps --------------------------------------------------------------------------

tvErrorValue tvUSBSendRequest(Handle handle, uint32_t command, const TransferHeader& header, const uint32_t* words,
                              uint32_t count)
{
    if (handle == nullptr)
        return MakeError(104);
    if (command == WriteRequest && (count != header.words || count == 0 || words == nullptr))
        return MakeError(102);
    if (command == ArgumentRequest && (count != 1 || words == nullptr))
        return MakeError(102);
    if (command != ReadRequest && command != WriteRequest && command != ArgumentRequest)
        return MakeError(102);
    // The size follows from the command and header.words, and the payload count passed to
    // StoreMessage is derived back from it.
    const size_t length = MessageBytes(command, header.words);
    auto message = Allocate(length);
    if (!message)
        return MakeError(103);
    StoreMessage(message.get(), command, header, words, (length - MessageHeadBytes) / 4);

    FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
    size_t sent = 0;
    // FT_Write may accept only part of the message, so the rest is offered again. A write that
    // takes 0 bytes counts as failure, otherwise this loop could run forever.
    while (sent < length) {
        uint32_t written = 0;
        const auto status =
            ftdi.Call<Entry::FT_Write>(handle, message.get() + sent, static_cast<uint32_t>(length - sent), &written);
        if (status != tv::ftd::Ok || written == 0)
            return MakeError(99);
        sent += std::min<size_t>(written, length - sent);
    }
    return 0;
}

tvErrorValue tvUSBReceiveReply(Handle handle, uint32_t expected, TransferHeader& header, uint32_t* buffer,
                               uint32_t words, uint32_t* result)
{
    if (handle == nullptr)
        return MakeError(104);
    // The reply is sized from `words`, so it has to agree with the count in the request header.
    if (expected == ReadReply && (buffer == nullptr || words != header.words))
        return MakeError(102);
    if (expected != ReadReply && expected != WriteReply && expected != ArgumentReply)
        return MakeError(102);
    const size_t length = MessageBytes(expected, words);
    auto reply = Allocate(length);
    if (!reply)
        return MakeError(103);

    FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
    // `wanted` starts as the full reply and shrinks once the header shows that less will come.
    size_t got = 0, wanted = length;
    bool checked = false, cutShort = false;
    while (got < wanted) {
        uint32_t n = 0;
        const auto status =
            ftdi.Call<Entry::FT_Read>(handle, reply.get() + got, static_cast<uint32_t>(wanted - got), &n);
        if (status != tv::ftd::Ok)
            return MakeError(99);
        if (n == 0) {
            cutShort = true; // the read time-out passed without a byte
            break;
        }
        got += std::min<size_t>(n, wanted - got);
        // The checks need the command word and the whole header.
        if (!checked && got >= MessageHeadBytes) {
            // Done once, as soon as the head is in, so that a short reply is recognised before the
            // loop waits for bytes that will not arrive.
            checked = true;
            const uint32_t command = LoadWord(reply.get());
            // Transfer retries on 107 but gives up on 99, so only a framing-lost reply gets
            // another try.
            if (command != expected)
                return MakeError(command == FramingLost ? 107 : 99);
            const uint8_t replyStatus = LoadHeader(reply.get() + CommandBytes).status;
            // The card itself reports a truncated reply: setting `wanted` to what has arrived ends
            // the loop without waiting for a time-out.
            if (replyStatus & ReplyStatus::CutShort)
                wanted = got;
            else if (expected == ReadReply && (replyStatus & ReplyStatus::FirstWordDone))
                wanted = std::min(wanted, MessageHeadBytes + 4); // only the first word was done
        }
    }
    // Too few bytes came for a header, so the caller's header keeps its other fields and gains
    // only the cut-short bit. The return value is still 0: callers must look at the status as
    // well.
    if (!checked) {
        header.status |= ReplyStatus::CutShort;
        return 0;
    }
    header = LoadHeader(reply.get() + CommandBytes);
    if (cutShort)
        header.status |= ReplyStatus::CutShort;
    // The result is stored only when the whole argument message arrived; otherwise *result keeps
    // its old value.
    if (expected == ArgumentReply && got >= ArgumentMessageBytes && result != nullptr)
        *result = LoadWord(reply.get() + MessageHeadBytes);
    // Copies whole words only: 10 payload bytes yield 2 words. This also runs for truncated
    // replies, so buffer contents count only if the status says so; Transfer overwrites the words
    // it does not accept.
    if (expected == ReadReply)
        for (size_t i = 0; MessageHeadBytes + 4 * (i + 1) <= got; ++i)
            buffer[i] = LoadWord(reply.get() + MessageHeadBytes + 4 * i);
    return 0;
}

// ---- access functions -----------------------------------------------------------------------

tvErrorValue tvUSBIoRead(Handle handle, uint32_t offset, uint32_t* value, uint32_t space, uint32_t kind, uint32_t index)
{
    return ReadWords(handle, offset, value, 4, space, kind, index);
}

tvErrorValue tvUSBIoReadBlock(Handle handle, uint32_t offset, void* buffer, uint32_t length, uint32_t space,
                              uint32_t kind, uint32_t index)
{
    return ReadWords(handle, offset, static_cast<uint32_t*>(buffer), length, space, kind, index);
}

tvErrorValue tvUSBIoWriteBlock(Handle handle, uint32_t offset, const void* data, uint32_t length, uint32_t space,
                               uint32_t kind, uint32_t index)
{
    return WriteWords(handle, offset, data, length, space, kind, index);
}

tvErrorValue tvUSBIoWrite(Handle handle, uint32_t offset, uint32_t value, uint32_t space, uint32_t kind, uint32_t index)
{
    return tvUSBIoWriteBlock(handle, offset, &value, sizeof value, space, kind, index);
}

tvErrorValue tvUSBIoWriteDwordBar0(Handle handle, uint32_t offset, uint32_t value)
{
    // Kind and index are passed as 0 because the window check ignores them for card registers.
    return WriteWords(handle, offset, &value, sizeof value, CardRegisters, 0, 0);
}

tvErrorValue tvUSBIoWriteDwordBar1(Handle handle, uint32_t offset, uint32_t value, uint32_t kind, uint32_t index)
{
    return WriteWords(handle, offset, &value, sizeof value, ControllerWindow, kind, index);
}

tvErrorValue tvUSBIoReadReg(Handle handle, const tvUSBRegister& reg, uint32_t* value, uint32_t kind, uint32_t index)
{
    return tvUSBIoRead(handle, reg.offset, value, reg.space, kind, index);
}

tvErrorValue tvUSBIoWriteReg(Handle handle, const tvUSBRegister& reg, uint32_t value, uint32_t kind, uint32_t index)
{
    return tvUSBIoWriteBlock(handle, reg.offset, &value, sizeof value, reg.space, kind, index);
}

tvErrorValue tvUSBIoReadField(Handle handle, const tvUSBField& field, uint32_t* value, uint32_t kind, uint32_t index)
{
    if (handle == nullptr)
        return MakeError(104);
    // Checked here to answer 101; ReadWords would report a null output as 102, and would never see
    // this one because it gets the local word.
    if (value == nullptr)
        return MakeError(101);
    uint32_t word = 0;
    const tvErrorValue result = tvUSBIoRead(handle, field.offset, &word, field.space, kind, index);
    // With mask 0x0F00, a register word of 0x1234 gives 2. On failure *value stays as it was.
    if (result == 0)
        *value = tv::GetField(word, field.mask);
    return result;
}

tvErrorValue tvUSBIoReadBar1Field(Handle handle, const tvUSBBar1Field& field, uint32_t* value, uint32_t kind,
                                  uint32_t index)
{
    // The two descriptors order mask and offset differently, so the fields are placed one by one
    // instead of being reinterpreted.
    return tvUSBIoReadField(handle, tvUSBField{ControllerWindow, field.offset, field.mask, 0}, value, kind, index);
}

tvErrorValue tvUSBIoWriteField(Handle handle, const tvUSBField& field, uint32_t value, uint32_t kind, uint32_t index)
{
    // Starting from 0 clears the register's other fields; use tvUSBIoModifyField where they have
    // to survive.
    return tvUSBIoWrite(handle, field.offset, tv::SetField(0, value, field.mask), field.space, kind, index);
}

tvErrorValue tvUSBIoModifyField(Handle handle, const tvUSBField& field, uint32_t value, uint32_t kind, uint32_t index)
{
    // Two separate transfers, so the card's lock must span both, or a write landing between them
    // would be undone. Writing 5 through mask 0x0F00 turns 0x1234 into 0x1534. If the read fails,
    // nothing is written.
    uint32_t word = 0;
    if (const tvErrorValue result = tvUSBIoRead(handle, field.offset, &word, field.space, kind, index))
        return result;
    return tvUSBIoWrite(handle, field.offset, tv::SetField(word, value, field.mask), field.space, kind, index);
}

tvErrorValue tvUSBIoModifyBar1Field(Handle handle, const tvUSBBar1Field& field, uint32_t value, uint32_t kind,
                                    uint32_t index)
{
    // Inherits the read-then-write sequence, and with it the need to hold the lock throughout.
    return tvUSBIoModifyField(handle, tvUSBField{ControllerWindow, field.offset, field.mask, 0}, value, kind, index);
}

} // namespace tvb
