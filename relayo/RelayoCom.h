#pragma once

// The COM_ function interface of libRelayo.so: plain C functions and records that programs bind by
// name at run time. Records use natural alignment; their sizes and offsets are what callers
// compile against and are checked below.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <type_traits>
extern "C" {
#else
#include <stdbool.h>
#endif

#define COM_EXPORT __attribute__((visibility("default")))

/* Result codes. Any other value is the status word of the device's status reply. */
enum {
    COM_OK = 0,
    COM_FAILED = 1, /* download failed, or the library's version was not readable */
    COM_NULL_HANDLE = 2,
    COM_NO_STREAM = 3,   /* no count given, or the stream is not started */
    COM_NULL_OUTPUT = 4, /* a required pointer is null, or the request would not fit a frame */
    COM_NO_REPLY = 5,    /* no usable reply: the exchange failed or timed out, or the reply was short */
    COM_NOT_SUPPORTED = 6,
    COM_STREAM_STARTED = 7
};

typedef void* COM_Handle;

/* A 64-bit value placed at 4-byte alignment, so COM_HwConfig keeps its 212 bytes. */
typedef uint64_t COM_UInt64A4 __attribute__((aligned(4)));

typedef struct COM_HwConfigtag {
    COM_UInt64A4 serialNumber;
    uint8_t hardwareVersion[4];
    uint32_t baseConfig[16];
    uint32_t moduleConfig[32]; /* elements 0-3: module type codes of the four module slots */
    uint32_t configValue;
    bool configFlag;
} COM_HwConfig;

typedef struct {
    uint8_t bytes[6]; /* in transmission order */
} COM_MacAddress;

typedef struct {
    uint8_t bytes[12];
} COM_NicConfig;

typedef struct {
    uint8_t flags[7]; /* flag k: bit k of the device's flag byte, 0 or 1 */
    uint8_t unused;
    uint32_t value1;
    uint32_t value2;
} COM_SwConfig;

#define COM_MAX_ENTRIES 255

typedef struct {
    uint32_t id;
    uint8_t version[4];
    uint32_t size;
    uint8_t extra[4];
} COM_FpgaEntry;

typedef struct {
    uint8_t count;
    uint8_t unused[3];
    COM_FpgaEntry entries[COM_MAX_ENTRIES];
} COM_FpgaConfig;

typedef struct {
    uint32_t state;
    uint8_t count;
    uint8_t unused[3];
    uint32_t values[COM_MAX_ENTRIES];
} COM_DeviceStatus;

typedef struct {
    uint8_t id;
    uint8_t unused1[3];
    uint32_t type; /* bits 0-5 of the entry's second byte */
    bool active;   /* bit 7 of the entry's second byte */
    uint8_t unused2;
    uint16_t value1;
    uint16_t value2;
    uint8_t unused3[2];
} COM_RbsEntry;

typedef struct {
    uint32_t state;
    uint8_t count;
    uint8_t unused[3];
    COM_RbsEntry entries[COM_MAX_ENTRIES];
} COM_RbsStatus;

/* The device defines what the fields mean; the library only packs them. */
typedef struct {
    uint8_t byte0;
    uint8_t byte1;
    uint32_t value0;
    uint32_t value1;
    uint32_t value2;
} COM_RbsManipulationGroup;

typedef struct {
    COM_RbsManipulationGroup groups[4];
    uint16_t word64;
    uint8_t bytes66[4];
    uint16_t word70;
    uint8_t bytes72[2];
    uint32_t value76;
    uint16_t word80;
    uint32_t values84[5];
    uint8_t bytes104[2];
} COM_RbsManipulationData;

/* One streamed bus record. */
typedef struct {
    uint64_t timeStamp;
    uint32_t recordType; /* 1 FlexRay frame, 2 CAN frame */
    uint8_t channel;
    uint32_t recordFlag;
    union {
        struct {
            uint16_t frameId;
            uint8_t payloadLength; /* in 16-bit words */
            uint8_t cycle;
            uint16_t headerWord;
            uint8_t payload[254];
        };
        struct {
            uint32_t canId;
            uint8_t canFlag5;
            uint8_t dataLength;
            uint8_t canFlag7;
            uint8_t data[253];
        };
    };
} COM_StreamRecord;

COM_EXPORT int COM_TcpOpen(COM_Handle* handle, const char* host, int port);
COM_EXPORT int COM_Close(COM_Handle handle);
COM_EXPORT int COM_GetDllVersion(uint8_t* version);

/* The outputs in the order the function has always declared them: the count (payload byte 1),
   the kind (byte 0), the 4-byte identifier (bytes 4-7, least significant byte first) and the flag
   (bytes 8-11 not 0). */
COM_EXPORT int COM_GetConnectedHwReq(COM_Handle handle, int* count, uint8_t* kind, uint8_t* id, bool* flag);
COM_EXPORT int COM_GetVersion(COM_Handle handle, uint8_t* version);
COM_EXPORT int COM_LockHw(COM_Handle handle, int value);
COM_EXPORT int COM_UnlockHw(COM_Handle handle, int value);
COM_EXPORT int COM_GetSerialReq(COM_Handle handle, uint64_t* serial);
COM_EXPORT int COM_GetMacReq(COM_Handle handle, COM_MacAddress* mac);
COM_EXPORT int COM_SetSerialReq(COM_Handle handle, uint64_t serial);
COM_EXPORT int COM_SetMacReq(COM_Handle handle, COM_MacAddress mac);
COM_EXPORT int COM_GetNicConfigReq(COM_Handle handle, COM_NicConfig* config);
COM_EXPORT int COM_SetNicConfigReq(COM_Handle handle, COM_NicConfig config);
COM_EXPORT int COM_Download(COM_Handle handle, int unused, const uint8_t* image, int length);
COM_EXPORT int COM_Download_FPGA(COM_Handle handle, int unused, const uint8_t* image, int length);
COM_EXPORT int COM_GetHwConfigReq(COM_Handle handle, COM_HwConfig* config);
COM_EXPORT int COM_GetSwConfigReq(COM_Handle handle, COM_SwConfig* config);
COM_EXPORT int COM_GetFPGAConfig(COM_Handle handle, COM_FpgaConfig* config);
COM_EXPORT int COM_AppStart(COM_Handle handle);
COM_EXPORT int COM_AppStop(COM_Handle handle);
COM_EXPORT int COM_GetStatus(COM_Handle handle, COM_DeviceStatus* status);
COM_EXPORT int COM_StreamStart(COM_Handle handle, int low, int high);
COM_EXPORT int COM_StreamStop(COM_Handle handle, int low, int high);
COM_EXPORT int COM_StreamReceive(COM_Handle handle, int low, int high, COM_StreamRecord* records, int* count);
COM_EXPORT int COM_ChangeSignal(COM_Handle handle, uint32_t id, int unused, int length, const uint8_t* bytes);
COM_EXPORT int COM_ChangePDU(COM_Handle handle, uint32_t id, int unused, int length, const uint8_t* bytes);
COM_EXPORT int COM_ChangeControlReq(COM_Handle handle, uint32_t id, int unused, int length, const uint8_t* bytes);
COM_EXPORT int COM_ChangeMsg(COM_Handle handle, int kind, int second, uint16_t value, uint8_t byteValue, int length,
                             const uint8_t* bytes);
COM_EXPORT int COM_GetRBSStatus(COM_Handle handle, COM_RbsStatus* status);
COM_EXPORT int COM_RBSEcuControl(COM_Handle handle, int keyLow, int keyHigh, int value, int flag);
COM_EXPORT int COM_RBSEcuFullControl(COM_Handle handle, int value, int flag);
COM_EXPORT int COM_TimeStampReq(COM_Handle handle, uint64_t* timeStamp);
COM_EXPORT int COM_VersionStringReq(COM_Handle handle, char* text);
COM_EXPORT int COM_RbsManipulationReq(COM_Handle handle, COM_RbsManipulationData data);
COM_EXPORT int COM_GetRbsManipulationActiveReq(COM_Handle handle, uint8_t* active);
COM_EXPORT int COM_StartRbsManipulationReq(COM_Handle handle);
COM_EXPORT int COM_StartRbsManipulationCyclicReq(COM_Handle handle);
COM_EXPORT int COM_StopRbsManipulationReq(COM_Handle handle);
COM_EXPORT int COM_SaveRbsManipulationReq(COM_Handle handle);
COM_EXPORT int COM_DeleteRbsManipulationReq(COM_Handle handle);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(COM_HwConfig) == 212 && alignof(COM_HwConfig) == 4);
static_assert(offsetof(COM_HwConfig, hardwareVersion) == 8 && offsetof(COM_HwConfig, baseConfig) == 12);
static_assert(offsetof(COM_HwConfig, moduleConfig) == 76 && offsetof(COM_HwConfig, configValue) == 204);
static_assert(offsetof(COM_HwConfig, configFlag) == 208 && sizeof(bool) == 1);
static_assert(sizeof(COM_MacAddress) == 6 && sizeof(COM_NicConfig) == 12);
static_assert(sizeof(COM_SwConfig) == 16 && offsetof(COM_SwConfig, value1) == 8
              && offsetof(COM_SwConfig, value2) == 12);
