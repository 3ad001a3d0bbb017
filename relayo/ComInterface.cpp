// The COM_ functions: a null handle gives COM_NULL_HANDLE before anything else, every other
// result comes unchanged from the connection object behind the handle.
#include "relayo/ComStreamReaderThread.h"
#include "relayo/RelayoCom.h"
#include "relayo/RelayoInterface.h"

#include "platform/FileVersion.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <string>
#include <vector>

TV_EMBED_FILE_VERSION(RELAYO_VERSION_MAJOR, RELAYO_VERSION_MINOR, RELAYO_VERSION_PATCH, RELAYO_VERSION_TWEAK);

namespace {

// The name the library's own file must carry for its version to be read.
constexpr const char* LibraryFileName = "LIBRELAYO.SO";

// A hidden symbol of this file: an exported one may resolve to another loaded copy of the library.
void Anchor() {}

// Turns the opaque pointer back into its object and returns whatever call returns. A void pointer
// carries no type, so the cast cannot notice a wrong one: only a handle from COM_TcpOpen that
// COM_Close has not yet deleted may come in.
template <typename F>
int WithDevice(COM_Handle handle, F call)
{
    if (!handle)
        return COM_NULL_HANDLE;
    return call(*static_cast<RelayoInterface*>(handle));
}

std::string Upper(std::string text)
{
    // The unsigned char parameter matters: std::toupper is undefined for negative values other
    // than EOF, which is what a non-ASCII byte in a signed char would give.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

} // namespace

extern "C" {

// Creates the connection object that the other functions reach through the handle; the caller owns
// it and ends it with COM_Close. The port is narrowed to 16 bits, so 65616 would arrive as 80.
int COM_TcpOpen(COM_Handle* handle, const char* host, int port)
{
    if (!handle)
        return COM_NULL_OUTPUT;
    // With a null host there is still an output to write, so the caller's handle is cleared rather
    // than left with an old value.
    if (!host) {
        *handle = nullptr;
        return COM_NULL_OUTPUT;
    }
    *handle = new (std::nothrow) TcpRelayoInterface(host, static_cast<unsigned short>(port));
    return COM_OK;
}

// Deletes the object, but the handle comes by value, so the caller's variable keeps the stale
// pointer, which must not be passed in again.
int COM_Close(COM_Handle handle)
{
    return WithDevice(handle, [handle](RelayoInterface&) {
        delete static_cast<RelayoInterface*>(handle);
        return COM_OK;
    });
}

// Finds the file this code was loaded from, reads its version and splits it into four bytes.
// version is written only after every check has passed, so a failure leaves the caller's bytes as
// they were.
int COM_GetDllVersion(uint8_t* version)
{
    if (!version)
        return COM_FAILED;
    Dl_info info{};
    // Anchor lies in this library, so looking up its address yields the path of the library's own
    // file. dladdr reports failure, not success, with 0.
    if (::dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || !info.dli_fname)
        return COM_FAILED;
    const std::string path = info.dli_fname;
    // The comparison ignores case and accepts the name anywhere in the path, so
    // /opt/app/libRelayo.so.1 passes. The unchanged path is used for reading, because Linux file
    // names are normally case-sensitive.
    if (Upper(path).find(LibraryFileName) == std::string::npos)
        return COM_FAILED;
    const auto fileVersion = platform::readFileVersion(path);
    if (!fileVersion)
        return COM_FAILED;
    // Exactly four numbers separated by dots, each read as atoi reads it.
    const std::string text = fileVersion->text();
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t dot; (dot = text.find('.', from)) != std::string::npos; from = dot + 1)
        parts.push_back(text.substr(from, dot - from));
    parts.push_back(text.substr(from));
    if (parts.size() != 4)
        return COM_FAILED;
    // A part that is not a number reads as 0, and the cast keeps the low 8 bits, so 300 becomes
    // 44.
    for (size_t i = 0; i < 4; ++i)
        version[i] = static_cast<uint8_t>(std::atoi(parts[i].c_str()));
    return COM_OK;
}

int COM_GetConnectedHwReq(COM_Handle handle, int* count, uint8_t* kind, uint8_t* id, bool* flag)
{
    // The outputs are matched by type: the int takes the count byte, the byte the kind.
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetConnectedHw(kind, count, id, flag); });
}

// version is passed on unchecked, as are the pointers in the functions below; what a null one
// leads to is decided by the connection object.
int COM_GetVersion(COM_Handle handle, uint8_t* version)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetVersion(version); });
}

int COM_LockHw(COM_Handle handle, int value)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.LockHw(value); });
}

int COM_UnlockHw(COM_Handle handle, int value)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.UnlockHw(value); });
}

int COM_GetSerialReq(COM_Handle handle, uint64_t* serial)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetSerial(serial); });
}

