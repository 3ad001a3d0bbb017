#pragma once

#include "relayo/RelayoCom.h"
#include "relayo/RelayoExport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class UdpStream;
namespace platform {
class Thread;
class StopSignal;
} // namespace platform

namespace relayo {

inline constexpr uint8_t StreamGroup = 0x81;
inline constexpr uint8_t StreamDataCode = 3;

// One stream frame (group 0x81, code 3) as a record. Copies no more than the frame's length
// fields claim, the bytes the frame holds and the record's room; never rejects a frame.
RELAYO_EXPORT void DecodeStreamFrame(const uint8_t* frame, int length, COM_StreamRecord& record);

} // namespace relayo

// Receives one started stream of the device: its own UDP socket, a thread that waits in poll for
// datagrams or the stop request, and a queue of decoded records that keeps the newest 501.
class RELAYO_EXPORT ComStreamReaderThread {
public:
    static constexpr size_t QueueLimit = 500;
    static constexpr int WindowSize = 4096;

    // Takes the stream, opens it and starts the thread at once. A stream that does not open (its
    // port taken) leaves a reader that never receives anything.
    explicit ComStreamReaderThread(std::unique_ptr<UdpStream> stream);
    // Stops the thread (it looks at the stop request on every pass) and closes the socket.
    ~ComStreamReaderThread();
    ComStreamReaderThread(const ComStreamReaderThread&) = delete;
    ComStreamReaderThread& operator=(const ComStreamReaderThread&) = delete;

    // Hands out up to count of the oldest queued records; the number handed out.
    int Pop(int count, COM_StreamRecord* records);

    // Records decoded since the start; waits until at least that many are or the limit passes.
    uint64_t Received() const;
    bool WaitReceived(uint64_t count, std::chrono::milliseconds limit) const;
    // Window bytes dropped because no frame could be completed in them.
    uint64_t DroppedBytes() const;

private:
    void Run(platform::StopSignal& stop);
    void Enqueue(const COM_StreamRecord& record);

    std::unique_ptr<UdpStream> stream_;
    mutable std::mutex mutex_;
    mutable std::condition_variable received_;
    std::deque<COM_StreamRecord> queue_;
    uint64_t receivedCount_ = 0;
    uint64_t droppedBytes_ = 0;
    std::unique_ptr<platform::Thread> thread_;
};