static_assert(sizeof(COM_FpgaEntry) == 16 && offsetof(COM_FpgaEntry, version) == 4 && offsetof(COM_FpgaEntry, size) == 8
              && offsetof(COM_FpgaEntry, extra) == 12);
static_assert(offsetof(COM_FpgaConfig, entries) == 4 && sizeof(COM_FpgaConfig) == 4 + 16 * 255);
static_assert(offsetof(COM_DeviceStatus, count) == 4 && offsetof(COM_DeviceStatus, values) == 8
              && sizeof(COM_DeviceStatus) == 8 + 4 * 255);
static_assert(sizeof(COM_RbsEntry) == 16 && offsetof(COM_RbsEntry, type) == 4 && offsetof(COM_RbsEntry, active) == 8
              && offsetof(COM_RbsEntry, value1) == 10 && offsetof(COM_RbsEntry, value2) == 12);
static_assert(offsetof(COM_RbsStatus, count) == 4 && offsetof(COM_RbsStatus, entries) == 8
              && sizeof(COM_RbsStatus) == 8 + 16 * 255);
static_assert(sizeof(COM_RbsManipulationGroup) == 16 && offsetof(COM_RbsManipulationGroup, byte1) == 1
              && offsetof(COM_RbsManipulationGroup, value0) == 4 && offsetof(COM_RbsManipulationGroup, value1) == 8
              && offsetof(COM_RbsManipulationGroup, value2) == 12);
