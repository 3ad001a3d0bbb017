/*
 * Turns host bytes into register accesses on the card model and model records into a byte stream
 * for the host. Bytes on channel 0 pass through the parser to execute(), which works on the model
 * and queues a reply with a due time; deliverReplies() later moves due replies to the host.
 * Records come back through onRecord() into the card buffer, which sendStream() empties in
 * transfers. Bytes on channel 1 only set the flags that sendStream() obeys. Delivery happens
 * inside calls to this class, so after the clock advances someone must call pump() or deliver().
 */
#include "sim/usb/SimUsbCard.h"

#include <algorithm>

namespace sim::usb {

using namespace tv::usb;

namespace {

std::vector<uint8_t> message(uint32_t command, const TransferHeader& header, std::span<const uint32_t> words)
{
    std::vector<uint8_t> bytes(MessageHeadBytes + 4 * words.size());
    StoreMessage(bytes.data(), command, header, words.data(), words.size());
    return bytes;
}

uint32_t replyCommand(uint32_t request)
{
    switch (request) {
    case ReadRequest:
        return ReadReply;
    case WriteRequest:
        return WriteReply;
    default:
        return ArgumentReply;
    }
}

std::span<const uint8_t> bytesOf(std::span<const uint32_t> words)
{
    return {reinterpret_cast<const uint8_t*>(words.data()), words.size_bytes()};
}

// A reply command that belongs to another request.
uint32_t wrongReplyCommand(uint32_t request)
{
    // The result is a real reply command, just not the matching one: a read gets WriteReply, a
    // write or argument request gets ReadReply.
    return request == ReadRequest ? WriteReply : ReadReply;
}

} // namespace

SimUsbCard::SimUsbCard(const CardDescription& description, const platform::Clock& clock, SimCardOptions options)
    : clock_(clock), model_(std::make_unique<SimCard>(description, clock, std::move(options)))
{
    model_->setRecordSink(this);
    model_->setReceiveResetListener([this] { streamReset(); });
}

SimUsbCard::~SimUsbCard()
{
    // The model calls back into this object, and stream_ and gap_ are destroyed before model_.
    // Detaching both callbacks first keeps a late record or reset from reaching members that are
    // already gone.
    model_->setRecordSink(nullptr);
    model_->setReceiveResetListener({});
}

void SimUsbCard::connect(int channel, HostChannel* host)
{
    hosts_[channel] = host;
    if (host)
        pump();
}

void SimUsbCard::receive(int channel, std::span<const uint8_t> bytes, bool runModel)
{
    // The model catches up before the bytes are acted on, so a request sees the registers as they
    // stand at the clock's time.
    if (runModel)
        model_->pump();
    if (channel == 0) {
        parser_.feed(bytes);
        while (const auto parsed = parser_.next())
            execute(*parsed);
    } else {
        for (uint8_t byte : bytes) {
            // A flush is only noted here and acted on by sendStream() below. If the stream is idle
            // the note stays set, and the next run byte sends the partial transfer.
            if (byte == StreamFlush)
                flushRequested_ = true;
            else if (byte == StreamIdle)
                running_ = false;
            else if (byte == StreamRun)
                running_ = true;
        }
    }
    deliverReplies();
    sendStream();
}

void SimUsbCard::pump()
{
    model_->pump();
    deliver();
}

void SimUsbCard::deliver()
{
    deliverReplies();
    sendStream();
}

uint64_t SimUsbCard::nextReplyDue() const
{
    // The front reply is the earliest because queueReply() never lets a due time go backwards.
    return replies_.empty() ? UINT64_MAX : replies_.front().dueNs;
}

void SimUsbCard::injectReplyFault(ReplyFault fault, uint32_t count, uint64_t stallNs)
{
    fault_ = fault;
    faultCount_ = fault == ReplyFault::None ? 0 : count;
    stallNs_ = stallNs;
}

void SimUsbCard::injectStreamBytes(std::span<const uint8_t> bytes)
{
    // A failed push counts as one dropped record whatever its length, and opens no gap, so no
    // overflow record follows from it.
    if (!stream_.push(bytes))
        ++droppedRecords_;
    sendStream();
}

// ---- configuration channel ----------------------------------------------------------------

void SimUsbCard::execute(const ParsedRequest& parsed)
{
    ++requests_;
    // Scripted replies come before everything else: they also answer a framing loss, leave the
    // model alone and use up no injected fault.
    if (!scripted_.empty()) {
        queueReply(std::move(scripted_.front()), 0);
        scripted_.pop_front();
        return;
    }
    if (parsed.kind == ParsedRequest::Kind::FramingLost) {
        queueReply(message(FramingLost, parsed.header, {}), 0);
        return;
    }
    const UsbRequest& request = parsed.request;
    ReplyFault fault = ReplyFault::None;
    if (faultCount_ > 0) {
        fault = fault_;
        --faultCount_;
    }
    TransferHeader header = request.header;
    if (fault == ReplyFault::FramingLost) {
        header.status = 0;
        queueReply(message(FramingLost, header, {}), 0);
        return;
    }

    const bool validSpace = header.space == CardRegisters || header.space == ControllerWindow;
    const auto space = static_cast<Space>(header.space);
    // An unknown space is handled like StatusNone: the model is not touched and the reply carries
    // status 0.
    const bool carryOut = validSpace && fault != ReplyFault::StatusNone;
    // Only this local count is cut for StatusFirstWord; the echoed header keeps the count asked
    // for. A read of 4 words then answers with words = 4 but a single payload word.
    uint32_t words = request.command == ArgumentRequest ? 1 : header.words;
    if (fault == ReplyFault::StatusFirstWord)
        words = std::min<uint32_t>(words, 1);
    header.status = !carryOut                            ? 0
                  : fault == ReplyFault::StatusFirstWord ? ReplyStatus::FirstWordDone
                                                         : ReplyStatus::Done;
    if (carryOut && request.command != ArgumentRequest && (header.address & 3) != 0) {
        ++unalignedCount_;
        if (unaligned_.size() < kUnalignedKept)
            unaligned_.push_back(header.address);
    }

    std::vector<uint32_t> payload;
    bool transportFailed = false;
    if (request.command == ReadRequest) {
        // A read that is not carried out still returns the full number of words, all zero, so its
        // reply has the length the host expects.
        payload.assign(carryOut ? words : header.words, 0);
        for (uint32_t i = 0; carryOut && i < words && !transportFailed; ++i)
            transportFailed = !model_->read(static_cast<sim::Space>(space), header.address + 4 * i, payload[i]);
    } else if (request.command == WriteRequest) {
        for (uint32_t i = 0; carryOut && i < words && !transportFailed; ++i)
            transportFailed = !model_->write(static_cast<sim::Space>(space), header.address + 4 * i, request.words[i]);
    } else {
        payload.push_back(request.words.at(0)); // the card answers the argument request with its argument
    }
    // This stands after the model accesses, so a Lost write has changed the registers although no
    // reply tells of it.
    if (transportFailed || fault == ReplyFault::Lost)
        return;

    const uint32_t command =
        fault == ReplyFault::WrongCommand ? wrongReplyCommand(request.command) : replyCommand(request.command);
    std::vector<uint8_t> bytes = message(command, header, payload);
    if (fault == ReplyFault::Short)
        bytes.resize(1);
    // The head alone is 12 bytes, so there are always 4 to cut; a write reply shrinks to 8.
    if (fault == ReplyFault::Truncated)
        bytes.resize(bytes.size() - 4);
    // A reply without payload has nothing to split and goes out whole below.
    if (fault == ReplyFault::Split && bytes.size() > MessageHeadBytes) {
        queueReply({bytes.begin(), bytes.begin() + MessageHeadBytes}, 0);
        bytes.erase(bytes.begin(), bytes.begin() + MessageHeadBytes);
        queueReply(std::move(bytes), stallNs_);
        return;
    }
    queueReply(std::move(bytes), fault == ReplyFault::Stalled ? stallNs_ : 0);
}

void SimUsbCard::queueReply(std::vector<uint8_t> bytes, uint64_t delayNs)
{
    // A reply is never due before the one queued ahead of it. With a stall of 150 ms at time 1000
    // ms the first reply is due at 1150, and an undelayed reply queued right after it also gets
    // 1150.
    const uint64_t due = std::max(clock_.nowNs() + delayNs, lastDueNs_);
    lastDueNs_ = due;
    replies_.push_back(Reply{due, std::move(bytes)});
}

void SimUsbCard::deliverReplies()
{
    const uint64_t now = clock_.nowNs();
    HostChannel* host = hosts_[0];
    bool arrived = false;
    while (!replies_.empty() && replies_.front().dueNs <= now) {
        // A connected host that takes nothing in keeps its replies waiting, whereas with no host
        // connected due replies are discarded.
        if (host && !host->inTaskRunning)
            break;
        if (host) {
            if (!host->queue.push(replies_.front().bytes))
                break; // the host's queue is full: the reply waits on the card
            arrived = true;
        }
        replies_.pop_front();
    }
    if (arrived && host->arrived)
        host->arrived();
}

// ---- data channel -------------------------------------------------------------------------

void SimUsbCard::onRecord(std::span<const uint32_t> words)
{
    // After a gap the card first writes its overflow record, and only together with this one.
    const std::span<const uint32_t> mark =
        gap_.open() ? gap_.record(RecordLayout::Usb) : std::span<const uint32_t>{};
    // The overflow record and the new record must fit together, or the new one joins the gap. With
    // 16 bytes of room, a 16-byte record fits alone but not behind a 36-byte mark.
    if (stream_.room() < mark.size_bytes() + words.size_bytes()) {
        ++droppedRecords_;
        gap_.dropped(model_->timestampUs());
        return;
    }
    if (!mark.empty()) {
        stream_.push(bytesOf(mark));
        gap_.close();
    }
    stream_.push(bytesOf(words));
    if (stream_.size() >= StreamTransferBytes)
        sendStream();
}

void SimUsbCard::sendStream()
{
    HostChannel* host = hosts_[1];
    if (!running_ || !host || !host->inTaskRunning)
        return;
    bool arrived = false;
    while (!stream_.empty()) {
        const size_t transfer = std::min<size_t>(stream_.size(), StreamTransferBytes);
        // A transfer moves whole or not at all: a partial one needs a flush, and either kind needs
        // room for all its bytes in the host's queue.
        if ((transfer < StreamTransferBytes && !flushRequested_) || host->queue.room() < transfer)
            break;
        host->queue.moveFrom(stream_, transfer);
        arrived = true;
        if (transfer < StreamTransferBytes)
            flushRequested_ = false;
    }
    // A flush can end without a partial transfer, for instance with exactly 4096 bytes buffered.
    // Left set, it would push out the next record early.
    if (stream_.empty())
        flushRequested_ = false;
    if (arrived && host->arrived)
        host->arrived();
}

void SimUsbCard::streamReset()
{
    // Only the stream's contents go: whether it runs, the dropped-record total and the queued
    // replies stay as they are.
    stream_.clear();
    gap_.close(); // what was lost before the reset is no gap in what follows it
    flushRequested_ = false;
}

} // namespace sim::usb
