/* The card API wrapper's flat functions as a flat caller uses them, written against lvMantlet.h
   alone: fixed-size records in memory of the program's own, no lists, nothing to release. The tour
   lists the cards, opens the first PMC II card, sets FlexRay controller 0 to the simulated cluster
   and CAN controller 0 to 500 kbit/s, starts monitoring on both and drains what arrives into an
   array of 64 packet records for a while, counting the packets by type. It stops and closes what
   it opened on every path.

     flat_tour [--seconds N]     drain for N seconds (default 2, at most 3600)

   A drain call that fills the array answers LV_PACKETS_WAITING: the rest of the list comes with
   the next calls, so the tour calls again at once; when a call hands out the rest it pauses 10 ms. */

#include "examples/SecondsArgument.h"
#include "examples/SimulatedBuses.h"
#include "plugins/mantlet/lvMantlet.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { CardTypePmcII = 9, ArrayRecords = 64, KindCount = 12 };

static const char* const KindNames[KindCount] = {
    "?", "info", "FlexRay", "error", "status", "trigger (old form)", "Tx acknowledge",
    "NM vector", "notification", "trigger", "CAN", "CAN error"};

/* Prints a failed call with the library's text for its result; returns 0 for success. */
static int Check(const char* what, tvErrorValue result)
{
    if (result == 0)
        return 0;
    char text[256];
    if (lv_tvGetErrorText(result, text, (int32_t)sizeof text) != 0)
        text[0] = '\0';
    fprintf(stderr, "flat_tour: %s failed: 0x%08" PRIX32 " (code %" PRIu32 ") %s\n", what, result,
            lv_tvGetErrorCode(result), text);
    return 1;
}

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void Pause(long milliseconds)
{
    struct timespec t = {.tv_sec = 0, .tv_nsec = milliseconds * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* The card id of the first PMC II card nobody else holds, or 0. */
static uint32_t FindCard(void)
{
    static lv_CardInfo cards[LV_CARD_LIST_COUNT];
    if (Check("lv_tvbGetEnumTarvics", lv_tvbGetEnumTarvics(cards)))
        return 0;
    uint32_t chosen = 0;
    printf("Cards:\n");
    for (int i = 0; i < LV_CARD_LIST_COUNT && cards[i].CardType != 0; ++i) {
        const lv_CardInfo* c = &cards[i];
        printf("  card %" PRIu32 ": type %" PRIu32 ", serial %" PRIu64 ", %u FlexRay and %u CAN controllers%s\n",
               c->CardId, c->CardType, c->SerialNumber, (unsigned)c->NumFlexRayUsable, (unsigned)c->NumCanUsable,
               c->Opened ? ", in use" : "");
        if (chosen == 0 && c->CardType == CardTypePmcII && !c->Opened)
            chosen = c->CardId;
    }
    return chosen;
}

typedef struct Tour {
    tvHandle handle;
    int frMonitoring, canMonitoring;
    uint64_t counts[KindCount];
    uint64_t calls, callsWaiting, packets;
} Tour;

static int Start(Tour* tour, uint32_t cardId)
{
    if (Check("lv_tvbOpen", lv_tvbOpen(&tour->handle, cardId)))
        return 1;
    printf("PMC II card: card %" PRIu32 " open\n", cardId);
    /* One count a byte of the word, in memory order: FlexRay, CAN, LIN, MOST. */
    uint32_t counts = 0;
    if (Check("lv_tvbGetNumberCcs", lv_tvbGetNumberCcs(tour->handle, &counts)))
        return 1;
    const unsigned char* count = (const unsigned char*)&counts;
    printf("PMC II card: %u FlexRay and %u CAN controllers\n", (unsigned)count[0], (unsigned)count[1]);
    const tvFRCcConfiguration cluster = ClusterConfiguration();
    const tvCANCcConfiguration timing = CanBitTiming();
    if (Check("lv_tvbFRSetCcConfiguration", lv_tvbFRSetCcConfiguration(tour->handle, 0, &cluster)) ||
        Check("lv_tvbCANSetCcConfiguration", lv_tvbCANSetCcConfiguration(tour->handle, 0, &timing)))
        return 1;
    /* Keep the card's time stamp, pass frames on, no coldstart (the cluster has its own), no wake-up. */
    if (Check("lv_tvbFRMonitoringStart", lv_tvbFRMonitoringStart(tour->handle, 0, tvMonitoringSynchronous, 0, 1, 0, 0)))
        return 1;
    tour->frMonitoring = 1;
    if (Check("lv_tvbCANMonitoringStart", lv_tvbCANMonitoringStart(tour->handle, 0, 0, 0)))
        return 1;
    tour->canMonitoring = 1;
    printf("PMC II card: monitoring FlexRay 0 and CAN 0\n");
    return 0;
}

static int Drain(Tour* tour, unsigned seconds)
{
    static lv_Packet packets[ArrayRecords];
    const double end = Now() + seconds;
    for (;;) {
        uint32_t count = 0;
        const tvErrorValue result = lv_tvbReceive(tour->handle, packets, (uint32_t)sizeof packets, &count);
        if (result != 0 && result != LV_PACKETS_WAITING)
            return Check("lv_tvbReceive", result);
        ++tour->calls;
        tour->packets += count;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t type = 0;
            memcpy(&type, packets[i].Bytes, sizeof type);
            ++tour->counts[type < KindCount ? type : 0];
        }
        if (result == LV_PACKETS_WAITING) {
            ++tour->callsWaiting;
            continue;
        }
        if (Now() >= end)
            return 0;
        Pause(10);
    }
}

static void Stop(Tour* tour)
{
    if (tour->handle == NULL)
        return;
    if (tour->canMonitoring)
        Check("lv_tvbCANMonitoringStop", lv_tvbCANMonitoringStop(tour->handle, 0));
    if (tour->frMonitoring)
        Check("lv_tvbFRMonitoringStop", lv_tvbFRMonitoringStop(tour->handle, 0));
    /* Drops what still waits for the handle, then closes the card. */
    Check("lv_tvbClose", lv_tvbClose(tour->handle));
    tour->handle = NULL;
}

static void PrintCounts(const Tour* tour)
{
    printf("Drained %" PRIu64 " packets in %" PRIu64 " calls, %" PRIu64 " of them with packets left waiting\n",
           tour->packets, tour->calls, tour->callsWaiting);
    printf("By type:");
    const char* separator = " ";
    for (unsigned k = 1; k < KindCount; ++k) {
        if (tour->counts[k] == 0)
            continue;
        printf("%s%" PRIu64 " %s", separator, tour->counts[k], KindNames[k]);
        separator = ", ";
    }
    printf("%s\n", *separator == ' ' ? " nothing" : "");
}

int main(int argc, char** argv)
{
    unsigned seconds = 2;
    const int usage = ParseSeconds("flat_tour", argc, argv, &seconds);
    if (usage != 0)
        return usage == 1 ? 0 : 2;
    if (!lv_isValid()) {
        fprintf(stderr, "flat_tour: the card API library is not loaded\n");
        return 1;
    }
    uint32_t version[4] = {0};
    lv_getDllVersion(version, (int32_t)sizeof version);
    printf("Card API library %" PRIu32 ".%" PRIu32 ".%" PRIu32 ".%" PRIu32 "\n", version[0], version[1], version[2],
           version[3]);

    const uint32_t cardId = FindCard();
    if (cardId == 0) {
        fprintf(stderr, "flat_tour: no free PMC II card\n");
        return 1;
    }
    Tour tour;
    memset(&tour, 0, sizeof tour);
    int failed = Start(&tour, cardId);
    if (!failed)
        failed = Drain(&tour, seconds);
    if (!failed)
        PrintCounts(&tour);
    Stop(&tour);
    return failed ? 1 : 0;
}
