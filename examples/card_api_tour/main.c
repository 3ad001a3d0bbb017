/* A tour of the card API as an application sees it, written against tvBase.h alone: it lists the
   cards, opens the first PCI-family card and the first USB card, configures FlexRay controller 0
   (the cluster's timing and one transmit buffer) and CAN controller 0 (bit timing and one transmit
   object), starts monitoring on both buses, sends one FlexRay and one CAN frame, and shows the
   packets that arrive for a while: a few lines of each kind, then the counts per card. It stops
   and closes what it opened on every path.

     card_api_tour [--seconds N]     watch for N seconds (default 3, at most 3600)

   Between two reads the program waits on the receive-level event of the cards that signal one, so
   an idle card costs nothing; it reads every card at least every 100 ms, as a viewer refreshes.
   SIGTERM, SIGINT (Ctrl+C) and SIGHUP end the watch early: the counts so far are shown and the
   cards stopped and closed as at the end of the time, so the cards a program hosts itself (the USB
   cards, the PCI cards on the in-process driver) are shut down with their state kept. */

#include "cardapi/api/tvBase.h"
#include "examples/SecondsArgument.h"
#include "examples/SimulatedBuses.h"

#include <errno.h>
#include <inttypes.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

/* ---- What the tour configures --------------------------------------------------------------- */

/* The card type of the USB card; the others are of the PCI family. */
enum { CardTypeUsb = 14 };
/* The notification type of the receive-buffer level, and the code of a type the card lacks. */
enum { ReceiveLevelEvent = 15, NotSupported = 106 };

/* The FlexRay frame the tour sends: a static slot no other node of the cluster uses. */
enum { TourFrameId = 50, TourFrameWords = 8 };
/* The CAN frame the tour sends, on a message object of its own. */
enum { TourCanId = 0x321, TourCanObject = 1 };

/* A transmit buffer for the tour's frame on both channels in every cycle, sent once per request,
   with its transmit acknowledge. The words are those of the buffer record: frame id in bits 0-10,
   payload length in 11-17, maximum payload length in 18-24, acknowledge in bit 28. */
static tvMsgBufCfg TransmitBuffer(void)
{
    tvMsgBufCfg b;
    memset(&b, 0, sizeof b);
    b.Type = tvMsgBufTx;
    b.ChannelFilter = tvChannelBoth;
    b.CycleCounterFilter = 1; /* every cycle */
    b.Params[0] = (uint32_t)TourFrameId | (uint32_t)TourFrameWords << 11 | (uint32_t)TourFrameWords << 18 | 1u << 28;
    b.Params[1] = tvMsgBufTxSingleShot;
    return b;
}

/* A transmit object for the tour's CAN frame: identifier, 8 data bytes, then DLC in bits 0-3 of
   the fourth word with the transmit-interrupt bit (5), which makes the card report the frame. */
static tvCANMsgBufCfg CanTransmitObject(void)
{
    tvCANMsgBufCfg o;
    memset(&o, 0, sizeof o);
    o.Type = tvCANMsgBufTx;
    o.Params[0] = TourCanId;
    o.Params[3] = 8u | 1u << 5;
    return o;
}

/* Fields of the card words the tour prints (see the packet records in tvBase.h). */
#define FRAME_ID(header) ((header) & 0x7FFu)
#define FRAME_CYCLE(header) (((header) >> 23) & 0x3Fu)
#define FRAME_WORDS(header) (((header) >> 16) & 0x7Fu)
#define CAN_IDENTIFIER(word) ((word) & 0x1FFFFFFFu)
#define CAN_EXTENDED(word) (((word) >> 29) & 1u)
#define CAN_DLC(flags) (((flags) >> 8) & 0xFu)
#define CAN_TRANSMITTED(flags) (((flags) >> 12) & 1u)

/* ---- One open card ---------------------------------------------------------------------------- */

enum { KindCount = 12, LinesPerKind = 3 };

typedef struct Card {
    const char* label; /* "PCI card", "USB card" */
    uint32_t cardId;
    uint32_t cardType;
    tvHandle handle;
    int event; /* eventfd of the receive level, -1 when none */
    uint32_t frBuffer;
    int frMonitoring, canMonitoring;
    uint64_t counts[KindCount];
    unsigned printed[KindCount];
    uint64_t remoteFlexRay, remoteCan, txAcknowledges, canSent;
} Card;