static_assert(sizeof(COM_RbsManipulationData) == 108 && offsetof(COM_RbsManipulationData, word64) == 64
              && offsetof(COM_RbsManipulationData, bytes66) == 66 && offsetof(COM_RbsManipulationData, word70) == 70
              && offsetof(COM_RbsManipulationData, bytes72) == 72 && offsetof(COM_RbsManipulationData, value76) == 76
              && offsetof(COM_RbsManipulationData, word80) == 80 && offsetof(COM_RbsManipulationData, values84) == 84
              && offsetof(COM_RbsManipulationData, bytes104) == 104);
static_assert(sizeof(COM_StreamRecord) == 280 && offsetof(COM_StreamRecord, recordType) == 8
              && offsetof(COM_StreamRecord, channel) == 12 && offsetof(COM_StreamRecord, recordFlag) == 16);
static_assert(offsetof(COM_StreamRecord, frameId) == 20 && offsetof(COM_StreamRecord, payloadLength) == 22
              && offsetof(COM_StreamRecord, cycle) == 23 && offsetof(COM_StreamRecord, headerWord) == 24
              && offsetof(COM_StreamRecord, payload) == 26);
static_assert(offsetof(COM_StreamRecord, canId) == 20 && offsetof(COM_StreamRecord, canFlag5) == 24
              && offsetof(COM_StreamRecord, dataLength) == 25 && offsetof(COM_StreamRecord, canFlag7) == 26
              && offsetof(COM_StreamRecord, data) == 27);
static_assert(std::is_trivially_copyable_v<COM_StreamRecord> && std::is_trivially_copyable_v<COM_HwConfig>);
#endif
