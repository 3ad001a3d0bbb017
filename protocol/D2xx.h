#pragma once

#include <cstddef>
#include <cstdint>

// The FTDI D2XX entry points as the card library binds them by name and the stand-in library
// exports them. The types are ours and fixed-width, so the 64-bit layouts hold on every platform;
// the status numbers are ours too: callers only tell 0 (success) from the rest and log the rest.
namespace tv::ftd {

using Status = uint32_t;
using Handle = void*;

enum StatusCode : Status {
    Ok = 0,
    InvalidHandle = 0x101,  // not an open channel (closed, or from another library instance)
    DeviceNotFound = 0x102, // no channel of that serial number, or the card is unplugged
    DeviceInUse = 0x103,    // the channel is open, in this process or another one
    IoError = 0x104,        // the card went away during the call
    InvalidParameter = 0x105,
    NotSupported = 0x106, // an entry point the stand-in offers by name only
    InsufficientResources = 0x107,
};

// FT_OpenEx: how the argument names the device.
inline constexpr uint32_t OpenBySerialNumber = 1;
// FT_SetFlowControl: the card's channels run with RTS/CTS handshake.
inline constexpr uint16_t FlowRtsCts = 0x100;
// FT_Purge: which host queues to empty.
inline constexpr uint32_t PurgeRx = 1, PurgeTx = 2;
// FT_SetEventNotification: signal when characters arrive.
inline constexpr uint32_t EventRxChar = 1;

// The event parameter of FT_SetEventNotification carries an eventfd descriptor (a
// platform::Event's), which the library signals when data arrives.
inline void* EventParameter(int descriptor)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(descriptor));
}
inline int EventDescriptor(void* parameter)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(parameter));
}

// A node of FT_GetDeviceInfoList.
struct DeviceListNode {
    uint32_t flags; // DeviceFlag bits
    uint32_t type;  // device kind
    uint32_t id;    // vendor id in the upper 16 bits, product id in the lower 16
    uint32_t locationId;
    char serialNumber[16];
    char description[64];
    Handle handle; // the handle while this process has the channel open, else null
};
static_assert(sizeof(DeviceListNode) == 104 && offsetof(DeviceListNode, handle) == 96);

namespace DeviceFlag {
inline constexpr uint32_t Opened = 1u << 0;    // some process holds the channel
inline constexpr uint32_t HighSpeed = 1u << 1; // the device runs at USB 2.0 high speed
} // namespace DeviceFlag

// The device kind and USB id of a card's dual high-speed channel chip.
inline constexpr uint32_t DeviceKindDualHighSpeed = 6;
inline constexpr uint32_t UsbIdTarvicCard = 0x2042000E;
// Serial numbers of the two channels: the card's serial, left-padded with '0' to this length,
// followed by the channel letter.
inline constexpr size_t SerialPrefixLength = 14;
inline constexpr char ConfigurationChannel = 'A', DataChannel = 'B';