static const char* const KindNames[KindCount] = {
    "?", "info", "FlexRay", "error", "status", "trigger (old form)", "Tx acknowledge",
    "NM vector", "notification", "trigger", "CAN", "CAN error"};

/* Prints a failed call with the library's text for its result; returns 0 for success. */
static int Check(const Card* card, const char* what, tvErrorValue result)
{
    if (result == 0)
        return 0;
    char* text = NULL;
    tvGetErrorText(result, &text);
    fprintf(stderr, "%s: %s failed: 0x%08" PRIX32 " (code %" PRIu32 ") %s\n", card ? card->label : "tour", what,
            result, tvGetErrorCode(result), text ? text : "");
    tvFreeMemory(tvMemoryBlockArray, text);
    return 1;
}

static const char* CardTypeName(uint32_t type)
{
    switch (type) {
    case 5: return "Vorudar II";
    case 7: return "PMC";
    case 8: return "Vorudar II SE";
    case 9: return "PMC II";
    case CardTypeUsb: return "USB";
    default: return "unknown type";
    }
}

/* ---- Steps ------------------------------------------------------------------------------------ */

/* Lists the cards; picks the first PCI-family card and the first USB card that are free. */
static int ListCards(Card* pci, Card* usb)
{
    tvCardInfo* list = NULL;
    if (Check(NULL, "tvbGetEnumTarvicsV3", tvbGetEnumTarvicsV3(&list, 1)))
        return 1;
    printf("Cards:\n");
    int listed = 0;
    /* An empty list is one record of card type 0. */
    for (const tvCardInfo* c = list; c != NULL && c->CardType != 0; c = c->Next, ++listed) {
        const int inUse = (c->Flags & 1u) != 0;
        printf("  card %" PRIu32 ": %s (type %" PRIu32 "), serial %" PRIu64 ", firmware %" PRIu32 ".%" PRIu32
               ".%" PRIu32 ", %u FlexRay and %u CAN controllers%s\n",
               c->CardId, CardTypeName(c->CardType), c->CardType, c->SerialNumber, c->FirmwareVersion[0],
               c->FirmwareVersion[1], c->FirmwareVersion[3], (unsigned)c->NumFlexRay, (unsigned)c->NumCan,
               inUse ? ", in use" : "");
        Card* pick = c->CardType == CardTypeUsb ? usb : pci;
        if (!inUse && pick->cardId == 0 && c->NumFlexRay > 0 && c->NumCan > 0) {
            pick->cardId = c->CardId;
            pick->cardType = c->CardType;
        }
    }
    if (listed == 0)
        printf("  none\n");
    tvFreeMemory(tvMemoryCardInfoList, list);
    return 0;
}

/* Opens the card and configures FlexRay controller 0 and CAN controller 0. */
static int OpenAndConfigure(Card* card)
{
    if (Check(card, "tvbOpen", tvbOpen(&card->handle, card->cardId)))
        return 1;
    printf("%s: card %" PRIu32 " (%s) open\n", card->label, card->cardId, CardTypeName(card->cardType));

    if (Check(card, "tvbFRSetCcConfiguration", tvbFRSetCcConfiguration(card->handle, 0, ClusterConfiguration())) ||
        Check(card, "tvbFRConfigureMessageBuffer",
              tvbFRConfigureMessageBuffer(card->handle, 0, &card->frBuffer, TransmitBuffer())))
        return 1;
    printf("%s: FlexRay 0 set to the 10 Mbit/s cluster, transmit buffer %" PRIu32 " on frame %d\n", card->label,
           card->frBuffer, TourFrameId);

    if (Check(card, "tvbCANSetCcConfiguration", tvbCANSetCcConfiguration(card->handle, 0, CanBitTiming())) ||
        Check(card, "tvbCANSetMessageBuffer",
              tvbCANSetMessageBuffer(card->handle, 0, TourCanObject, CanTransmitObject(), 0)))
        return 1;
    printf("%s: CAN 0 set to 500 kbit/s, transmit object %d for identifier 0x%X\n", card->label, TourCanObject,
           TourCanId);

    /* The receive-level event: the card signals it when its receive buffer holds 1 % or more. */
    card->event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (card->event < 0) {
        fprintf(stderr, "%s: eventfd: %s\n", card->label, strerror(errno));
        return 1;
    }
    const tvErrorValue set = tvbSetEventHandle(card->handle, (tvOsHandle)card->event, ReceiveLevelEvent);
    if (tvGetErrorCode(set) == NotSupported) {
        printf("%s: the card signals no receive level; it is read every 100 ms\n", card->label);
        close(card->event);
        card->event = -1;
        return 0;
    }
    if (Check(card, "tvbSetEventHandle", set) ||
        Check(card, "tvbSetReceiveBufferLevelNotification", tvbSetReceiveBufferLevelNotification(card->handle, 1, 1)))
        return 1;
    return 0;
}

