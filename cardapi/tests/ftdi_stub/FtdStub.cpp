// A D2XX library for the binding tests: every entry point answers 0 and does nothing. Built once
// per entry point it leaves out (TV_STUB_WITHOUT_UASize, TV_STUB_WITHOUT_Read), which it then
// exports under another name.
#include "protocol/D2xx.h"

#if defined(TV_STUB_WITHOUT_UASize)
#define FT_EE_UASize left_out_FT_EE_UASize
#endif
#if defined(TV_STUB_WITHOUT_Read)
#define FT_Read left_out_FT_Read
#endif

#pragma GCC diagnostic ignored "-Wunused-parameter"
#define TV_FTD_STUB(name, use, parameters)                                                                             \
    extern "C" __attribute__((visibility("default"))) tv::ftd::Status name parameters                                  \
    {                                                                                                                  \
        return tv::ftd::Ok;                                                                                            \
    }
TV_FTD_ENTRY_POINTS(TV_FTD_STUB)
