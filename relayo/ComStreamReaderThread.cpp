/*
 * Turns the datagrams of one UDP stream into records that a caller can fetch from another thread.
 * Run appends each datagram to a byte window of its own, cuts out the complete stream frames, has
 * them decoded and passes the records to Enqueue; Pop takes them from the other end of the queue.
 * The mutex guards the queue and both counters, while the window belongs to the thread alone and
 * needs no lock.
 */
#include "relayo/ComStreamReaderThread.h"

#include "platform/Thread.h"
#include "relayo/DeviceFrame.h"
#include "relayo/UdpStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

using namespace relayo::frame;

void relayo::DecodeStreamFrame(const uint8_t* frame, int length, COM_StreamRecord& record)
{
    record = COM_StreamRecord{};
    // The fixed part is read from a zero-filled copy, so a short frame gives zeros, not bytes
    // beyond it.
    uint8_t head[24] = {};
    // The end marker is neither header nor data.
    const int held = std::max(0, length - 2);
    std::memcpy(head, frame, size_t(std::min(held, int(sizeof head))));
    const int available = std::max(0, held - int(sizeof head));
    const uint8_t* data = frame + sizeof head;

    record.timeStamp = U64Halves(head + 16);
    record.recordType = head[9] & 0x3F;
    record.channel = head[8];
    record.recordFlag = head[9] >> 6 & 1;
    if (record.recordType == 1) {
        record.frameId = U16(head + 10) & 0x7FF;
        record.payloadLength = head[12] & 0x7F;
        record.cycle = head[13] & 0x3F;
        record.headerWord = U16(head + 14);
        // payloadLength counts 16-bit words: a claim of 20 means 40 bytes, but a 60-byte frame has
        // only 60 - 2 - 24 = 34 to give, so 34 are copied and payloadLength still says 20.
        const int n = std::min({record.payloadLength * 2, available, int(sizeof record.payload)});
        if (n > 0)
            std::memcpy(record.payload, data, size_t(n));
    } else if (record.recordType == 2) {
        record.canId = U32(head + 10) & 0x1FFFFFFF;
        record.canFlag5 = head[15] >> 5 & 1;
        record.dataLength = head[14] & 0x0F;
        record.canFlag7 = head[15] >> 7 & 1;
        const int n = std::min({int(record.dataLength), available, int(sizeof record.data)});
        if (n > 0)
            std::memcpy(record.data, data, size_t(n));
    }
}

ComStreamReaderThread::ComStreamReaderThread(std::unique_ptr<UdpStream> stream)
    : stream_(std::move(stream)), thread_(std::make_unique<platform::Thread>())
{
    // Opened before the thread starts, because Run takes the descriptor just once, at its
    // beginning.
    stream_->Startup();
    thread_->start([this](platform::StopSignal& stop) { Run(stop); });
}

ComStreamReaderThread::~ComStreamReaderThread()
{
    // The thread must end first, since it polls and reads the socket that TearDown closes.
    thread_->stop();
    stream_->TearDown();
}

int ComStreamReaderThread::Pop(int count, COM_StreamRecord* records)
{
    if (count <= 0 || !records)
        return 0;
    std::lock_guard lock(mutex_);
    const size_t n = std::min(size_t(count), queue_.size());
    std::copy_n(queue_.begin(), n, records);
    queue_.erase(queue_.begin(), queue_.begin() + ptrdiff_t(n));
    return int(n);
}

uint64_t ComStreamReaderThread::Received() const
{
    std::lock_guard lock(mutex_);
    return receivedCount_;
}

bool ComStreamReaderThread::WaitReceived(uint64_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // The count covers everything decoded so far, so records already popped or pushed out still
    // satisfy the wait.
    return received_.wait_for(lock, limit, [&] { return receivedCount_ >= count; });
}

uint64_t ComStreamReaderThread::DroppedBytes() const
{
    std::lock_guard lock(mutex_);
    return droppedBytes_;
}

void ComStreamReaderThread::Enqueue(const COM_StreamRecord& record)
{
    {
        std::lock_guard lock(mutex_);
        // The oldest goes only when more than the limit are held, so up to 501 stay.
        if (queue_.size() > QueueLimit)
            queue_.pop_front();
        queue_.push_back(record);
        ++receivedCount_;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into the held
    // mutex.
    received_.notify_all();
}

void ComStreamReaderThread::Run(platform::StopSignal& stop)
{
    uint8_t window[WindowSize];
    int held = 0;
    uint64_t dropped = 0;
    auto erase = [&](int count) {
        std::memmove(window, window + count, size_t(held - count));
        held -= count;
    };
    auto drop = [&](int count) {
        erase(count);
        dropped += uint64_t(count);
    };
    pollfd waits[2] = {{stream_->Descriptor(), POLLIN, 0}, {stop.event().descriptor(), POLLIN, 0}};
    // Looked at on every pass, so a flood of datagrams cannot keep the thread from ending.
    while (!stop.stopRequested()) {
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            break;
        if (stop.stopRequested())
            break;
        // poll ignores a negative descriptor, so a stream that did not open leaves the thread
        // waiting for the stop request alone.
        if (waits[0].fd < 0 || !(waits[0].revents & (POLLIN | POLLERR)))
            continue;
        const int pending = stream_->BytesToRead();
        // With 4000 held and 500 pending, from becomes 4000 - (4096 - 500) = 404, so whatever is
        // kept leaves at least 500 bytes free.
        if (pending > WindowSize - held) {
            // The window cannot complete a frame with what it holds: keep the newest candidate
            // that leaves room, or nothing.
            const int from = std::max(1, held - (WindowSize - std::min(pending, int(WindowSize))));
            drop(NextStartMarker(window, held, from));
        }
        // A datagram of another host is dropped by the stream and brings nothing.
        held += stream_->ReceiveFrom(window + held, WindowSize - held, std::chrono::microseconds(0), nullptr, nullptr);
        for (;;) {
            const int at = FindFrame(held, window, relayo::StreamGroup, relayo::StreamDataCode);
            if (at < 0)
                break;
            const int length = LengthAt(window + at, held - at);
            COM_StreamRecord record;
            relayo::DecodeStreamFrame(window + at, length, record);
            Enqueue(record);
            // Everything ahead of the frame goes with it, uncounted: FindFrame has passed over it.
            erase(at + length);
        }
        // Searching from 1 gives up at least the first byte, so a full window cannot stall the
        // thread.
        if (held == WindowSize)
            drop(NextStartMarker(window, held, 1));
        if (dropped) {
            std::lock_guard lock(mutex_);
            droppedBytes_ += dropped;
            dropped = 0;
        }
    }
}
