// A libRelayo.so of the tests' own: the entry points the plug-in binds, answering from a script,
// with a log of the calls. One source, built per set of exports: FAKE_MARK is the first version
// byte it reports (which library was bound), FAKE_WITH_VERSION_REQ adds "COM_GetVersionReq"
// (reporting 10 + FAKE_MARK), FAKE_WITHOUT_VERSION, FAKE_WITHOUT_DOWNLOAD, FAKE_WITHOUT_FPGA and
// FAKE_WITHOUT_SERIAL leave exports out.
#include "plugins/renovo_pocklet/tests/fake_relayo/FakeRelayoControl.h"
#include "relayo/RelayoCom.h"

#include <algorithm>
#include <cstring>
#include <string>

#ifndef FAKE_MARK
#define FAKE_MARK 1
#endif

namespace {

FakeRelayoScript gScript;
std::string gCalls;
bool gOutputsZeroed = true;
int gConnection = 0; // what a handle points to

template <typename Record>
void takeOutput(Record* output, const Record& answer)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(output);
    if (std::any_of(bytes, bytes + sizeof(Record), [](unsigned char b) { return b != 0; }))
        gOutputsZeroed = false;
    if (gScript.writeOutputs)
        std::memcpy(output, &answer, sizeof(Record));
}

#ifndef FAKE_WITHOUT_VERSION
struct Version {
    uint8_t bytes[4];
};

int version(COM_Handle handle, uint8_t* out, uint8_t mark)
{
    gCalls += "version ";
    if (handle != &gConnection)
        return COM_NULL_HANDLE;
    if (gScript.version == COM_OK)
        takeOutput(reinterpret_cast<Version*>(out), Version{{mark, 2, 3, 4}});
    return gScript.version;
}
#endif

} // namespace

extern "C" {

FAKE_RELAYO_EXPORT void FakeRelayo_SetScript(FakeRelayoScript script)
{
    gScript = script;
    gCalls.clear();
    gOutputsZeroed = true;
}

FAKE_RELAYO_EXPORT const char* FakeRelayo_Calls()
{
    return gCalls.c_str();
}

FAKE_RELAYO_EXPORT bool FakeRelayo_OutputsCameZeroed()
{
    return gOutputsZeroed;
}

int COM_TcpOpen(COM_Handle* handle, const char* host, int port)
{
    gCalls += "open(" + std::string(host) + ":" + std::to_string(port) + ") ";
    *handle = &gConnection;
    return gScript.open;
}

int COM_Close(COM_Handle handle)
{
    gCalls += "close";
    return handle == &gConnection ? COM_OK : COM_NULL_HANDLE;
}

#ifndef FAKE_WITHOUT_VERSION
int COM_GetVersion(COM_Handle handle, uint8_t* out)
{
    return version(handle, out, FAKE_MARK);
}
#ifdef FAKE_WITH_VERSION_REQ
COM_EXPORT int COM_GetVersionReq(COM_Handle handle, uint8_t* out)
{
    return version(handle, out, 10 + FAKE_MARK);
}
#endif
#endif

int COM_GetHwConfigReq(COM_Handle handle, COM_HwConfig* config)
{
    gCalls += "hwconfig ";
    if (handle != &gConnection)
        return COM_NULL_HANDLE;
    if (gScript.hwConfig == COM_OK)
        takeOutput(config, fakeRelayoHwConfig());
    return gScript.hwConfig;
}

int COM_GetMacReq(COM_Handle handle, COM_MacAddress* mac)
{
    gCalls += "mac ";
    if (handle != &gConnection)
        return COM_NULL_HANDLE;
    if (gScript.mac == COM_OK)
        takeOutput(mac, fakeRelayoMac());
    return gScript.mac;
}

#ifndef FAKE_WITHOUT_SERIAL
int COM_GetSerialReq(COM_Handle, uint64_t*)
{
    gCalls += "serial ";
    return COM_OK;
}
#endif

#ifndef FAKE_WITHOUT_DOWNLOAD
int COM_Download(COM_Handle, int, const uint8_t*, int)
{
    gCalls += "download ";
    return COM_OK;
}
#endif

#ifndef FAKE_WITHOUT_FPGA
int COM_Download_FPGA(COM_Handle, int, const uint8_t*, int)
{
    gCalls += "download-fpga ";
    return COM_OK;
}
#endif

} // extern "C"
