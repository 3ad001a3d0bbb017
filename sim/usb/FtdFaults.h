#pragma once

// Test hooks of the D2XX stand-in library (libtvFtd.so): what the simulated USB cards and their
// host side do wrong on request, the clock they share, and what tests read back. Exported as C
// functions beside the D2XX entry points; tests of the card library link the stand-in and call
// them. A card is named by its serial text ("200001") or its 14-character channel prefix.
// Functions that return int give 1 when they did what was asked and 0 when not (no such card,
// no channel of it open, a channel open where none may be).

#include <cstdint>

namespace sim {
class SimCard;
}

extern "C" {

// How the replies of the next requests on the configuration channel go wrong.
enum TvSimUsbReplyFault : uint32_t {
    TvSimUsbReplyOk = 0,              // cancels a fault still pending
    TvSimUsbReplyLost = 1,            // the card carries the request out but no reply comes
    TvSimUsbReplyShort = 2,           // only the first byte of the reply comes
    TvSimUsbReplyStalled = 3,         // the reply comes stallMs late, and later replies behind it
    TvSimUsbReplyFramingLost = 4,     // the reply is 0x00018000; the request is not carried out
    TvSimUsbReplyStatusNone = 5,      // status 0: nothing was done
    TvSimUsbReplyStatusFirstWord = 6, // status 2: only the first word was done
    TvSimUsbReplyWrongCommand = 7,    // the reply of another kind of request
    TvSimUsbReplySplit = 8,           // the first 12 bytes come at once, the rest stallMs later
    TvSimUsbReplyTruncated = 9,       // the last 4 bytes of the reply never come
};

// The cards: a hardware description in JSON (null: TARVIC_SIM_HARDWARE or the built-in one);
// persist 0 keeps flash and settings in memory. Refused while a channel is open.
__attribute__((visibility("default"))) int tvSimUsbSetHardware(const char* json, int persist);

// The clock of the stand-in and its cards; switching is refused while a channel is open.
__attribute__((visibility("default"))) int tvSimUsbUseVirtualClock(uint64_t startNs);
__attribute__((visibility("default"))) int tvSimUsbUseSystemClock();
// Moves the virtual clock on and runs every open card up to it.
__attribute__((visibility("default"))) void tvSimUsbAdvanceClock(uint64_t ns);
__attribute__((visibility("default"))) uint64_t tvSimUsbNow();
// 0: the entry points no longer run the cards' models up to the clock, only tvSimUsbAdvanceClock
// does (a benchmark keeps the card's work apart from the host's); 1 (the default): they do.
__attribute__((visibility("default"))) void tvSimUsbRunCardsOnCalls(int run);

// The next `count` requests of the card's configuration channel get this fault.
__attribute__((visibility("default"))) int tvSimUsbFaultReplies(const char* card, uint32_t fault, uint32_t count,
                                                                uint32_t stallMs);
// The next request of the card's configuration channel is answered with these bytes (whatever
// they are) and not carried out; each call scripts one more request. Null bytes clear the script.
__attribute__((visibility("default"))) int tvSimUsbScriptReply(const char* card, const uint8_t* bytes, uint32_t length);
// Unplug: the card leaves the device list, every call on its handles fails and reads end at once.
__attribute__((visibility("default"))) int tvSimUsbUnplug(const char* card);
__attribute__((visibility("default"))) int tvSimUsbReplug(const char* card);
// Whether the card lists and opens its data channel ("B").
__attribute__((visibility("default"))) int tvSimUsbSetDataChannelPresent(const char* card, int present);
// Whether the card's device list nodes tell USB 2.0 high speed (1, the default) or USB 1.1 (0).
__attribute__((visibility("default"))) int tvSimUsbSetHighSpeed(const char* card, int highSpeed);
// Bytes the card sends on its data channel as they are, behind what it has collected.
__attribute__((visibility("default"))) int tvSimUsbInjectStreamBytes(const char* card, const uint8_t* bytes,
                                                                     uint32_t length);
// Runs fn on the card model (injected frames and records, scripted reads, transport failures, the
// access log) under the card's lock. The model exists while a channel of the card is open.
__attribute__((visibility("default"))) int
tvSimUsbWithCard(const char* card, void (*fn)(sim::SimCard& model, void* context), void* context);

// Records the card dropped because its buffer was full.
__attribute__((visibility("default"))) uint64_t tvSimUsbDroppedRecords(const char* card);
// Requests the card took on its configuration channel.
__attribute__((visibility("default"))) uint64_t tvSimUsbRequests(const char* card);
// Unaligned addresses the card was asked for: how many, and the first of them (up to max, of the
// first 1024 kept).
__attribute__((visibility("default"))) uint32_t tvSimUsbUnalignedAddresses(const char* card, uint32_t* addresses,
                                                                           uint32_t max);
// Bytes waiting in the host queue of channel 'A' or 'B'.
__attribute__((visibility("default"))) uint32_t tvSimUsbHostQueueBytes(const char* card, char channel);
// Calls of FT_SetEventNotification on the data channel (one per round of a receive thread), and a
// wait until there were `count` of them; 0 when the time ran out.
__attribute__((visibility("default"))) uint64_t tvSimUsbNotifications(const char* card);
__attribute__((visibility("default"))) int tvSimUsbWaitNotifications(const char* card, uint64_t count,
                                                                     uint32_t timeoutMs);
// Calls hook(context) on the reading thread at the start of every FT_Read of the card's
// configuration channel, before the stand-in takes any of its locks: a test holds a read there, as
// a slow host would, to order one thread's transfer against another's. Null takes the hook away.
// Taking it away or replacing it waits until no read is inside the old hook, so the hook must let
// its reads go first; the context must live until then.
__attribute__((visibility("default"))) int tvSimUsbSetReadHook(const char* card, void (*hook)(void* context),
                                                               void* context);

} // extern "C"
