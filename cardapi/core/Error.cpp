/*
 * Keeps the texts behind error values and hands out copies of them. A value either carries a plain
 * code, explained by the fixed table, or has been marked by AddMessage as pointing to a row in a
 * bounded queue of detailed messages. MakeErrorText creates the second kind, and GetText resolves
 * both. The copy GetText returns belongs to the caller and goes back through FreeBlock. One lock
 * covers the counter, the queue and the lookups.
 */
#include "cardapi/core/Error.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tv {
namespace {

struct StaticText {
    int32_t code;
    const char* text;
};

// In the order the registry is built: by code, except that 137 follows 130.
constexpr StaticText kStaticTexts[] = {
    {0, "No error."},
    {99, "Internal Error."},
    {100, "Reserved."},
    {101, "Invalid parameter. Parameter is null."},
    {102, "Invalid parameter."},
    {103, "Couldn't allocate memory."},
    {104, "Invalid Tarvic handle."},
    {105, "Couldn't perform action because this type of action isn't supported by the communication controller and/or "
          "by the Tarvic."},
    {106, "Couldn't set this parameter because this parameter isn't supported by the communication controller and/or "
          "by the Tarvic."},
    {107, "Action failed."},
    {108, "This operation is during monitoring not allowed."},
    {109, "No text defined."},
    {110, "Connection already opened."},
    {111, "Unknown Tarvic id."},
    {112, "Monitoring is already active. Please stop the monitoring before you try to start a new monitoring."},
    {113, "Couldn't read the register. Register is tagged as non readable."},
    {114, "Couldn't write the register. Register is tagged as non writable."},
    {115, "Error while parsing the configuration string."},
    {116, "The configuration string isn't compatible."},
    {117, "Configuration failed."},
    {118, "Receive buffer can not be used."},
    {119, "Invalid message buffer settings."},
    {120, "Minimum number of FIFO buffers reached."},
    {121, "Not enough message ram available."},
    {122, "The payload exceeds the maximum communication controller message buffer payload."},
    {123, "Cannot update the message buffer."},
    {124,
     "Cannot update the message buffer. The message buffer is ready for transmission respectively transmission of this "
     "message buffer is in progress. Update of this message buffer is possible when the transmission is completed."},
    {125, "Incorrect POC state. The given operation expects another POC state."},
    {126, "The software doesn't work correctly with this firmware version. Please update the firmware."},
    {127, "This function is not implemented yet."},
    {128, "The connection was released when the Tarvic was removed (surprise removal)."},
    {129, "The CC index is not valid."},
    {130, "This function is only available for Tarvic PMC/PCI/PMCII."},
    {137, "This function is only available for Tarvic Vorudar II (SE)."},
    {131, "This function can not be called because another version of a trigger function was called before. You can "
          "either use the previous function again or need to reopen the connection."},
    {132, "The real-time task has been unblocked by a signal or explicitly via a task_unblock call."},
    {133, "The event has been destroyed."},
    {134, "The event has not been satisfied within the specified amount of time."},
    {135, "An illegal invocation environment is detected during the events wait phase."},
    {136, "The function was called when not in real time context."},
    {138, "Please update the driver."},
    {139, "Cannot access any CAN CC on this Tarvic."},
    {140, "The versions of DLL (lib), SYS (lkm) and Firmware do not match."},
    {141, "Invalid communication controller settings."},
    {142, "The bus type is not valid."},
    {143, "The SelfSync feature isn't available."},
    {144, "Cannot read CAN message buffer, because it has not been set yet."},
    {146, "This function is for PMC II cards only."},
    {147, "This function is for PCI based Tarvics and cannot be used for USB based Tarvics."},
    {148, "The Tarvic can be used with USB 2.0 only. USB 1.1 isn't supported."},
    {149, "The transmit FIFO feature is not configured."},
    {150, "The transmit FIFO queue is full and cannot hold more messages. Try later or reset the FIFO."},
    {151, "This message buffer is locked for transmit FIFO and cannot be used for another buffer configuration."},
};
// Makes a row added or lost by accident stop the build. The codes have gaps, for example 145, and
// GetText answers those with error 109.
static_assert(std::size(kStaticTexts) == 53);

// Compares keys instead of indexing, because neither table has its rows at positions equal to
// their keys. The pointer leads into the container itself, so for the message queue the caller
// must hold the lock for as long as it uses the row.
const Error::Row* findRow(const auto& rows, int32_t key)
{
    auto it = std::find_if(rows.begin(), rows.end(), [key](const Error::Row& r) { return r.key == key; });
    return it == rows.end() ? nullptr : &*it;
}

} // namespace

