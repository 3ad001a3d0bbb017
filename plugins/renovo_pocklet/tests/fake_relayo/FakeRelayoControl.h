#pragma once

// What the fake libRelayo.so answers, and the controls it exports beside the COM_ functions.

#include "relayo/RelayoCom.h"

#include <cstring>

#define FAKE_RELAYO_EXPORT __attribute__((visibility("default")))

// The result of each call; a call that succeeds writes its answer when writeOutputs is set, and
// leaves the output as it came otherwise (a status reply of success carries no payload).
struct FakeRelayoScript {
    int open = COM_OK;
    int version = COM_OK;
    int hwConfig = COM_OK;
    int mac = COM_OK;
    bool writeOutputs = true;
};

// The configuration the fake reports: serial 3.123.456.789.0123, hardware 1.2.3.4, slots FlexRay,
// LIN, no Nubbit and RS 232 Iso.
inline COM_HwConfig fakeRelayoHwConfig()
{
    COM_HwConfig config;
    std::memset(&config, 0, sizeof config);
    config.serialNumber = 31234567890123ull;
    const uint8_t hardware[4] = {1, 2, 3, 4};
    std::memcpy(config.hardwareVersion, hardware, 4);
    config.moduleConfig[0] = 1;
    config.moduleConfig[1] = 7;
    config.moduleConfig[2] = 0;
    config.moduleConfig[3] = 13;
    config.configValue = 9;
    config.configFlag = true;
    return config;
}

inline COM_MacAddress fakeRelayoMac()
{
    return COM_MacAddress{{0x00, 0x0a, 0xab, 0xcd, 0xef, 0xff}};
}

// The controls, looked up by name in the loaded fake.
using FakeRelayoSetScript = void (*)(FakeRelayoScript script); // also clears the call log
using FakeRelayoCalls = const char* (*)();                     // "open(host:port) version hwconfig mac close"
using FakeRelayoOutputsCameZeroed = bool (*)();                // every output passed in was all zero
