// The D2XX stand-in library: the 53 entry points the card library binds by name, over the
// simulated USB cards, and the test hooks of FtdFaults.h.
#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"
#include "protocol/D2xx.h"
#include "sim/usb/FtdFaults.h"
#include "sim/usb/FtdStandIn.h"

#include <algorithm>
#include <type_traits>

using namespace tv::ftd;
using sim::usb::FtdStandIn;

// extern "C" keeps the names unmangled so that they can be found by name, and default visibility
// exports them even when the library is built with hidden symbols.
#define TV_FTD_EXPORT extern "C" __attribute__((visibility("default")))

// The USB bus driver the cards run on: the card library checks its version.
TV_EMBED_FILE_VERSION(2, 4, 16, 0);
// A const object at namespace scope would otherwise be local to this translation unit; the extern
// "C" in the macro gives it external linkage. Its version has the same four numbers as the one
// embedded above.
TV_FTD_EXPORT const TvDriverImage tvDriverImage = {
    platform::kDriverImageAbiVersion, "\\SystemRoot\\system32\\drivers\\tvftbus.sys", {2, 4, 16, 0}, nullptr, 0};

namespace {
// Entry points and test hooks all reach the same instance, so a fault set through a hook acts on
// the cards that the FT_ calls open.
FtdStandIn& standIn()
{
    return FtdStandIn::instance();
}
} // namespace

// ---- the 14 entry points the card library calls --------------------------------------------

TV_FTD_EXPORT Status FT_CreateDeviceInfoList(uint32_t* count)
{
    // This and the next thirteen entry points hand their arguments on and return the status
    // unchanged; whatever checking a call needs is up to FtdStandIn.
    return standIn().createDeviceInfoList(count);
}
TV_FTD_EXPORT Status FT_GetDeviceInfoList(DeviceListNode* nodes, uint32_t* count)
{
    return standIn().getDeviceInfoList(nodes, count);
}
TV_FTD_EXPORT Status FT_OpenEx(const void* argument, uint32_t flags, Handle* handle)
{
    return standIn().open(argument, flags, handle);
}
TV_FTD_EXPORT Status FT_Close(Handle handle)
{
    return standIn().close(handle);
}
TV_FTD_EXPORT Status FT_Read(Handle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead)
{
    return standIn().read(handle, buffer, bytesToRead, bytesRead);
}
TV_FTD_EXPORT Status FT_Write(Handle handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten)
{
    return standIn().write(handle, buffer, bytesToWrite, bytesWritten);
}
TV_FTD_EXPORT Status FT_SetFlowControl(Handle handle, uint16_t flowControl, uint8_t xon, uint8_t xoff)
{
    return standIn().setFlowControl(handle, flowControl, xon, xoff);
}
TV_FTD_EXPORT Status FT_Purge(Handle handle, uint32_t mask)
{
    return standIn().purge(handle, mask);
}
TV_FTD_EXPORT Status FT_SetTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs)
{
    return standIn().setTimeouts(handle, readTimeoutMs, writeTimeoutMs);
}
TV_FTD_EXPORT Status FT_GetQueueStatus(Handle handle, uint32_t* rxBytes)
{
    return standIn().getQueueStatus(handle, rxBytes);
}
TV_FTD_EXPORT Status FT_SetEventNotification(Handle handle, uint32_t mask, void* parameter)
{
    return standIn().setEventNotification(handle, mask, parameter);
}
TV_FTD_EXPORT Status FT_StopInTask(Handle handle)
{
    return standIn().stopInTask(handle);
}
TV_FTD_EXPORT Status FT_RestartInTask(Handle handle)
{
    return standIn().restartInTask(handle);
}
TV_FTD_EXPORT Status FT_SetUSBParameters(Handle handle, uint32_t inTransferSize, uint32_t outTransferSize)
{
    return standIn().setUsbParameters(handle, inTransferSize, outTransferSize);
}

