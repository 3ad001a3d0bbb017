/*
 * Lays out the message RAM of one E-Ray controller and budgets what still fits. Headers come
 * first, one per item, then the data areas in the same order; SortItems fixes that order and
 * derives each item's index and data pointer from it. The two capacity methods start from the
 * bytes in use and take the first FIFO item as the size of every FIFO buffer.
 */
#include "cardapi/controllers/BoschERayMessageBufferManager.h"

#include "cardapi/core/Tracer.h"

#include <algorithm>
#include <cassert>

namespace BoschERay {

using tvb::MessageBufferManagerItem;

MessageBufferManager::MessageBufferManager(tv::Tracer* tracer) : tvb::MessageBufferManager(tracer)
{
    DynamicPayloadLengthMax = tvb::kMaxPayloadWords;
    // Virtual calls made from here reach this class's overrides, which they would not do while the
    // base constructor runs.
    ResetToDefault();
}

tvMsgBufCfg MessageBufferManager::GetDefaultItem() const
{
    tvMsgBufCfg cfg = tvb::MakeFifoMsgBufCfg(false);
    tvb::SetMsgBufField(cfg, tvb::MsgBufFifo::PayloadLengthConfigured, tvb::kMaxPayloadWords);
    return cfg;
}

bool MessageBufferManager::SortItems()
{
    const auto group = [](const MessageBufferManagerItem& item) {
        const tvMsgBufCfg& cfg = item.Config;
        if (tvb::IsMsgBufTx(cfg)
            && (tvb::GetMsgBufField(cfg, tvb::MsgBufTx::SyncFrameIndicator)
                || tvb::GetMsgBufField(cfg, tvb::MsgBufTx::StartupFrameIndicator)))
            return 0;
        return tvb::IsMsgBufFifo(cfg) ? 2 : 1;
    };
    std::stable_sort(Items.begin(), Items.end(), [&group](const auto& a, const auto& b) {
        const int ga = group(a);
        const int gb = group(b);
        if (ga != gb)
            return ga < gb;
        // Only group 1 is ordered by frame id. Within the other groups neither item counts as
        // smaller, so the stable sort keeps their order.
        return ga == 1 && tvb::GetMsgBufFrameId(a.Config) < tvb::GetMsgBufFrameId(b.Config);
    });

    // The data area starts right after the headers; pointers count 32-bit words.
    uint32_t pointer = static_cast<uint32_t>(Items.size()) * (kHeaderBytes / 4);
    // Has to follow the sort, since each data area starts where the previous item's ends: 256
    // bytes of data move the pointer on by 64 words.
    for (uint32_t index = 0; index < Items.size(); ++index) {
        Items[index].Index = index;
        Items[index].DataPointer = pointer;
        pointer += DataSpace(Items[index].Config) / 4;
    }
    return true;
}

uint32_t MessageBufferManager::GetFreeBufferCount()
{
    const uint32_t used = UsedBytes();
    // The subtraction below is unsigned and would wrap to a huge count if more were used than
    // exists.
    assert(used <= kMessageRamBytes);
    const uint32_t size = DataSpace(GetFirstFifoItem().Config) + kHeaderBytes;
    const auto buffers = static_cast<uint32_t>(std::count_if(Items.begin(), Items.end(), [](const auto& item) {
        return tvb::IsMsgBufRxOrTx(item.Config) || tvb::IsMsgBufFifo(item.Config);
    }));
    // Room is counted in buffers of the FIFO's size, and the tighter limit wins: 1000 free bytes
    // at 272 each give 3, but only 2 if just two buffer numbers are left.
    return std::min((kMessageRamBytes - used) / size, kMaxBuffers - buffers);
}

tvErrorValue MessageBufferManager::CanMessageBufferAdded(const tvMsgBufCfg& cfg)
{
    const MessageBufferManagerItem fifo = GetFirstFifoItem();
    const uint32_t fifoCount = fifo.BufferCount;
    const uint32_t fifoBuffer = DataSpace(fifo.Config) + kHeaderBytes;
    // Other buffers are paid for with FIFO buffers, so at the minimum none can be given up. A FIFO
    // record passes, as it replaces the FIFO.
    if (fifoCount <= kMinFifoBuffers && !tvb::IsMsgBufFifo(cfg)) {
        tv::TraceDebug(Tracer, "[MessageBufferManager::CanMessageBufferAdded] Minimum number of fifo buffers reached.");
        return tv::MakeError(120);
    }
    // Whatever the change, the FIFO must still hold its minimum afterwards: a new FIFO record
    // replaces every FIFO buffer by five of its own size, any other buffer takes the place of all
    // FIFO buffers above the minimum.
    const uint32_t withoutFifo = UsedBytes() - fifoCount * fifoBuffer;
    // With 1000 bytes outside the FIFO, FIFO buffers of 272 and a new buffer of 48, the need is
    // 1000 + 5 * 272 + 48 = 2408. A need that exactly fills the RAM is accepted.
    const uint32_t need = tvb::IsMsgBufFifo(cfg)
                            ? withoutFifo + kMinFifoBuffers * (DataSpace(cfg) + kHeaderBytes)
                            : withoutFifo + kMinFifoBuffers * fifoBuffer + DataSpace(cfg) + kHeaderBytes;
    return need > kMessageRamBytes ? tv::MakeError(121) : 0;
}

} // namespace BoschERay
