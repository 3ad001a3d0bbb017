// Input: a selector byte, then the bytes a connection or stream socket delivers. Every frame the
// search finds is checked to lie inside the bytes, then decoded by the reply decoder the selector
// names and by the stream record decoder; the records are declared at full size, so AddressSanitizer
// sees any write past what a count allows.
#include "relayo/ComStreamReaderThread.h"
#include "relayo/DeviceFrame.h"
#include "relayo/ReplyDecoding.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Records {
    uint8_t version[4];
    uint8_t kind, id[4], active;
    int count;
    bool flag;
    uint64_t value;
    COM_MacAddress mac;
    COM_NicConfig nic;
    COM_HwConfig hw;
    COM_SwConfig sw;
    COM_FpgaConfig fpga;
    COM_DeviceStatus status;
    COM_RbsStatus rbs;
    char text[16];
    COM_StreamRecord record;
};

void decodeReply(uint8_t which, std::span<const uint8_t> p, Records& r)
{
    using namespace relayo::reply;
    switch (which % 12) {
    case 0:
        Version(p, r.version);
        break;
    case 1:
        ConnectedHw(p, &r.kind, &r.count, r.id, &r.flag);
        break;
    case 2:
        Value64(p, &r.value);
        break;
    case 3:
        Mac(p, &r.mac);
        break;
    case 4:
        NicConfig(p, &r.nic);
        break;
    case 5:
        HwConfig(p, &r.hw);
        break;
    case 6:
        SwConfig(p, &r.sw);
        break;
    case 7:
        FpgaConfig(p, &r.fpga);
        break;
    case 8:
        DeviceStatus(p, &r.status);
        break;
    case 9:
        RbsStatus(p, &r.rbs);
        break;
    case 10:
        VersionString(p, r.text);
        break;
    default:
        ManipulationActive(p, &r.active);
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
    static const std::unique_ptr<Records> records = std::make_unique<Records>();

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
                decodeReply(selector, reply.Payload(), *records);
            relayo::DecodeStreamFrame(bytes + start, length, records->record);
            from = start + length;
        }
    }
    // A frame taken whole whatever its length fields say.
    relayo::DecodeStreamFrame(bytes, count, records->record);
    (void)relayo::frame::NextStartMarker(bytes, count, 1);
    return 0;
}