Error::Error()
{
    staticTable_.reserve(std::size(kStaticTexts));
    for (const auto& row : kStaticTexts)
        staticTable_.push_back(Row{row.code, row.text});
}

Error::~Error() = default;

// Initialisation of a local static runs once even if several threads make the first call together.
Error& Error::Instance()
{
    // Never destroyed: the card table closes the cards still open at process exit, and its
    // answers may carry texts after the ordinary statics made since the library's load are gone.
    static Error* const registry = new Error;
    return *registry;
}

// Stores the text and returns the value with an index and the dynamic flag written into it. The
// rest of the value is kept, so its error code can still be read.
tvErrorValue Error::AddMessage(tvErrorValue value, std::string text)
{
    tvThreading::ScopedLock guard(lock_);
    ++counter_;
    // The index wraps with the counter: the 512th message takes index 0 again.
    value = SetField(value, counter_, kMessageIndexMask);
    value = SetField(value, 1, kDynamicFlagMask);
    // The key is read back from the value, so it is the wrapped index and not the counter, and
    // matches what GetText will extract.
    messages_.push_back(Row{int32_t(MessageIndex(value)), std::move(text)});
    // Each call adds one row, so removing the oldest one is enough to hold the limit. A value
    // whose row was dropped no longer finds its text.
    if (messages_.size() > kDetailedMessageLimit)
        messages_.pop_front();
    return value;
}

// Returns 0 and a new copy in text, or an error value. Once text itself is known to be non-null,
// every failure leaves a null pointer in it, so the caller never sees a stale one.
tvErrorValue Error::GetText(tvErrorValue value, char** text)
{
    if (!text)
        return MakeError(101);
    *text = nullptr;

    const bool dynamic = HasDetailedMessage(value);
    // Message indexes and error codes overlap: 101 can be a queued message or the null parameter
    // text. The flag therefore picks both the key and the table.
    const int32_t key = int32_t(dynamic ? MessageIndex(value) : ErrorCode(value));
    // The static table never changes, but the lock also keeps a dropped row alive while copying.
    tvThreading::ScopedLock guard(lock_);
    const Row* row = dynamic ? findRow(messages_, key) : findRow(staticTable_, key);
    // A detailed message that is gone gives 109; the lookup does not fall back to the fixed text
    // of the value's code.
    if (!row)
        return MakeError(109);
    // The extra byte is for the terminating zero, which the copy below includes.
    char* copy = AllocateBlock(row->text.size() + 1);
    if (!copy)
        return MakeError(103);
    std::memcpy(copy, row->text.c_str(), row->text.size() + 1);
    *text = copy;
    return 0;
}

// Null becomes an empty text, since building a std::string from a null pointer is undefined.
// Passing a std::string selects the overload below, so this does not call itself.
tvErrorValue MakeErrorText(int32_t code, const char* text, int32_t origin, int32_t type)
{
    return MakeErrorText(code, std::string(text ? text : ""), origin, type);
}

tvErrorValue MakeErrorText(int32_t code, std::string text, int32_t origin, int32_t type)
{
    // Code, origin and type are set first, and AddMessage then adds the index to that value. Even
    // an empty text uses up an index and a queue row.
    return Error::Instance().AddMessage(MakeError(code, origin, type), std::move(text));
}

// Gives null instead of throwing when memory runs out, which GetText turns into error 103. The
// bytes are not initialised.
char* AllocateBlock(size_t bytes)
{
    return new (std::nothrow) char[bytes];
}

// Takes only blocks from AllocateBlock, because delete[] on char must match the new[] there. Null
// is reported as error 101, although delete[] itself would ignore it.
tvErrorValue FreeBlock(void* block)
{
    if (!block)
        return MakeError(101);
    delete[] static_cast<char*>(block);
    return 0;
}

} // namespace tv
