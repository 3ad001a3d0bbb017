/* The public header as a C program sees it: it compiles as strict C11, the records a C caller
   fills have the sizes the library reads, and the exports found by name answer as the header
   says. */
#include "cardapi/api/tvBase.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Returns 1 on a mismatch and 0 on a match, so main can add up the results and carry on past a
   failure. Both values are size_t, which also takes the 32-bit error codes unchanged. */
static int check(const char* what, size_t got, size_t expected)
{
    if (got == expected)
        return 0;
    fprintf(stderr, "%s: %zu, expected %zu\n", what, got, expected);
    return 1;
}

typedef tvErrorValue (*FreeMemoryFunction)(int32_t, void*);
typedef uint32_t (*ErrorCodeFunction)(tvErrorValue);
typedef tvErrorValue (*OpenFunction)(tvHandle*, uint32_t);
typedef tvErrorValue (*CloseFunction)(tvHandle);

int main(int argc, char** argv)
{
    int failures = 0;
    tvMonitoringModes mode = tvMonitoringDebug;
    tvPacketType type = tvPacketTypeCAN;
    void* library;
    FreeMemoryFunction freeMemory;
    ErrorCodeFunction errorCode;
    OpenFunction open;
    CloseFunction close;
    tvHandle handle = NULL;

    failures += check("tvCardInfo", sizeof(tvCardInfo), 200);
    failures += check("tvCardInfoV2", sizeof(tvCardInfoV2), 160);
    failures += check("tvCardInfoV3", sizeof(tvCardInfoV3), 168);
    failures += check("tvCcInfo", sizeof(tvCcInfo), 72);
    failures += check("tvFRCcConfiguration", sizeof(tvFRCcConfiguration), 276);
    failures += check("tvMsgBufCfg", sizeof(tvMsgBufCfg), 32);
    failures += check("tvPacket", sizeof(tvPacket), 24);
    failures += check("tvMonitoringModes", sizeof mode, 4);
    failures += check("tvPacketType", sizeof type, 4);
    /* With no library path the run ends here with only the record sizes checked; the export checks
       need argv[1]. */
    if (argc < 2)
        return failures == 0 ? 0 : 1;

    library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* Function pointers from dlsym: copied through memcpy, as ISO C has no object-to-function
       conversion. */
    {
        void* symbol = dlsym(library, "tvFreeMemory");
        /* Copying sizeof symbol bytes relies on a function pointer being as wide as void*, as on
           POSIX systems. A name that dlsym can't find leaves the pointer NULL, which is caught
           below before any call. */
        memcpy(&freeMemory, &symbol, sizeof symbol);
        symbol = dlsym(library, "tvGetErrorCode");
        memcpy(&errorCode, &symbol, sizeof symbol);
        symbol = dlsym(library, "tvbOpen");
        memcpy(&open, &symbol, sizeof symbol);
        symbol = dlsym(library, "tvbClose");
        memcpy(&close, &symbol, sizeof symbol);
    }
    if (freeMemory == NULL || errorCode == NULL || open == NULL || close == NULL) {
        fprintf(stderr, "an export is missing\n");
        return 1;
    }
    /* With a null pointer, 2 is accepted and gives 0, while 7 is refused with code 101. This line
       compares the raw tvErrorValue; the later ones go through errorCode first. */
    failures += check("tvFreeMemory(2, NULL)", freeMemory(2, NULL), 0);
    failures += check("tvFreeMemory(7, NULL)", errorCode(freeMemory(7, NULL)), 101);
    failures += check("tvbOpen(NULL)", errorCode(open(NULL, 1)), 101);
    /* This open has to fail, so handle holds nothing the library issued when it goes on to
       tvbClose, which must refuse it with 104. */
    failures += check("tvbOpen of an unknown card", errorCode(open(&handle, 0x12345)), 111);
    failures += check("tvbClose of a handle never issued", errorCode(close(handle)), 104);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
