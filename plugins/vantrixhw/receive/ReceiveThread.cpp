#include "plugins/vantrixhw/receive/ReceiveThread.h"

#include "interfaces/MantletIF.h"
#include "interfaces/HandOver.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/receive/ReceiveQueue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace {

// The pause between two receive calls: short while lists keep coming, doubled after each call
// that found nothing, so an idle card costs little.
constexpr unsigned long kShortestPauseUs = 10;
constexpr unsigned long kLongestPauseUs = 1000;

qsizetype CountPackets(const tvPacket* list)
{
    qsizetype n = 0;
    for (; list != nullptr; list = list->next)
        ++n;
    return n;
}

} // namespace

ReceiveThread::ReceiveThread(ReceiveQueue* queue, QObject* parent)
    : QObject(parent), queue_(queue), news_(new HandOverQueue(this))
{
}

ReceiveThread::~ReceiveThread()
{
    stopReceive();
}

void ReceiveThread::startReceive(tvHandle handle)
{
    if (thread_.joinable())
        stopReceive();
    handle_ = handle;
    stopRequested_ = false;
    running_ = true;
    thread_ = std::thread([this] {
        // Named, so that profiles and the receive benchmark tell the readers from other threads.
        pthread_setname_np(pthread_self(), kThreadName);
        run();
        running_ = false;
    });
}

void ReceiveThread::stopReceive()
{
    stopRequested_ = true;
    queue_->wake();
    if (thread_.joinable())
        thread_.join();
    handle_ = nullptr;
}

void ReceiveThread::postToGui(QString message, int type, bool failed, quint32 result)
{
    // The line moves in whole: the reader keeps no share of its text.
    news_->post([this, message = std::move(message), type, failed, result] {
        emit logMessage("Tarvic", message, type);
        if (failed)
            emit receiveFailed(result);
    });
}

void ReceiveThread::run()
{
    unsigned long idlePauseUs = kShortestPauseUs;
    bool warned = false;
    bool warnedMemory = false;
    // One receive call and the hand-off of its list; false when the call failed, which ends the
    // reading. `got` tells whether the card handed anything over.
    const auto receiveOnce = [&](bool& got) {
        tvPacket* list = nullptr;
        const tvErrorValue result = gMantlet->tvbReceive(handle_, &list);
        if (result != 0) {
            postToGui(QString("Error: tvbReceive returned %1").arg(result), 3, true, result);
            return false;
        }
        got = list != nullptr;
        if (!got)
            return true;
        const qsizetype packets = CountPackets(list);
        if (!queue_->hasRoom(packets)) {
            if (!warned) {
                warned = true;
                postToGui("receive queue full: reading paused", 2);
            }
            queue_->waitForRoom(packets, stopRequested_);
        }
        // Queued even when a stop ended the wait: the hardware object drains the queue after
        // joining this thread, so the last list still reaches the traces.
        if (!queue_->push({list, packets})) {
            // No memory to queue it: what it holds is lost, and its memory goes back at once.
            gMantlet->tvFreeMemory(tvMemoryBlock, list);
            if (!warnedMemory) {
                warnedMemory = true;
                try {
                    postToGui("not enough memory: received records are dropped", 3);
                } catch (const std::bad_alloc&) {
                }
            }
        }
        return true;
    };

    do {
        bool got = false;
        if (!receiveOnce(got))
            return;
        if (got) {
            idlePauseUs = kShortestPauseUs;
            std::this_thread::sleep_for(std::chrono::microseconds(kShortestPauseUs));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(idlePauseUs));
            idlePauseUs = std::min(idlePauseUs * 2, kLongestPauseUs);
        }
    } while (!stopRequested_);

    // The controllers' stop stage calls no card stop: they run on until the card's close at
    // post-stop, after this thread is joined, and what the card took since the call above is in
    // its ring. One more call hands all of it over, so every packet the card took before the
    // stop reaches the traces. A card whose buffer overflowed while nobody read it marks the gap
    // once that call lets it write again: a last call takes the mark, so no loss goes untold.
    // What the card takes after it until its close is never read.
    for (int last = 0; last < 2; ++last) {
        bool got = false;
        if (!receiveOnce(got))
            return;
    }
}
