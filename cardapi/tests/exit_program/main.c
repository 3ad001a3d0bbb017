/* A program as an application writes it, against tvBase.h and libtvBase.so alone: it opens the first
   PCI-family card and the first USB card, starts monitoring FlexRay controller 0 and CAN controller
   0 on each, reads once, and returns from main with both cards still open and monitoring. The
   library's card table exists from the library's load, the driver host from the first open; the
   process must end cleanly all the same.

     exit_with_cards_open [--close]    with --close both cards are closed before the end, while
                                       their controllers still monitor (the close stops them)

   Exit status 0 when every call succeeded; the test reads the status of the whole process, its
   end included. */

#include "cardapi/api/tvBase.h"
#include "examples/SimulatedBuses.h"

#include <stdio.h>
#include <string.h>

enum { CardTypeUsb = 14 };

static int Check(const char* what, tvErrorValue result)
{
    if (result == 0)
        return 0;
    fprintf(stderr, "%s failed: 0x%08X (code %u)\n", what, (unsigned)result, (unsigned)tvGetErrorCode(result));
    return 1;
}

static int OpenAndMonitor(uint32_t cardId, tvHandle* handle)
{
    tvPacket* packets = NULL;
    if (Check("tvbOpen", tvbOpen(handle, cardId)) ||
        Check("tvbCANSetCcConfiguration", tvbCANSetCcConfiguration(*handle, 0, CanBitTiming())) ||
        Check("tvbCANMonitoringStart", tvbCANMonitoringStart(*handle, 0, 0, 0)) ||
        Check("tvbFRMonitoringStart", tvbFRMonitoringStart(*handle, 0, tvMonitoringDebug, 0, 1, 0, 0)) ||
        Check("tvbReceive", tvbReceive(*handle, &packets)))
        return 1;
    tvFreeMemory(tvMemoryBlockArray, packets);
    return 0;
}

int main(int argc, char** argv)
{
    const int close = argc > 1 && strcmp(argv[1], "--close") == 0;
    tvCardInfo* list = NULL;
    if (Check("tvbGetEnumTarvicsV3", tvbGetEnumTarvicsV3(&list, 0)))
        return 1;
    uint32_t pci = 0, usb = 0;
    for (const tvCardInfo* c = list; c != NULL; c = c->Next) {
        uint32_t* pick = c->CardType == CardTypeUsb ? &usb : &pci;
        if (*pick == 0 && c->NumFlexRay > 0 && c->NumCan > 0)
            *pick = c->CardId;
    }
    tvFreeMemory(tvMemoryCardInfoList, list);
    if (pci == 0 || usb == 0) {
        fprintf(stderr, "exit_with_cards_open: needs a PCI-family card and a USB card\n");
        return 1;
    }

    tvHandle pciHandle = NULL, usbHandle = NULL;
    if (OpenAndMonitor(pci, &pciHandle) || OpenAndMonitor(usb, &usbHandle))
        return 1;
    printf("both cards monitoring\n");
    if (close && (Check("tvbClose", tvbClose(usbHandle)) || Check("tvbClose", tvbClose(pciHandle))))
        return 1;
    return 0;
}
