// Whatever a USB card answers on its configuration channel, every register access ends with
// success, 99 or 107, touches no byte outside its buffers, and hands a block read's caller
// nothing unless the transfer was done.
//
// Input: byte 0 the access kind, byte 1 a word count and value seed, then the replies to the next
// requests: a length byte L and L bytes each, as many as the input holds. Requests past them get
// the simulated card's own replies. Runs against the D2XX stand-in on its virtual clock.
#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/cards/tvUSBIo.h"
#include "sim/usb/FtdFaults.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace tvb;
using tv::ftd::Entry;
using tv::usb::CardRegisters;
using tv::usb::ControllerWindow;

namespace {

constexpr const char* kCard = "390001";
constexpr uint32_t kPlain = 0x300;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

tv::ftd::Handle Channel()
{
    static tv::ftd::Handle handle = [] {
        Check(tvSimUsbSetHardware(R"({"cards":[{"family":"usb","serial":"390001"}]})", 0));
        Check(tvSimUsbUseVirtualClock(1'000'000'000));
        FTDI_ApiWrap& ftdi = FTDI_ApiWrap::Instance();
        Check(ftdi.LoadResult() == 0);
        tv::ftd::Handle h = nullptr;
        Check(ftdi.Call<Entry::FT_OpenEx>("00000000390001A", tv::ftd::OpenBySerialNumber, &h) == 0);
        Check(ftdi.Call<Entry::FT_SetTimeouts>(h, 100u, 25u) == 0);
        return h;
    }();
    return handle;
}

bool AccessResult(tvErrorValue result)
{
    return result == 0 || result == tv::MakeError(99) || result == tv::MakeError(107);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const tv::ftd::Handle h = Channel();
    const uint8_t kind = data[0] % 8;
    const uint32_t words = data[1] % 16 + 1;
    for (size_t at = 2; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        tvSimUsbScriptReply(kCard, data + at + 1, uint32_t(length));
        at += 1 + length;
    }

    uint32_t value = 0xA5A5A5A5;
    std::vector<uint32_t> block(words, 0xA5A5A5A5);
    switch (kind) {
    case 0:
        Check(AccessResult(tvUSBIoRead(h, kPlain, &value, CardRegisters, 0, 0)));
        break;
    case 1: {
        const tvErrorValue result = tvUSBIoReadBlock(h, kPlain, block.data(), words * 4, CardRegisters, 0, 0);
        Check(AccessResult(result));
        if (result != 0)
            for (uint32_t w : block)
                Check(w == 0xA5A5A5A5);
        break;
    }
    case 2:
        Check(AccessResult(tvUSBIoWrite(h, kPlain, words, CardRegisters, 0, 0)));
        break;
    case 3:
        Check(AccessResult(tvUSBIoWriteBlock(h, kPlain + 1, block.data(), words * 4, CardRegisters, 0, 0)));
        break;
    case 4:
        Check(AccessResult(tvUSBIoModifyField(h, tvUSBField{CardRegisters, kPlain, 0xFF0, 0}, words, 0, 0)));
        break;
    case 5: {
        const tvErrorValue result = tvUSBIoReadBar1Field(h, tvUSBBar1Field{0xF0, 0x104}, &value, tv::usb::Can, 2);
        Check(AccessResult(result));
        Check(result != 0 || value <= 0xF);
        break;
    }
    case 6:
        Check(AccessResult(tvUSBIoWriteDwordBar1(h, 0x104, words, tv::usb::Can, 0)));
        break;
    default: {
        tv::usb::TransferHeader header{CardRegisters, 0, 1, 0};
        const uint32_t argument = words;
        uint32_t result = 0;
        Check(tvUSBSendRequest(h, tv::usb::ArgumentRequest, header, &argument, 1) == 0);
        const tvErrorValue received = tvUSBReceiveReply(h, tv::usb::ArgumentReply, header, nullptr, 0, &result);
        Check(AccessResult(received));
        break;
    }
    }
    // Nothing of this input is left for the next one.
    tvSimUsbScriptReply(kCard, nullptr, 0);
    FTDI_ApiWrap::Instance().Call<Entry::FT_Purge>(h, tv::ftd::PurgeRx);
    return 0;
}
