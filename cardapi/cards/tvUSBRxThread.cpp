/*
 * Moves what a USB channel received into a receive ring on a thread of its own. startThread checks
 * its arguments, keeps handle and ring and runs rxLoop, which waits for data or a stop request,
 * has the card flush, asks how much is queued and reads it straight into the ring. The loop uses
 * the read index only to work out the room, and publishes a new write index once the bytes are in
 * place. A failed round ends the loop; its error goes to exitCode_ and errorEvent_ is signalled,
 * so SetErrorEvent belongs before startThread.
 */
#include "cardapi/cards/tvUSBRxThread.h"

#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/core/Tracer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>

namespace tvb {

using tv::ftd::Entry;
using namespace std::chrono_literals;

namespace {

// Shortens a pointer for the 0x%08X log fields; on a 64-bit system the upper half is lost, so the
// result identifies nothing outside a trace.
uint32_t Low32(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Time-critical where the system allows it; an ordinary thread otherwise.
void RaisePriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

tvUSBRxThread::~tvUSBRxThread()
{
    // The thread's function uses this object's members, so it has to end before they are
    // destroyed.
    stopThread();
}

tvErrorValue tvUSBRxThread::startThread(tv::ftd::Handle handle, ReceiveRing* ring)
{
    tv::Tracer* log = GetCommonTracer();
    if (handle == nullptr || ring == nullptr || !ring->IsAllocated() || ring->Size() == 0) {
        // The indices live in the ring, so its address stands for both of them.
        tv::TraceError(log, "[tvUSBRxThread::startThread] Invalid parameter (0x%08X, 0x%08X, %d, 0x%08X, 0x%08X)",
                       Low32(handle), Low32(ring ? ring->Data() : nullptr), ring ? int(ring->Size()) : 0, Low32(ring),
                       Low32(ring));
        return tv::MakeError(102);
    }
    // handle_ and ring_ are plain members that the running thread reads without a lock, so they
    // may only change while no thread is held.
    if (thread_.isRunning()) {
        tv::TraceError(log, "[tvUSBRxThread::startThread] This thread is already running.");
        return tv::MakeError(110);
    }
    {
        // The stop request waits on an event of the same kind.
        platform::Event probe;
        if (!probe.isValid()) {
            tv::TraceError(log, "[tvUSBRxThread::startThread] Couldn't create event. Error(0x%08X)", uint32_t(errno));
            return tv::MakeError(99);
        }
    }
    handle_ = handle;
    ring_ = ring;
    // Reset before the start: done afterwards, it could wipe out the error of a thread that failed
    // at once.
    exitCode_.store(0, std::memory_order_release);
    const bool started = thread_.start([this](platform::StopSignal& stop) {
        RaisePriority();
        const tvErrorValue result = rxLoop(stop);
        if (result != 0) {
            // The code is stored before the event is set, so whoever wakes on the event already
            // finds it in ExitCode(). A requested stop returns 0 and signals nothing.
            exitCode_.store(result, std::memory_order_release);
            if (errorEvent_ != nullptr)
                errorEvent_->set();
        }
    });
    if (!started) {
        tv::TraceError(log, "[tvUSBRxThread::startThread] Couldn't create thread. Error(0x%08X)", uint32_t(errno));
        return tv::MakeError(107);
    }
    tv::TraceInfo(log, "[tvUSBRxThread::startThread] Created USB rx thread for data channel (0x%08X).", Low32(handle));
    return 0;
}

tvErrorValue tvUSBRxThread::stopThread()
{
    if (thread_.isRunning())
        thread_.stop();
    return 0;
}

void tvUSBRxThread::SetOverflow(bool overflow)
{
    if (ring_ != nullptr)
        ring_->SetOverflow(overflow);
}

bool tvUSBRxThread::GetOverflow() const
{
    return ring_ != nullptr && ring_->Overflow();
}

void tvUSBRxThread::SetErrorEvent(platform::Event* event)
{
    if (event != nullptr)
        errorEvent_ = event;
}

tvErrorValue tvUSBRxThread::rxLoop(platform::StopSignal& stop)
{
    tv::Tracer* log = GetCommonTracer();
    platform::Event received(platform::Event::Reset::Auto);
    if (!received.isValid()) {
        tv::TraceError(log, "[tvUSBRxThread::rxLoop] Couldn't create rx event. Error(0x%08X)", uint32_t(errno));
        return tv::MakeError(107);
    }
    FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
    uint8_t* const ring = ring_->Data();
    const uint32_t size = ring_->Size();
    // The order matters: index 1 is tested below as the stop request.
    platform::Event* const waits[] = {&received, &stop.event()};

    while (!stop.stopRequested()) {
        tv::ftd::Status status = ftdi.Call<Entry::FT_SetEventNotification>(
            handle_, tv::ftd::EventRxChar, tv::ftd::EventParameter(received.descriptor()));
        if (status != tv::ftd::Ok) {
            tv::TraceError(log, "[tvUSBRxThread::rxLoop] FT_SetEventNotification failed with 0x%08X.", status);
            return tv::MakeError(99);
        }
        // A timeout is no error. The round goes on to flush and query the queue, so bytes that
        // raised no event are still fetched after about 10 ms.
        const platform::WaitResult wait = platform::waitAny(waits, 10ms);
        if (wait.status == platform::WaitResult::Status::Failed) {
            tv::TraceError(log, "[tvUSBRxThread::rxLoop] WAIT_FAILED.");
            return tv::MakeError(99);
        }
        if (wait.signalled() && wait.index == 1)
            continue; // stop requested
        tv::TraceDebug(log, wait.signalled() ? "[tvUSBRxThread::rxLoop] WAIT_OBJECT_0."
                                             : "[tvUSBRxThread::rxLoop] WAIT_TIMEOUT.");

        // A full ring takes nothing until the decoder made room; the data waits in the channel.
        if (ring_->Overflow())
            continue;

        // The card sends its partly filled transfer on 'F'.
        const uint8_t flush = 'F';
        uint32_t written = 0;
        // A failed flush is only logged; the queue query that follows decides whether the round
        // fails.
        status = ftdi.Call<Entry::FT_Write>(handle_, &flush, 1u, &written);
        if (status != tv::ftd::Ok)
            tv::TraceError(log, "[tvUSBRxThread::rxLoop] FT_Write Flush failed with 0x%08X.", status);

        uint32_t queued = 0;
        status = ftdi.Call<Entry::FT_GetQueueStatus>(handle_, &queued);
        if (status != tv::ftd::Ok) {
            tv::TraceError(log, "[tvUSBRxThread::rxLoop] FT_GetQueueStatus failed with 0x%08X.", status);
            return tv::MakeError(99);
        }
        tv::TraceInfo(log, "[tvUSBRxThread::rxLoop] RxBytes:0x%X", queued);
        if (queued == 0)
            continue;

        const uint32_t r = ring_->ReadIndex();
        const uint32_t w = ring_->WriteIndex();
        // Equal indices mean empty here, because a full ring already left the round at the
        // overflow check. With size 100 and w 80, r 90 gives 10 bytes, r 30 gives 100 - 80 + 30 =
        // 50, and r 80 gives 100.
        const uint32_t room = r > w ? r - w : size - w + r; // an empty ring offers all of it
        tv::TraceDebug(log, "[tvUSBRxThread::rxLoop] ridx:0x%X, widx:0x%X, BytesFreeInBuffer:0x%X", r, w, room);
        // Not more than is queued, so the read need not wait for further bytes, and not more than
        // the room, so undecoded bytes are not overwritten. The rest stays in the channel for a
        // later round.
        const uint32_t wanted = std::min(queued, room);

        // Straight into the ring, split at its end.
        uint32_t first = 0, second = 0, newWrite = 0;
        const uint32_t toEnd = size - w;
        // With size 100, w 80 and 50 bytes wanted, 20 go to the end and 30 to the start, and the
        // new write index is 30.
        if (wanted > toEnd) {
            status = ftdi.Call<Entry::FT_Read>(handle_, ring + w, toEnd, &first);
            // The start of the ring is filled only after the tail is full; otherwise a gap of old
            // bytes would lie between the two parts. After a short first read the index just moves
            // on to w + first.
            if (status == tv::ftd::Ok && first == toEnd)
                status = ftdi.Call<Entry::FT_Read>(handle_, ring, wanted - toEnd, &second);
            newWrite = first == toEnd ? second : w + first;
        } else {
            status = ftdi.Call<Entry::FT_Read>(handle_, ring + w, wanted, &first);
            // An index that reaches the size becomes 0, so the write index stays below the size.
            newWrite = w + first == size ? 0 : w + first;
        }
        // Returning before PublishWrite leaves the write index where it was, so nothing from a
        // failed read reaches the decoder.
        if (status != tv::ftd::Ok) {
            tv::TraceError(log, "[tvUSBRxThread::rxLoop] FT_Read failed with 0x%08X.", status);
            return tv::MakeError(99);
        }
        const uint32_t bytesRead = first + second;
        // When the read used up all the room, newWrite equals r, which looks just like an empty
        // ring; the overflow flag is what tells the two apart in the next round.
        if (ring_->PublishWrite(newWrite, r, bytesRead))
            tv::TraceInfo(log, "[tvUSBRxThread::rxLoop] Overflow true");
        tv::TraceDebug(log, "[tvUSBRxThread::rxLoop]*m_pIdxWrite:0x%X, BytesReceivedAll:0x%X", newWrite, bytesRead);
    }
    return 0;
}

} // namespace tvb