// X(name, use, parameters) for the 53 entry points in binding order. `use` is `used` for the 14
// the card library calls and `unused` for those it only looks up.
#define TV_FTD_ENTRY_POINTS(X)                                                                                         \
    X(FT_ListDevices, unused, (void* argument1, void* argument2, uint32_t flags))                                      \
    X(FT_Open, unused, (int32_t deviceIndex, ::tv::ftd::Handle * handle))                                              \
    X(FT_OpenEx, used, (const void* argument, uint32_t flags, ::tv::ftd::Handle* handle))                              \
    X(FT_Close, used, (::tv::ftd::Handle handle))                                                                      \
    X(FT_Read, used, (::tv::ftd::Handle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead))              \
    X(FT_Write, used, (::tv::ftd::Handle handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten))   \
    X(FT_ResetDevice, unused, (::tv::ftd::Handle handle))                                                              \
    X(FT_SetBaudRate, unused, (::tv::ftd::Handle handle, uint32_t baudRate))                                           \
    X(FT_SetDivisor, unused, (::tv::ftd::Handle handle, uint16_t divisor))                                             \
    X(FT_SetDataCharacteristics, unused,                                                                               \
      (::tv::ftd::Handle handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity))                                \
    X(FT_SetFlowControl, used, (::tv::ftd::Handle handle, uint16_t flowControl, uint8_t xon, uint8_t xoff))            \
    X(FT_SetDtr, unused, (::tv::ftd::Handle handle))                                                                   \
    X(FT_ClrDtr, unused, (::tv::ftd::Handle handle))                                                                   \
    X(FT_SetRts, unused, (::tv::ftd::Handle handle))                                                                   \
    X(FT_ClrRts, unused, (::tv::ftd::Handle handle))                                                                   \
    X(FT_GetModemStatus, unused, (::tv::ftd::Handle handle, uint32_t * modemStatus))                                   \
    X(FT_SetChars, unused,                                                                                             \
      (::tv::ftd::Handle handle, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar, uint8_t errorEnabled))    \
    X(FT_Purge, used, (::tv::ftd::Handle handle, uint32_t mask))                                                       \
    X(FT_SetTimeouts, used, (::tv::ftd::Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs))               \
    X(FT_GetQueueStatus, used, (::tv::ftd::Handle handle, uint32_t * rxBytes))                                         \
    X(FT_SetBreakOn, unused, (::tv::ftd::Handle handle))                                                               \
    X(FT_SetBreakOff, unused, (::tv::ftd::Handle handle))                                                              \
    X(FT_GetStatus, unused, (::tv::ftd::Handle handle, uint32_t * rxBytes, uint32_t * txBytes, uint32_t * events))     \
    X(FT_SetEventNotification, used, (::tv::ftd::Handle handle, uint32_t mask, void* parameter))                       \
    X(FT_GetDeviceInfo, unused,                                                                                        \
      (::tv::ftd::Handle handle, uint32_t * type, uint32_t * id, char* serialNumber, char* description,                \
       void* reserved))                                                                                                \
    X(FT_SetResetPipeRetryCount, unused, (::tv::ftd::Handle handle, uint32_t count))                                   \
    X(FT_StopInTask, used, (::tv::ftd::Handle handle))                                                                 \
    X(FT_RestartInTask, used, (::tv::ftd::Handle handle))                                                              \
    X(FT_ResetPort, unused, (::tv::ftd::Handle handle))                                                                \
    X(FT_CyclePort, unused, (::tv::ftd::Handle handle))                                                                \
    X(FT_CreateDeviceInfoList, used, (uint32_t * count))                                                               \
    X(FT_GetDeviceInfoList, used, (::tv::ftd::DeviceListNode * nodes, uint32_t * count))                               \
    X(FT_GetDeviceInfoDetail, unused,                                                                                  \
      (uint32_t index, uint32_t * flags, uint32_t * type, uint32_t * id, uint32_t * locationId, char* serialNumber,    \
       char* description, ::tv::ftd::Handle* handle))                                                                  \
    X(FT_GetDriverVersion, unused, (::tv::ftd::Handle handle, uint32_t * version))                                     \
    X(FT_GetLibraryVersion, unused, (uint32_t * version))                                                              \
    X(FT_SetDeadmanTimeout, unused, (::tv::ftd::Handle handle, uint32_t timeoutMs))                                    \
    X(FT_Rescan, unused, ())                                                                                           \
    X(FT_Reload, unused, (uint16_t vendorId, uint16_t productId))                                                      \
    X(FT_ReadEE, unused, (::tv::ftd::Handle handle, uint32_t wordOffset, uint16_t * value))                            \
    X(FT_WriteEE, unused, (::tv::ftd::Handle handle, uint32_t wordOffset, uint16_t value))                             \
    X(FT_EraseEE, unused, (::tv::ftd::Handle handle))                                                                  \
    X(FT_EE_Read, unused, (::tv::ftd::Handle handle, void* programData))                                               \
    X(FT_EE_ReadEx, unused,                                                                                            \
      (::tv::ftd::Handle handle, void* programData, char* manufacturer, char* manufacturerId, char* description,       \
       char* serialNumber))                                                                                            \
    X(FT_EE_Program, unused, (::tv::ftd::Handle handle, void* programData))                                            \
    X(FT_EE_ProgramEx, unused,                                                                                         \
      (::tv::ftd::Handle handle, void* programData, char* manufacturer, char* manufacturerId, char* description,       \
       char* serialNumber))                                                                                            \
    X(FT_EE_UARead, unused, (::tv::ftd::Handle handle, uint8_t * data, uint32_t length, uint32_t * bytesRead))         \
    X(FT_EE_UAWrite, unused, (::tv::ftd::Handle handle, uint8_t * data, uint32_t length))                              \
    X(FT_EE_UASize, unused, (::tv::ftd::Handle handle, uint32_t * size))                                               \
    X(FT_GetLatencyTimer, unused, (::tv::ftd::Handle handle, uint8_t * timerMs))                                       \
    X(FT_SetLatencyTimer, unused, (::tv::ftd::Handle handle, uint8_t timerMs))                                         \
    X(FT_GetBitMode, unused, (::tv::ftd::Handle handle, uint8_t * mode))                                               \
    X(FT_SetBitMode, unused, (::tv::ftd::Handle handle, uint8_t mask, uint8_t mode))                                   \
    X(FT_SetUSBParameters, used, (::tv::ftd::Handle handle, uint32_t inTransferSize, uint32_t outTransferSize))

// The entry points by position.
enum class Entry : uint32_t {
#define TV_FTD_ENTRY_ENUM(name, use, parameters) name,
    TV_FTD_ENTRY_POINTS(TV_FTD_ENTRY_ENUM)
#undef TV_FTD_ENTRY_ENUM
};

inline constexpr const char* kEntryNames[] = {
#define TV_FTD_ENTRY_NAME(name, use, parameters) #name,
    TV_FTD_ENTRY_POINTS(TV_FTD_ENTRY_NAME)
#undef TV_FTD_ENTRY_NAME
};
inline constexpr size_t kEntryCount = sizeof(kEntryNames) / sizeof(kEntryNames[0]);
static_assert(kEntryCount == 53);

constexpr const char* EntryName(Entry entry)
{
    return kEntryNames[static_cast<size_t>(entry)];
}

// The function type of each entry point: fn::FT_Read and so on.
namespace fn {
#define TV_FTD_ENTRY_TYPE(name, use, parameters) using name = Status parameters;
TV_FTD_ENTRY_POINTS(TV_FTD_ENTRY_TYPE)
#undef TV_FTD_ENTRY_TYPE
} // namespace fn

template <Entry E>
struct EntryType;
#define TV_FTD_ENTRY_TRAIT(name, use, parameters)                                                                      \
    template <>                                                                                                        \
    struct EntryType<Entry::name> {                                                                                    \
        using type = fn::name;                                                                                         \
    };
TV_FTD_ENTRY_POINTS(TV_FTD_ENTRY_TRAIT)
#undef TV_FTD_ENTRY_TRAIT

} // namespace tv::ftd
