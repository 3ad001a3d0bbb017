/* A program as an application writes it, against tvBase.h and libtvBase.so alone, that lists the
   cards each time it reads a line "list" on its standard input and answers with one line:

     listed ALL PCI REASON

   ALL the cards listed, PCI those of the PCI family among them, REASON what tvbCheckCardFamilies
   says of the families it cannot reach ("-" when it reaches both). Ends at the end of its input. */

#include "cardapi/api/tvBase.h"

#include <stdio.h>
#include <string.h>

enum { CardTypeUsb = 14 };

int main(void)
{
    char line[64];
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (strcmp(line, "list\n") != 0)
            continue;
        tvCardInfo* list = NULL;
        unsigned all = 0, pci = 0;
        if (tvbGetEnumTarvicsV3(&list, 1) == 0) {
            for (const tvCardInfo* c = list; c != NULL; c = c->Next) {
                ++all;
                if (c->CardType != CardTypeUsb)
                    ++pci;
            }
            tvFreeMemory(tvMemoryCardInfoList, list);
        }
        const tvErrorValue outage = tvbCheckCardFamilies();
        char* reason = NULL;
        if (outage != 0)
            tvGetErrorText(outage, &reason);
        printf("listed %u %u %s\n", all, pci, reason != NULL ? reason : "-");
        fflush(stdout);
        if (reason != NULL)
            tvFreeMemory(tvMemoryBlockArray, reason);
    }
    return 0;
}
