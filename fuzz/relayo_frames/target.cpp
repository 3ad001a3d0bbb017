// Input: a selector byte, then the bytes a connection or stream socket delivers. Every frame the
// search finds is checked to lie inside the bytes, then decoded by the reply decoder the selector
// names and by the stream record decoder, each writing into a heap block of its own record's size.
#include "relayo/ComStreamReaderThread.h"
#include "relayo/DeviceFrame.h"
#include "relayo/ReplyDecoding.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Every output in a heap block of its own and of its declared size, so AddressSanitizer sees a
// write past what a count allows instead of it landing in the next record.
template <typename T>
T* Block()
{
    static T* const block = new T[1]{}; // one per type, reused for every input
    return block;
}

void decodeReply(uint8_t which, std::span<const uint8_t> p)
{
    using namespace relayo::reply;
    switch (which % 12) {
    case 0:
        Version(p, Block<uint8_t[4]>()[0]);
        break;
    case 1:
        ConnectedHw(p, Block<uint8_t>(), Block<int>(), Block<uint8_t[4]>()[0], Block<bool>());
        break;
    case 2:
        Value64(p, Block<uint64_t>());
        break;
    case 3:
        Mac(p, Block<COM_MacAddress>());
        break;
    case 4:
        NicConfig(p, Block<COM_NicConfig>());
        break;
    case 5:
        HwConfig(p, Block<COM_HwConfig>());
        break;
    case 6:
        SwConfig(p, Block<COM_SwConfig>());
        break;
    case 7:
        FpgaConfig(p, Block<COM_FpgaConfig>());
        break;
    case 8:
        DeviceStatus(p, Block<COM_DeviceStatus>());
        break;
    case 9:
        RbsStatus(p, Block<COM_RbsStatus>());
        break;
    case 10:
        VersionString(p, Block<char[16]>()[0]);
        break;
    default:
        ManipulationActive(p, Block<uint8_t>());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t* bytes = data + 1;
    const int count = int(size - 1);
    COM_StreamRecord* const record = Block<COM_StreamRecord>();

    // The group and code searched: the one the selector names, then the stream frames.
    const uint8_t groups[] = {0x00, 0x01, 0x03, 0x05, 0x81, 0x83};
    const uint8_t group = groups[(selector >> 4) % 6];
    const uint8_t code = uint8_t(selector & 0x0F);
    for (auto [g, c] : {std::pair{group, code}, std::pair{uint8_t(0x81), uint8_t(3)}}) {
        int from = 0;
        while (from < count) {
            const int at = FindFrame(count - from, bytes + from, g, c);
            if (at < 0)
                break;
            const int start = from + at;
            const int length = relayo::frame::LengthAt(bytes + start, count - start);
            if (length < relayo::frame::MinLength || start + length > count)
                std::abort(); // a frame reported that is not all there
            const Packet reply(bytes + start, length);
            if (IsStatusReply(reply))
                (void)GetReplyStatus(reply);
            else
                decodeReply(selector, reply.Payload());
            relayo::DecodeStreamFrame(bytes + start, length, *record);
            from = start + length;
        }
    }
    // A frame taken whole whatever its length fields say.
    relayo::DecodeStreamFrame(bytes, count, *record);
    (void)relayo::frame::NextStartMarker(bytes, count, 1);
    return 0;
}