/* Starts both controllers: FlexRay joins the running cluster, CAN takes part in the bus. */
static int StartMonitoring(Card* card)
{
    /* The flags: keep the card's time stamp, pass the controller's frames to the receive buffer,
       no coldstart (the cluster has its own coldstart nodes), no wake-up. */
    if (Check(card, "tvbFRMonitoringStart",
              tvbFRMonitoringStart(card->handle, 0, tvMonitoringSynchronous, 0, 1, 0, 0)))
        return 1;
    card->frMonitoring = 1;
    if (Check(card, "tvbCANMonitoringStart", tvbCANMonitoringStart(card->handle, 0, 0, 0)))
        return 1;
    card->canMonitoring = 1;
    printf("%s: monitoring FlexRay 0 and CAN 0\n", card->label);
    return 0;
}

/* Sends the tour's two frames; the FlexRay frame goes out in its slot once the controller has
   joined the cluster. */
static int Transmit(Card* card)
{
    uint16_t words[TourFrameWords];
    for (unsigned i = 0; i < TourFrameWords; ++i)
        words[i] = (uint16_t)(0x7100u + i);
    const uint8_t bytes[8] = {0x54, 0x6F, 0x75, 0x72, 0x00, 0x01, 0x02, 0x03};
    if (Check(card, "tvbFRTransmit", tvbFRTransmit(card->handle, 0, card->frBuffer, words, TourFrameWords)) ||
        Check(card, "tvbCANTransmit", tvbCANTransmit(card->handle, 0, TourCanObject, bytes, 1, 0)))
        return 1;
    printf("%s: sent FlexRay frame %d and CAN frame 0x%X\n", card->label, TourFrameId, TourCanId);
    return 0;
}

static void PrintPacket(const Card* card, const tvPacket* p)
{
    switch (p->type) {
    case tvPacketTypeFlexRay: {
        const tvFlexRayFrame* f = (const tvFlexRayFrame*)p->payload;
        printf("  %s  FlexRay frame %4u  cycle %2u  channel %c  %3u words  controller %u\n", card->label,
               FRAME_ID(f->header), FRAME_CYCLE(f->header), (f->channel & 3u) == 2 ? 'B' : 'A',
               FRAME_WORDS(f->header), f->controllerIndex);
        break;
    }
    case tvPacketTypeTxAcknowledge: {
        const tvTxAcknowledgePacket* a = (const tvTxAcknowledgePacket*)p->payload;
        printf("  %s  Tx acknowledge  buffer %u  frame %u  cycle %u\n", card->label, a->bufferId,
               FRAME_ID(a->header), a->cycle);
        break;
    }
    case tvPacketTypeCAN: {
        const tvCANPacket* c = (const tvCANPacket*)p->payload;
        printf("  %s  CAN %s 0x%X  dlc %u%s  controller %u\n", card->label,
               CAN_EXTENDED(c->identifier) ? "extended" : "standard", CAN_IDENTIFIER(c->identifier),
               CAN_DLC(c->flags), CAN_TRANSMITTED(c->flags) ? "  sent by this card" : "", c->controllerIndex);
        break;
    }
    default:
        printf("  %s  %s packet\n", card->label, KindNames[(unsigned)p->type < KindCount ? p->type : 0]);
        break;
    }
}

/* Takes everything waiting in the card's receive buffer and counts it. */
static int ReceiveAll(Card* card)
{
    tvPacket* list = NULL;
    if (Check(card, "tvbReceive", tvbReceive(card->handle, &list)))
        return 1;
    for (const tvPacket* p = list; p != NULL; p = p->next) {
        const unsigned kind = (unsigned)p->type < KindCount ? (unsigned)p->type : 0;
        ++card->counts[kind];
        if (card->printed[kind] < LinesPerKind) {
            ++card->printed[kind];
            PrintPacket(card, p);
        }
        if (p->type == tvPacketTypeFlexRay)
            card->remoteFlexRay += FRAME_ID(((const tvFlexRayFrame*)p->payload)->header) != TourFrameId;
        else if (p->type == tvPacketTypeTxAcknowledge)
            card->txAcknowledges += ((const tvTxAcknowledgePacket*)p->payload)->bufferId == card->frBuffer;
        else if (p->type == tvPacketTypeCAN) {
            const tvCANPacket* c = (const tvCANPacket*)p->payload;
            if (CAN_TRANSMITTED(c->flags))
                card->canSent += CAN_IDENTIFIER(c->identifier) == TourCanId;
            else
                ++card->remoteCan;
        }
    }
    tvFreeMemory(tvMemoryBlockArray, list);
    return 0;
}