int COM_GetMacReq(COM_Handle handle, COM_MacAddress* mac)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetMac(mac); });
}

int COM_SetSerialReq(COM_Handle handle, uint64_t serial)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.SetSerial(serial); });
}

int COM_SetMacReq(COM_Handle handle, COM_MacAddress mac)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.SetMac(mac); });
}

int COM_GetNicConfigReq(COM_Handle handle, COM_NicConfig* config)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetNicConfig(config); });
}

int COM_SetNicConfigReq(COM_Handle handle, COM_NicConfig config)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.SetNicConfig(config); });
}

int COM_Download(COM_Handle handle, int unused, const uint8_t* image, int length)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.Download(unused, image, length); });
}

int COM_Download_FPGA(COM_Handle handle, int unused, const uint8_t* image, int length)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.Download_FPGA(unused, image, length); });
}

int COM_GetHwConfigReq(COM_Handle handle, COM_HwConfig* config)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetHwConfig(config); });
}

int COM_GetSwConfigReq(COM_Handle handle, COM_SwConfig* config)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetSwConfig(config); });
}

// The record is fixed at 4 + 16 * 255 = 4084 bytes, room for as many entries as its count byte can
// express, and the caller must supply all of it.
int COM_GetFPGAConfig(COM_Handle handle, COM_FpgaConfig* config)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetFPGAConfig(config); });
}

int COM_AppStart(COM_Handle handle)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.AppStart(); });
}

int COM_AppStop(COM_Handle handle)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.AppStop(); });
}

int COM_GetStatus(COM_Handle handle, COM_DeviceStatus* status)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetStatus(status); });
}

// low and high are both plain ints, so a swap would compile; start, stop and receive pass them on
// in the same order.
int COM_StreamStart(COM_Handle handle, int low, int high)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.StreamStart(low, high); });
}

int COM_StreamStop(COM_Handle handle, int low, int high)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.StreamStop(low, high); });
}

int COM_StreamReceive(COM_Handle handle, int low, int high, COM_StreamRecord* records, int* count)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.StreamReceive(low, high, records, count); });
}

// This function, COM_ChangePDU and COM_ChangeControlReq share one parameter list, so forwarding to
// the wrong method would compile unnoticed.
int COM_ChangeSignal(COM_Handle handle, uint32_t id, int unused, int length, const uint8_t* bytes)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.ChangeSignal(id, unused, length, bytes); });
}

int COM_ChangePDU(COM_Handle handle, uint32_t id, int unused, int length, const uint8_t* bytes)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.ChangePDU(id, unused, length, bytes); });
}

int COM_ChangeControlReq(COM_Handle handle, uint32_t id, int unused, int length, const uint8_t* bytes)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.ChangeControl(id, unused, length, bytes); });
}

int COM_ChangeMsg(COM_Handle handle, int kind, int second, uint16_t value, uint8_t byteValue, int length,
                  const uint8_t* bytes)
{
    return WithDevice(handle,
                      [&](RelayoInterface& d) { return d.ChangeMsg(kind, second, value, byteValue, length, bytes); });
}

int COM_GetRBSStatus(COM_Handle handle, COM_RbsStatus* status)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetRBSStatus(status); });
}

int COM_RBSEcuControl(COM_Handle handle, int keyLow, int keyHigh, int value, int flag)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.RBSEcuControl(keyLow, keyHigh, value, flag); });
}

int COM_RBSEcuFullControl(COM_Handle handle, int value, int flag)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.RBSEcuFullControl(value, flag); });
}

int COM_TimeStampReq(COM_Handle handle, uint64_t* timeStamp)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.TimeStamp(timeStamp); });
}

// No buffer size is passed, so the caller must supply room for the longest text VersionString can
// write.
int COM_VersionStringReq(COM_Handle handle, char* text)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.VersionString(text); });
}

// The 108-byte record is passed by value, which makes its size and layout part of the call itself:
// a change would break programs already built against it.
int COM_RbsManipulationReq(COM_Handle handle, COM_RbsManipulationData data)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.RbsManipulation(data); });
}

int COM_GetRbsManipulationActiveReq(COM_Handle handle, uint8_t* active)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.GetRbsManipulationActive(active); });
}

int COM_StartRbsManipulationReq(COM_Handle handle)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.StartRbsManipulation(); });
}

int COM_StartRbsManipulationCyclicReq(COM_Handle handle)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.StartRbsManipulationCyclic(); });
}

int COM_StopRbsManipulationReq(COM_Handle handle)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.StopRbsManipulation(); });
}

int COM_SaveRbsManipulationReq(COM_Handle handle)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.SaveRbsManipulation(); });
}

int COM_DeleteRbsManipulationReq(COM_Handle handle)
{
    return WithDevice(handle, [&](RelayoInterface& d) { return d.DeleteRbsManipulation(); });
}

} // extern "C"