// ---- the 39 the card library only looks up: there by name, not supported --------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define TV_FTD_STUB_used(name, parameters)
// An entry marked unused becomes a function that ignores its arguments and returns NotSupported,
// leaving output parameters untouched.
#define TV_FTD_STUB_unused(name, parameters)                                                                           \
    TV_FTD_EXPORT Status name parameters                                                                               \
    {                                                                                                                  \
        return NotSupported;                                                                                           \
    }
// Pastes the use column onto the macro name, so the list itself decides between no code and a
// stub.
#define TV_FTD_STUB(name, use, parameters) TV_FTD_STUB_##use(name, parameters)
// An entry marked used must be defined by hand above, while one marked unused must not be, or it
// would be defined twice.
TV_FTD_ENTRY_POINTS(TV_FTD_STUB)
#pragma GCC diagnostic pop

// Every entry point has the type the binding calls it with.
#define TV_FTD_CHECK_TYPE(name, use, parameters) static_assert(std::is_same_v<decltype(name), fn::name>, #name);
TV_FTD_ENTRY_POINTS(TV_FTD_CHECK_TYPE)

// ---- test hooks ----------------------------------------------------------------------------

namespace {

// Runs fn on the card's firmware model; fallback when no channel of the card is open.
template <typename T, typename Fn>
T onCard(const char* card, T fallback, Fn fn)
{
    if (!card)
        return fallback;
    // Keeps the fallback if withCard never runs the lambda, so its own result need not be looked
    // at.
    T result = fallback;
    standIn().withCard(card, [&](sim::usb::SimUsbCard& c) { result = fn(c); });
    return result;
}

} // namespace

TV_FTD_EXPORT int tvSimUsbSetHardware(const char* json, int persist)
{
    if (!json) {
        // When the description cannot be loaded or parsed, the && stops before setHardware and the
        // present cards stay as they are.
        auto hardware = sim::HardwareDescription::load();
        return hardware && standIn().setHardware(*hardware, persist != 0);
    }
    auto hardware = sim::HardwareDescription::parse(json);
    return hardware && standIn().setHardware(*hardware, persist != 0);
}

TV_FTD_EXPORT int tvSimUsbUseVirtualClock(uint64_t startNs)
{
    return standIn().useVirtualClock(startNs);
}
TV_FTD_EXPORT int tvSimUsbUseSystemClock()
{
    return standIn().useSystemClock();
}
TV_FTD_EXPORT void tvSimUsbAdvanceClock(uint64_t ns)
{
    standIn().advanceClock(ns);
}
TV_FTD_EXPORT uint64_t tvSimUsbNow()
{
    return standIn().now();
}
TV_FTD_EXPORT void tvSimUsbRunCardsOnCalls(int run)
{
    standIn().setCardsRunOnCalls(run != 0);
}

TV_FTD_EXPORT int tvSimUsbFaultReplies(const char* card, uint32_t fault, uint32_t count, uint32_t stallMs)
{
    // The numbers go to the card by a plain cast, so anything past the last known fault is refused
    // first. 0 passes, since it cancels a pending fault.
    if (fault > TvSimUsbReplyTruncated)
        return 0;
    return onCard(card, 0, [&](sim::usb::SimUsbCard& c) {
        // Widened before the multiplication: 5000 ms are 5,000,000,000 ns, more than 32 bits hold.
        c.injectReplyFault(static_cast<sim::usb::ReplyFault>(fault), count, uint64_t(stallMs) * 1'000'000);
        return 1;
    });
}

TV_FTD_EXPORT int tvSimUsbScriptReply(const char* card, const uint8_t* bytes, uint32_t length)
{
    return onCard(card, 0, [&](sim::usb::SimUsbCard& c) {
        // Only a null pointer clears the script; a non-null pointer with length 0 scripts an empty
        // reply.
        if (bytes)
            c.scriptReply({bytes, length});
        else
            c.clearScript();
        return 1;
    });
}