/* Set by the handler of the signals that end the program early; nothing else happens in it. */
static volatile sig_atomic_t Ending = 0;

static void OnEndingSignal(int signal)
{
    (void)signal;
    Ending = 1;
}

/* Without SA_RESTART, so that the watch's wait returns at the signal. */
static void EndOnSignals(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &action, NULL);
}

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Reads both cards until the time is up: waits on their receive-level events, at most 100 ms. */
static int Watch(Card* cards[], int count, unsigned seconds)
{
    printf("Packets for %u s (the first %d of each kind per card):\n", seconds, LinesPerKind);
    const double end = Now() + seconds;
    while (Now() < end && !Ending) {
        struct pollfd waits[2];
        for (int i = 0; i < count; ++i)
            waits[i] = (struct pollfd){.fd = cards[i]->event, .events = POLLIN};
        if (poll(waits, (nfds_t)count, 100) < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "tour: poll: %s\n", strerror(errno));
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            uint64_t signalled;
            if (waits[i].revents & POLLIN)
                (void)!read(cards[i]->event, &signalled, sizeof signalled);
            if (ReceiveAll(cards[i]))
                return 1;
        }
    }
    return 0;
}

static void PrintCounts(const Card* card)
{
    printf("%s: card %" PRIu32 " delivered", card->label, card->cardId);
    const char* separator = " ";
    for (unsigned k = 1; k < KindCount; ++k) {
        if (card->counts[k] == 0)
            continue;
        printf("%s%" PRIu64 " %s", separator, card->counts[k], KindNames[k]);
        separator = ", ";
    }
    if (*separator == ' ')
        printf(" nothing");
    printf("\n%s: remote FlexRay frames %" PRIu64 ", FlexRay transmit acknowledges %" PRIu64
           ", remote CAN frames %" PRIu64 ", CAN frames sent %" PRIu64 "\n",
           card->label, card->remoteFlexRay, card->txAcknowledges, card->remoteCan, card->canSent);
}

/* Stops what was started and closes the card; closing alone would stop the controllers too. */
static void StopAndClose(Card* card)
{
    if (card->handle == NULL)
        return;
    if (card->canMonitoring)
        Check(card, "tvbCANMonitoringStop", tvbCANMonitoringStop(card->handle, 0));
    if (card->frMonitoring)
        Check(card, "tvbFRMonitoringStop", tvbFRMonitoringStop(card->handle, 0));
    Check(card, "tvbClose", tvbClose(card->handle));
    card->handle = NULL;
    if (card->event >= 0)
        close(card->event);
    card->event = -1;
}

int main(int argc, char** argv)
{
    /* Line by line also into a pipe or a file: the packets show as they come. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    EndOnSignals();
    unsigned seconds = 3;
    const int usage = ParseSeconds("card_api_tour", argc, argv, &seconds);
    if (usage != 0)
        return usage == 1 ? 0 : 2;

    Card pci = {.label = "PCI card", .event = -1};
    Card usb = {.label = "USB card", .event = -1};
    if (ListCards(&pci, &usb))
        return 1;

    Card* cards[2];
    int count = 0;
    if (pci.cardId != 0)
        cards[count++] = &pci;
    if (usb.cardId != 0)
        cards[count++] = &usb;
    if (count == 0) {
        fprintf(stderr, "card_api_tour: no free card with FlexRay and CAN controllers\n");
        return 1;
    }

    int failed = 0;
    for (int i = 0; i < count && !failed; ++i)
        failed = OpenAndConfigure(cards[i]);
    for (int i = 0; i < count && !failed; ++i)
        failed = StartMonitoring(cards[i]);
    for (int i = 0; i < count && !failed; ++i)
        failed = Transmit(cards[i]);
    if (!failed)
        failed = Watch(cards, count, seconds);
    for (int i = 0; i < count; ++i) {
        if (!failed)
            PrintCounts(cards[i]);
        StopAndClose(cards[i]);
    }
    return failed ? 1 : 0;
}