TV_FTD_EXPORT int tvSimUsbUnplug(const char* card)
{
    return card && standIn().setPlugged(card, false);
}
TV_FTD_EXPORT int tvSimUsbReplug(const char* card)
{
    return card && standIn().setPlugged(card, true);
}
TV_FTD_EXPORT int tvSimUsbSetDataChannelPresent(const char* card, int present)
{
    return card && standIn().setDataChannelPresent(card, present != 0);
}
TV_FTD_EXPORT int tvSimUsbSetHighSpeed(const char* card, int highSpeed)
{
    return card && standIn().setHighSpeed(card, highSpeed != 0);
}

TV_FTD_EXPORT int tvSimUsbInjectStreamBytes(const char* card, const uint8_t* bytes, uint32_t length)
{
    // Null is accepted with length 0, which makes an empty span; null with a length would describe
    // bytes that do not exist.
    if (!bytes && length > 0)
        return 0;
    return onCard(card, 0, [&](sim::usb::SimUsbCard& c) {
        c.injectStreamBytes({bytes, length});
        return 1;
    });
}

TV_FTD_EXPORT int tvSimUsbWithCard(const char* card, void (*fn)(sim::SimCard& model, void* context), void* context)
{
    if (!fn)
        return 0;
    return onCard(card, 0, [&](sim::usb::SimUsbCard& c) {
        // fn runs to its end inside withCard, so it must not keep the reference to the model for
        // later. The context is handed through untouched.
        fn(c.model(), context);
        return 1;
    });
}

TV_FTD_EXPORT uint64_t tvSimUsbDroppedRecords(const char* card)
{
    // T is named here because the fallback 0 would make it int and narrow the 64-bit count.
    return onCard<uint64_t>(card, 0, [](sim::usb::SimUsbCard& c) { return c.droppedRecords(); });
}

TV_FTD_EXPORT uint64_t tvSimUsbRequests(const char* card)
{
    return onCard<uint64_t>(card, 0, [](sim::usb::SimUsbCard& c) { return c.requests(); });
}

// Returns how many unaligned addresses there were, not how many were stored. With 1500 seen, 1024
// kept and max 10, it stores 10 and returns 1500. Null addresses asks for the count alone.
TV_FTD_EXPORT uint32_t tvSimUsbUnalignedAddresses(const char* card, uint32_t* addresses, uint32_t max)
{
    return onCard<uint32_t>(card, 0, [&](sim::usb::SimUsbCard& c) {
        const auto& all = c.unalignedAddresses();
        for (uint32_t i = 0; addresses && i < max && i < all.size(); ++i)
            addresses[i] = all[i];
        // A count beyond 32 bits is reported as UINT32_MAX instead of wrapping to a small number.
        return static_cast<uint32_t>(std::min<uint64_t>(c.unalignedCount(), UINT32_MAX));
    });
}

TV_FTD_EXPORT uint32_t tvSimUsbHostQueueBytes(const char* card, char channel)
{
    // An unknown card name or channel letter must not be mistaken for a channel: every letter but
    // 'A' would otherwise select index 1. The 0 given here looks the same as an empty queue.
    if (!card || (channel != 'A' && channel != 'B'))
        return 0;
    return static_cast<uint32_t>(standIn().hostQueueBytes(card, channel == 'A' ? 0 : 1));
}

TV_FTD_EXPORT uint64_t tvSimUsbNotifications(const char* card)
{
    return card ? standIn().notifications(card) : 0;
}

TV_FTD_EXPORT int tvSimUsbWaitNotifications(const char* card, uint64_t count, uint32_t timeoutMs)
{
    // Blocks the calling thread for up to timeoutMs, so the calls waited for have to come from
    // another thread.
    return card && standIn().waitNotifications(card, count, std::chrono::milliseconds(timeoutMs));
}

TV_FTD_EXPORT int tvSimUsbSetReadHook(const char* card, void (*hook)(void* context), void* context)
{
    if (!card)
        return 0;
    // Stays empty when hook is null, and passing the empty function on is what takes the old hook
    // away.
    std::function<void()> call;
    // The pointers are captured by value, so the function can outlive this call, but what context
    // points to is not copied.
    if (hook)
        call = [hook, context] { hook(context); };
    return standIn().setReadHook(card, std::move(call));
}
