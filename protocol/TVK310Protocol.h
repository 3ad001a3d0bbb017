#pragma once

// The device-control protocol between the card API library and the TVK310 driver: device names,
// control codes with their length rules, and every request and reply record byte by byte.
// Self-contained on purpose: the library and the driver both include it, and neither side's
// classes may leak into the other. All records are little-endian, packed, with fixed sizes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tvd {

// ---------------------------------------------------------------------------------------------
// Device names

inline constexpr unsigned kMaxCards = 8;
inline constexpr std::string_view kDeviceNamePrefix = "\\Device\\TARVICK31_D"; // + slot
inline constexpr std::string_view kLinkNamePrefix = "\\??\\TARVICK31_ERAY_D";  // + slot
inline constexpr std::string_view kUserNamePrefix = "\\\\.\\TARVICK31_ERAY_D"; // + slot [+ "\" owner]

// ---------------------------------------------------------------------------------------------
// Control codes: device type 0x9C40, any access, function numbers from 0xA01.

inline constexpr uint32_t kDeviceType = 0x9C40;
inline constexpr uint32_t kMethodBuffered = 0;
inline constexpr uint32_t kMethodOutDirect = 2;

constexpr uint32_t controlCode(uint32_t function, uint32_t method = kMethodBuffered)
{
    return (kDeviceType << 16) | (function << 2) | method;
}
constexpr uint32_t controlMethod(uint32_t code)
{
    return code & 3u;
}
constexpr uint32_t controlDeviceType(uint32_t code)
{
    return code >> 16;
}

// clang-format off
inline constexpr uint32_t IOCTL_TVD_FR_MONITORING_START          = controlCode(0xA01);
inline constexpr uint32_t IOCTL_TVD_FR_MONITORING_STOP           = controlCode(0xA02);
inline constexpr uint32_t IOCTL_TVD_INIT                         = controlCode(0xA04);
inline constexpr uint32_t IOCTL_TVD_SET_TIMER                    = controlCode(0xA05);
inline constexpr uint32_t IOCTL_TVD_FR_FILTER                    = controlCode(0xA06);
inline constexpr uint32_t IOCTL_TVD_FR_SET_MSGBUF                = controlCode(0xA0B);
inline constexpr uint32_t IOCTL_TVD_FR_GET_MSGBUF                = controlCode(0xA0C);
inline constexpr uint32_t IOCTL_TVD_FR_TRANSMIT                  = controlCode(0xA0D);
inline constexpr uint32_t IOCTL_TVD_FR_SET_CC_REGISTER           = controlCode(0xA0F);
inline constexpr uint32_t IOCTL_TVD_FR_GET_CC_REGISTER           = controlCode(0xA11);
inline constexpr uint32_t IOCTL_TVD_RECEIVE_LEVEL                = controlCode(0xA1A);
inline constexpr uint32_t IOCTL_TVD_RECEIVE                      = controlCode(0xA1B, kMethodOutDirect);
inline constexpr uint32_t IOCTL_TVD_TRIGGER                      = controlCode(0xA1D);
inline constexpr uint32_t IOCTL_TVD_SET_EVENT_HANDLE             = controlCode(0xA1F);
inline constexpr uint32_t IOCTL_TVD_MEMORY_ACCESS                = controlCode(0xA20);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_START            = controlCode(0xA21);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_STOP             = controlCode(0xA22);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_READ             = controlCode(0xA23);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_WRITE            = controlCode(0xA24);
inline constexpr uint32_t IOCTL_TVD_NOTIFICATION_PACKET          = controlCode(0xA25);
inline constexpr uint32_t IOCTL_TVD_FR_SET_TRANSCEIVER_STATE     = controlCode(0xA26);
inline constexpr uint32_t IOCTL_TVD_FR_GET_TRANSCEIVER_STATE     = controlCode(0xA27);
inline constexpr uint32_t IOCTL_TVD_GET_BUS_TERMINATION          = controlCode(0xA2A);
inline constexpr uint32_t IOCTL_TVD_SET_BUS_TERMINATION          = controlCode(0xA2B);
inline constexpr uint32_t IOCTL_TVD_SET_TRIGGER                  = controlCode(0xA2E);
inline constexpr uint32_t IOCTL_TVD_GET_BAR_REGISTER             = controlCode(0xA30);
inline constexpr uint32_t IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC       = controlCode(0xA31);
inline constexpr uint32_t IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC       = controlCode(0xA32);
inline constexpr uint32_t IOCTL_TVD_FR_TRANSMIT_SELFSYNC         = controlCode(0xA33);
inline constexpr uint32_t IOCTL_TVD_GET_MEMORY_SIZES             = controlCode(0xA35);
inline constexpr uint32_t IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW     = controlCode(0xA36);
inline constexpr uint32_t IOCTL_TVD_IS_MONITORING_STARTED        = controlCode(0xA37);
inline constexpr uint32_t IOCTL_TVD_GET_NUMBER_CCS               = controlCode(0xA38);
inline constexpr uint32_t IOCTL_TVD_FR_SET_TIMER_CONFIG          = controlCode(0xA39);
inline constexpr uint32_t IOCTL_TVD_CAN_SET_MSGBUF               = controlCode(0xA3A);
inline constexpr uint32_t IOCTL_TVD_CAN_GET_MSGBUF               = controlCode(0xA3B);
inline constexpr uint32_t IOCTL_TVD_CAN_MONITORING_START         = controlCode(0xA3C);
inline constexpr uint32_t IOCTL_TVD_CAN_MONITORING_STOP          = controlCode(0xA3D);
inline constexpr uint32_t IOCTL_TVD_CAN_SET_CONFIGURATION        = controlCode(0xA3E);
inline constexpr uint32_t IOCTL_TVD_CAN_TRANSMIT                 = controlCode(0xA3F);
inline constexpr uint32_t IOCTL_TVD_CAN_GET_STATE                = controlCode(0xA40);
inline constexpr uint32_t IOCTL_TVD_RESET_TIMESTAMP              = controlCode(0xA41);
inline constexpr uint32_t IOCTL_TVD_SET_USER_CARD_ID             = controlCode(0xA42);
inline constexpr uint32_t IOCTL_TVD_GET_USER_CARD_ID             = controlCode(0xA43);
inline constexpr uint32_t IOCTL_TVD_FR_HARDWARE_FILTER           = controlCode(0xA44);
inline constexpr uint32_t IOCTL_TVD_GET_INFO                     = controlCode(0xA45);
inline constexpr uint32_t IOCTL_TVD_OPEN                         = controlCode(0xA46);
inline constexpr uint32_t IOCTL_TVD_GET_STATUS_FLAG              = controlCode(0xA47);
inline constexpr uint32_t IOCTL_TVD_CONFIGURE_TIMESTAMP          = controlCode(0xA48);
inline constexpr uint32_t IOCTL_TVD_GET_TIMESTAMP                = controlCode(0xB04);
inline constexpr uint32_t IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION = controlCode(0xB08);
inline constexpr uint32_t IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG  = controlCode(0xB09);
inline constexpr uint32_t IOCTL_TVD_UNASSIGNED_B0A               = controlCode(0xB0A); // no command behind it
inline constexpr uint32_t IOCTL_TVD_FW_GET_IMAGE_INFO            = controlCode(0xB0B);
inline constexpr uint32_t IOCTL_TVD_FW_SELECT_IMAGE              = controlCode(0xB0C);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_START_V2         = controlCode(0xB1C);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_READ_V2          = controlCode(0xB1E);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_WRITE_V2         = controlCode(0xB1F);
inline constexpr uint32_t IOCTL_TVD_RECONFIGURE_READ_V3          = controlCode(0xB20);
inline constexpr uint32_t IOCTL_TVD_CAN_SET_TXFIFO_CONFIG        = controlCode(0xB21);
inline constexpr uint32_t IOCTL_TVD_CAN_GET_TXFIFO_CONFIG        = controlCode(0xB22);
inline constexpr uint32_t IOCTL_TVD_CAN_TXFIFO_TRANSMIT          = controlCode(0xB23);
inline constexpr uint32_t IOCTL_TVD_CAN_TXFIFO_RESET             = controlCode(0xB24);
inline constexpr uint32_t IOCTL_TVD_GET_HIGHRES_TIMESTAMP        = controlCode(0xB49);
// clang-format on

static_assert(IOCTL_TVD_FR_MONITORING_START == 0x9C402804);
static_assert(IOCTL_TVD_RECEIVE == 0x9C40286E);
static_assert(IOCTL_TVD_GET_STATUS_FLAG == 0x9C40291C);
static_assert(IOCTL_TVD_UNASSIGNED_B0A == 0x9C402C28);
static_assert(IOCTL_TVD_GET_HIGHRES_TIMESTAMP == 0x9C402D24);

// ---------------------------------------------------------------------------------------------
// Length rules. The driver refuses a request whose lengths break its rule; the library sends
// exactly these lengths.

enum class LengthRule : uint8_t {
    Exact,        // input == inMin, output == outMin
    AtLeastInput, // input >= inMin, output == outMin
    InputRange,   // inMin <= input <= inMax, output == outMin
    Receive,      // input by interface version (8 or 16), output nonzero
    EventHandle,  // input by interface version (16 or 24), output 0
    MemoryAccess, // checked against the memory area by the command itself
};

enum class OwnerCheck : uint8_t {
    None,      // served for any opener
    Queued,    // first request word compared before the command runs
    InHandler, // the command compares it itself
};

struct CommandRule {
    uint32_t code;
    std::string_view name;
    LengthRule rule;
    uint32_t inMin;
    uint32_t inMax;
    uint32_t outMin;
    OwnerCheck owner;
    bool queued; // false: answered in the device-control routine
};

// Input lengths of the two requests whose layout follows the interface version.
constexpr uint32_t receiveRequestLength(uint32_t interfaceVersion)
{
    return interfaceVersion == 2 ? 16 : 8;
}
constexpr uint32_t eventHandleRequestLength(uint32_t interfaceVersion)
{
    return interfaceVersion == 2 ? 24 : 16;
}

inline constexpr uint32_t kTransmitHeaderLength = 12;
inline constexpr uint32_t kTransmitMaxLength = 268;
inline constexpr uint32_t kMemoryAccessHeaderLength = 32;

// clang-format off
inline constexpr std::array<CommandRule, 64> kCommandTable{{
    {IOCTL_TVD_FR_MONITORING_START,          "IOCTL_TVD_FR_MONITORING_START",          LengthRule::Exact,        20, 20, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_MONITORING_STOP,           "IOCTL_TVD_FR_MONITORING_STOP",           LengthRule::Exact,         8,  8, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_INIT,                         "IOCTL_TVD_INIT",                         LengthRule::Exact,         8,  8, 16, OwnerCheck::Queued,    true},
    {IOCTL_TVD_SET_TIMER,                    "IOCTL_TVD_SET_TIMER",                    LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_FILTER,                    "IOCTL_TVD_FR_FILTER",                    LengthRule::AtLeastInput, 20,  0, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_SET_MSGBUF,                "IOCTL_TVD_FR_SET_MSGBUF",                LengthRule::Exact,        36, 36, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_GET_MSGBUF,                "IOCTL_TVD_FR_GET_MSGBUF",                LengthRule::Exact,        12, 12, 36, OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_TRANSMIT,                  "IOCTL_TVD_FR_TRANSMIT",                  LengthRule::InputRange,   12, 268, 0, OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_SET_CC_REGISTER,           "IOCTL_TVD_FR_SET_CC_REGISTER",           LengthRule::Exact,        16, 16, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_GET_CC_REGISTER,           "IOCTL_TVD_FR_GET_CC_REGISTER",           LengthRule::Exact,        16, 16, 16, OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECEIVE_LEVEL,                "IOCTL_TVD_RECEIVE_LEVEL",                LengthRule::Exact,         4,  4, 12, OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECEIVE,                      "IOCTL_TVD_RECEIVE",                      LengthRule::Receive,       8, 16, 1,  OwnerCheck::InHandler, true},
    {IOCTL_TVD_TRIGGER,                      "IOCTL_TVD_TRIGGER",                      LengthRule::Exact,        20, 20, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_SET_EVENT_HANDLE,             "IOCTL_TVD_SET_EVENT_HANDLE",             LengthRule::EventHandle,  16, 24, 0,  OwnerCheck::InHandler, false},
    {IOCTL_TVD_MEMORY_ACCESS,                "IOCTL_TVD_MEMORY_ACCESS",                LengthRule::MemoryAccess, 32,  0, 0,  OwnerCheck::None,      true},
    {IOCTL_TVD_RECONFIGURE_START,            "IOCTL_TVD_RECONFIGURE_START",            LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECONFIGURE_STOP,             "IOCTL_TVD_RECONFIGURE_STOP",             LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECONFIGURE_READ,             "IOCTL_TVD_RECONFIGURE_READ",             LengthRule::Exact,        12, 12, 4,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECONFIGURE_WRITE,            "IOCTL_TVD_RECONFIGURE_WRITE",            LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_NOTIFICATION_PACKET,          "IOCTL_TVD_NOTIFICATION_PACKET",          LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_SET_TRANSCEIVER_STATE,     "IOCTL_TVD_FR_SET_TRANSCEIVER_STATE",     LengthRule::Exact,        16, 16, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_GET_TRANSCEIVER_STATE,     "IOCTL_TVD_FR_GET_TRANSCEIVER_STATE",     LengthRule::Exact,        16, 16, 16, OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_BUS_TERMINATION,          "IOCTL_TVD_GET_BUS_TERMINATION",          LengthRule::Exact,        24, 24, 24, OwnerCheck::Queued,    true},
    {IOCTL_TVD_SET_BUS_TERMINATION,          "IOCTL_TVD_SET_BUS_TERMINATION",          LengthRule::Exact,        24, 24, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_SET_TRIGGER,                  "IOCTL_TVD_SET_TRIGGER",                  LengthRule::Exact,        68, 68, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_BAR_REGISTER,             "IOCTL_TVD_GET_BAR_REGISTER",             LengthRule::Exact,        12, 12, 12, OwnerCheck::None,      true},
    {IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC,       "IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC",       LengthRule::Exact,        36, 36, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC,       "IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC",       LengthRule::Exact,        12, 12, 36, OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_TRANSMIT_SELFSYNC,         "IOCTL_TVD_FR_TRANSMIT_SELFSYNC",         LengthRule::InputRange,   12, 268, 0, OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_MEMORY_SIZES,             "IOCTL_TVD_GET_MEMORY_SIZES",             LengthRule::Exact,         0,  0, 48, OwnerCheck::None,      true},
    {IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW,     "IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW",     LengthRule::Exact,         8,  8, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_IS_MONITORING_STARTED,        "IOCTL_TVD_IS_MONITORING_STARTED",        LengthRule::Exact,        16, 16, 16, OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_NUMBER_CCS,               "IOCTL_TVD_GET_NUMBER_CCS",               LengthRule::Exact,         4,  4, 12, OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_SET_TIMER_CONFIG,          "IOCTL_TVD_FR_SET_TIMER_CONFIG",          LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_SET_MSGBUF,               "IOCTL_TVD_CAN_SET_MSGBUF",               LengthRule::Exact,        44, 44, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_GET_MSGBUF,               "IOCTL_TVD_CAN_GET_MSGBUF",               LengthRule::Exact,        44, 44, 44, OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_MONITORING_START,         "IOCTL_TVD_CAN_MONITORING_START",         LengthRule::Exact,        16, 16, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_MONITORING_STOP,          "IOCTL_TVD_CAN_MONITORING_STOP",          LengthRule::Exact,         8,  8, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_SET_CONFIGURATION,        "IOCTL_TVD_CAN_SET_CONFIGURATION",        LengthRule::Exact,        44, 44, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_TRANSMIT,                 "IOCTL_TVD_CAN_TRANSMIT",                 LengthRule::Exact,        44, 44, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_GET_STATE,                "IOCTL_TVD_CAN_GET_STATE",                LengthRule::Exact,        12, 12, 12, OwnerCheck::Queued,    true},
    {IOCTL_TVD_RESET_TIMESTAMP,              "IOCTL_TVD_RESET_TIMESTAMP",              LengthRule::Exact,         4,  4, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_SET_USER_CARD_ID,             "IOCTL_TVD_SET_USER_CARD_ID",             LengthRule::Exact,         8,  8, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_USER_CARD_ID,             "IOCTL_TVD_GET_USER_CARD_ID",             LengthRule::Exact,         8,  8, 8,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_HARDWARE_FILTER,           "IOCTL_TVD_FR_HARDWARE_FILTER",           LengthRule::AtLeastInput, 24,  0, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_INFO,                     "IOCTL_TVD_GET_INFO",                     LengthRule::Exact,         0,  0, 96, OwnerCheck::None,      true},
    {IOCTL_TVD_OPEN,                         "IOCTL_TVD_OPEN",                         LengthRule::Exact,        12, 12, 12, OwnerCheck::None,      true},
    {IOCTL_TVD_GET_STATUS_FLAG,              "IOCTL_TVD_GET_STATUS_FLAG",              LengthRule::Exact,         0,  0, 4,  OwnerCheck::None,      true},
    {IOCTL_TVD_CONFIGURE_TIMESTAMP,          "IOCTL_TVD_CONFIGURE_TIMESTAMP",          LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_TIMESTAMP,                "IOCTL_TVD_GET_TIMESTAMP",                LengthRule::Exact,         4,  4, 32, OwnerCheck::Queued,    true},
    {IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, "IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION", LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG,  "IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG",  LengthRule::AtLeastInput, 24,  0, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_UNASSIGNED_B0A,               "IOCTL_TVD_UNASSIGNED_B0A",               LengthRule::Exact,         8,  8, 0,  OwnerCheck::None,      true},
    {IOCTL_TVD_FW_GET_IMAGE_INFO,            "IOCTL_TVD_FW_GET_IMAGE_INFO",            LengthRule::Exact,        48, 48, 48, OwnerCheck::Queued,    true},
    {IOCTL_TVD_FW_SELECT_IMAGE,              "IOCTL_TVD_FW_SELECT_IMAGE",              LengthRule::Exact,         8,  8, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECONFIGURE_START_V2,         "IOCTL_TVD_RECONFIGURE_START_V2",         LengthRule::Exact,        16, 16, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECONFIGURE_READ_V2,          "IOCTL_TVD_RECONFIGURE_READ_V2",          LengthRule::Exact,        16, 16, 4,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECONFIGURE_WRITE_V2,         "IOCTL_TVD_RECONFIGURE_WRITE_V2",         LengthRule::Exact,        76, 76, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_RECONFIGURE_READ_V3,          "IOCTL_TVD_RECONFIGURE_READ_V3",          LengthRule::Exact,        16, 16, 64, OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_SET_TXFIFO_CONFIG,        "IOCTL_TVD_CAN_SET_TXFIFO_CONFIG",        LengthRule::Exact,        32, 32, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_GET_TXFIFO_CONFIG,        "IOCTL_TVD_CAN_GET_TXFIFO_CONFIG",        LengthRule::Exact,        32, 32, 32, OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_TXFIFO_TRANSMIT,          "IOCTL_TVD_CAN_TXFIFO_TRANSMIT",          LengthRule::Exact,        24, 24, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_CAN_TXFIFO_RESET,             "IOCTL_TVD_CAN_TXFIFO_RESET",             LengthRule::Exact,        12, 12, 0,  OwnerCheck::Queued,    true},
    {IOCTL_TVD_GET_HIGHRES_TIMESTAMP,        "IOCTL_TVD_GET_HIGHRES_TIMESTAMP",        LengthRule::Exact,         4,  4, 32, OwnerCheck::Queued,    true},
}};
// clang-format on

// The rule of a code, or nullptr for a code the protocol does not have.
constexpr const CommandRule* findCommand(uint32_t code)
{
    for (const CommandRule& r : kCommandTable)
        if (r.code == code)
            return &r;
    return nullptr;
}

// Whether the lengths satisfy the rule. Receive and EventHandle follow the interface version
// chosen at IOCTL_TVD_INIT; MemoryAccess is judged by the command.
constexpr bool lengthsFit(const CommandRule& r, uint32_t inLen, uint32_t outLen, uint32_t interfaceVersion)
{
    switch (r.rule) {
    case LengthRule::Exact:
        return inLen == r.inMin && outLen == r.outMin;
    case LengthRule::AtLeastInput:
        return inLen >= r.inMin && outLen == r.outMin;
    case LengthRule::InputRange:
        return inLen >= r.inMin && inLen <= r.inMax && outLen == r.outMin;
    case LengthRule::Receive:
        return inLen == receiveRequestLength(interfaceVersion) && outLen != 0;
    case LengthRule::EventHandle:
        return inLen == eventHandleRequestLength(interfaceVersion) && outLen == 0;
    case LengthRule::MemoryAccess:
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Request and reply records. Names follow the control code; "Request" is what the library sends,
// "Reply" what the driver writes over it (buffered codes share one buffer).

#pragma pack(push, 1)

struct OwnerOnlyRequest { // RECEIVE_LEVEL, RESET_TIMESTAMP, GET_NUMBER_CCS, GET_(HIGHRES_)TIMESTAMP
    uint32_t ownerId;
};
static_assert(sizeof(OwnerOnlyRequest) == 4);

struct OpenRecord {         // IOCTL_TVD_OPEN, request and reply
    uint32_t ownerId;       // request: caller's id; reply: unchanged
    uint32_t holderOwnerId; // reply: owner id of the holder
    uint8_t accessGranted;  // reply: 1 when the holder is the caller
    uint8_t reserved[3];
};
static_assert(sizeof(OpenRecord) == 12);

struct InitRequest {
    uint32_t ownerId;
    uint32_t interfaceVersion; // 1: 32-bit pointers, 2: 64-bit pointers
};
static_assert(sizeof(InitRequest) == 8);

struct InitReply {
    uint32_t initialised;
    uint32_t slot;
    uint32_t ownerId;
    uint32_t firmwareVersion;
};
static_assert(sizeof(InitReply) == 16);

struct InfoReply {       // IOCTL_TVD_GET_INFO; bytes not named here are 0
    uint32_t vendorId;   // PCI configuration space
    uint32_t deviceType; // PCI device id = card type
    uint64_t serialNumber;
    uint32_t firmwareVersion;
    uint32_t hardwareVersion;
    uint32_t frCcVersion;
    uint32_t frProtocolVersion;
    uint32_t reserved32;
    uint32_t canCcVersion;
    uint32_t canProtocolVersion;
    uint8_t reserved44[4];
    // Controller counts of the card's first count register (0x40); the library reads the second.
    uint8_t firstNumFrCc;
    uint8_t firstNumCanCc;
    uint8_t reserved50[2];
    uint8_t firstSelfSync;
    uint8_t reserved53[7];
    // Controller counts of the second count register (0x58): what the library uses.
    uint8_t numFrCc;
    uint8_t numCanCc;
    uint8_t reserved62[2];
    uint8_t selfSync;
    uint8_t reserved65[3];
    uint32_t userCardId;
    uint32_t cardId;
    uint8_t firstFeatureFlags[4];  // register 0x54 bits 29, 30, 31, 28, one byte each
    uint8_t secondFeatureFlags[4]; // register 0x6C bits 29, 30, 31, 28
    // The driver sets byte j on PMC II cards when CAN controller j is missing; the library takes CAN
    // controller j's flag from byte j and gives the FlexRay controllers none.
    uint8_t ccFlags[12];
};
static_assert(sizeof(InfoReply) == 96 && offsetof(InfoReply, deviceType) == 4);
static_assert(offsetof(InfoReply, frCcVersion) == 24 && offsetof(InfoReply, canProtocolVersion) == 40);
static_assert(offsetof(InfoReply, firstNumFrCc) == 48 && offsetof(InfoReply, firstSelfSync) == 52);
static_assert(offsetof(InfoReply, numFrCc) == 60 && offsetof(InfoReply, selfSync) == 64);
static_assert(offsetof(InfoReply, cardId) == 72 && offsetof(InfoReply, firstFeatureFlags) == 76);
static_assert(offsetof(InfoReply, secondFeatureFlags) == 80 && offsetof(InfoReply, ccFlags) == 84);

struct NumberCcsReply {
    uint32_t ownerId;
    uint8_t numFrCc;
    uint8_t numCanCc;
    uint8_t numLinCc;
    uint8_t numMostCc;
    uint8_t numSelfSyncCc;
    uint8_t reserved[3];
};
static_assert(sizeof(NumberCcsReply) == 12);

struct MonitoringStartedRecord { // IOCTL_TVD_IS_MONITORING_STARTED, request and reply
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t ccKind; // 0 FlexRay, 1 CAN
    uint32_t monitoring;
};
static_assert(sizeof(MonitoringStartedRecord) == 16);

struct SwitchWithValueRequest { // SET_TIMER, NOTIFICATION_PACKET, SET_RXBUF_LEVEL_NOTIFICATION
    uint32_t ownerId;
    uint8_t on;
    uint8_t reserved[3];
    uint32_t value; // period, or fill level in percent
};
static_assert(sizeof(SwitchWithValueRequest) == 12);

struct FlagRequest { // SET_CONTINUE_ON_OVERFLOW
    uint32_t ownerId;
    uint8_t flag;
    uint8_t reserved[3];
};
static_assert(sizeof(FlagRequest) == 8);

struct TimestampReply { // GET_TIMESTAMP and GET_HIGHRES_TIMESTAMP
    uint32_t ownerId;
    uint32_t reserved4;
    uint64_t hostCounter;
    uint32_t cardTimestamp;
    uint32_t reserved20;
    uint64_t cardTimestamp64;
};
static_assert(sizeof(TimestampReply) == 32 && offsetof(TimestampReply, cardTimestamp64) == 24);

struct EventHandleRequestV1 {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t kind;
    uint32_t handle;
};
static_assert(sizeof(EventHandleRequestV1) == 16);

struct EventHandleRequestV2 {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t kind;
    uint32_t reserved;
    uint64_t handle;
};
static_assert(sizeof(EventHandleRequestV2) == 24);

struct SetTriggerRequest {
    uint32_t ownerId;
    uint8_t configuration[64]; // the caller's tvTriggerConfigurationEx, unchanged
};
static_assert(sizeof(SetTriggerRequest) == 68);
// Where the PMC-family form of the configuration keeps the trigger line (1 or 2; 0 is refused)
// and the FlexRay controller index, as u32 in the configuration.
inline constexpr size_t kTriggerLineOffset = 40;
inline constexpr size_t kTriggerControllerOffset = 44;

struct TriggerRequest {
    uint32_t ownerId;
    uint8_t on;
    uint8_t reserved[3];
    uint32_t command[3]; // the members of tvTriggerCommand in order
};
static_assert(sizeof(TriggerRequest) == 20);

struct BusTerminationRecord { // SET and GET_BUS_TERMINATION, request and reply
    uint32_t ownerId;
    uint32_t busKind; // 0 FlexRay, 1 CAN
    uint32_t terminationNumber;
    uint32_t ccIndex;
    uint32_t channel;
    uint8_t on;
    uint8_t form; // 0 classic, 1 per controller
    uint8_t reserved[2];
};
static_assert(sizeof(BusTerminationRecord) == 24);

struct ConfigureTimestampRequest {
    uint32_t ownerId;
    uint32_t mode;   // 0 the card's own time base, 1 external; the first member of tvTimeStampConfiguration
    uint32_t source; // PMC cards: 1 or 2; the third member of tvTimeStampConfiguration when mode is 1, else 0
};
static_assert(sizeof(ConfigureTimestampRequest) == 12);

struct ImageInfoRecord { // FW_GET_IMAGE_INFO, request and reply
    uint32_t ownerId;
    uint32_t imageIndex;
    uint8_t headerField0;
    uint8_t headerField1;
    uint8_t reserved10[6];
    uint32_t version[4];
    uint32_t flags; // bit 0: selected image
    uint8_t reserved36[12];
};
static_assert(sizeof(ImageInfoRecord) == 48 && offsetof(ImageInfoRecord, version) == 16);

struct OwnerWordRequest { // FW_SELECT_IMAGE, SET/GET_USER_CARD_ID (request and reply)
    uint32_t ownerId;
    uint32_t value;
};
static_assert(sizeof(OwnerWordRequest) == 8);

struct MemorySizesReply {
    uint64_t size[6];
};
static_assert(sizeof(MemorySizesReply) == 48);

struct MemoryAccessHeader { // followed by the data of a write
    uint32_t width;         // 0 block, 1 byte, 2 half-word, 4 word
    uint32_t direction;     // 1 read, 2 write
    uint32_t area;          // 0, 1, 2 memory windows, 5 the DMA common buffer
    uint32_t delay;         // between elements, in 100 ns; the library sends 0
    uint32_t offset;        // start offset in the area
    uint32_t stride;        // in elements for words, in bytes for bytes and half-words; the library sends 1
    uint8_t readBack;       // also read the range, before any write, into reply offset length
    uint8_t reserved[3];
    uint32_t length; // bytes
};
static_assert(sizeof(MemoryAccessHeader) == kMemoryAccessHeaderLength);
static_assert(offsetof(MemoryAccessHeader, delay) == 12 && offsetof(MemoryAccessHeader, stride) == 20);
static_assert(offsetof(MemoryAccessHeader, readBack) == 24 && offsetof(MemoryAccessHeader, length) == 28);

struct ReconfigureRequest { // RECONFIGURE_START/STOP/READ/WRITE
    uint32_t ownerId;
    uint32_t address;
    uint32_t value;
};
static_assert(sizeof(ReconfigureRequest) == 12);

struct ReconfigureSlotRequest { // RECONFIGURE_START_V2, READ_V2, READ_V3
    uint32_t ownerId;
    uint32_t address;
    uint32_t reserved;
    uint32_t imageIndex;
};
static_assert(sizeof(ReconfigureSlotRequest) == 16);

struct ReconfigureWriteV2Request {
    uint32_t ownerId;
    uint32_t address;
    uint8_t data[64];
    uint32_t imageIndex;
};
static_assert(sizeof(ReconfigureWriteV2Request) == 76);

struct ReceiveLevelReply {
    uint32_t available;
    uint32_t writePosition;
    uint32_t readPosition;
};
static_assert(sizeof(ReceiveLevelReply) == 12);

struct ReceiveRequestV1 {
    uint32_t ownerId;
    uint32_t bufferAddress;
};
static_assert(sizeof(ReceiveRequestV1) == 8);

struct ReceiveRequestV2 {
    uint32_t ownerId;
    uint32_t reserved;
    uint64_t bufferAddress;
};
static_assert(sizeof(ReceiveRequestV2) == 16);

// Controller operations.

struct FrMonitoringStartRequest {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t parameter; // 3 from the library
    uint8_t flag1;
    uint8_t flag2;
    uint8_t allowColdstart;
    uint8_t wakeup;
    uint32_t mode;
};
static_assert(sizeof(FrMonitoringStartRequest) == 20);

struct CcIndexRequest { // FR_MONITORING_STOP, CAN_MONITORING_STOP
    uint32_t ownerId;
    uint32_t ccIndex;
};
static_assert(sizeof(CcIndexRequest) == 8);

struct CcRegisterRecord { // FR_SET/GET_CC_REGISTER
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t offset;
    uint32_t value;
};
static_assert(sizeof(CcRegisterRecord) == 16);

struct BarRegisterRecord { // GET_BAR_REGISTER, request and reply
    uint32_t window;
    uint32_t offset;
    uint32_t value;
};
static_assert(sizeof(BarRegisterRecord) == 12);

struct FrMsgBufRecord { // FR_SET_MSGBUF(_SELFSYNC), and the reply of FR_GET_MSGBUF(_SELFSYNC)
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t userBufferId;
    uint32_t bufferNumber;
    uint32_t header[3];
    uint32_t reserved28;
    uint8_t txFlags[3];
    uint8_t reserved35;
};
static_assert(sizeof(FrMsgBufRecord) == 36 && offsetof(FrMsgBufRecord, txFlags) == 32);

struct FrGetMsgBufRequest {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t bufferNumber;
};
static_assert(sizeof(FrGetMsgBufRequest) == 12);

struct FrTransmitRequest { // FR_TRANSMIT(_SELFSYNC); 12 + padded payload bytes are sent
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t bufferNumber;
    uint8_t payload[256];
};
static_assert(sizeof(FrTransmitRequest) == kTransmitMaxLength);

struct TransceiverRecord { // FR_SET/GET_TRANSCEIVER_STATE
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t stateA;
    uint32_t stateB;
};
static_assert(sizeof(TransceiverRecord) == 16);

struct FrTimerConfigRequest {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint8_t flag;
    uint8_t reserved[3];
};
static_assert(sizeof(FrTimerConfigRequest) == 12);

struct FrFilterHeader { // followed by count u32 frame ids
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t channel;
    uint32_t notEmpty;
    uint32_t count;
};
static_assert(sizeof(FrFilterHeader) == 20);

struct FrHardwareListHeader { // FR_HARDWARE_FILTER, FR_HARDWARE_TRANSMIT_CONFIG; followed by count ids
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t mode;       // the library passes its channel argument here
    uint32_t enable;     // filter: 1 when the list is not empty; transmit list: use the mode
    uint32_t count;      // below 2048
    uint32_t clearFirst; // the caller's last flag
};
static_assert(sizeof(FrHardwareListHeader) == 24);
static_assert(offsetof(FrHardwareListHeader, count) == 16 && offsetof(FrHardwareListHeader, clearFirst) == 20);

struct CanMonitoringStartRequest {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t argument;
    uint8_t flag;
    uint8_t reserved[3];
};
static_assert(sizeof(CanMonitoringStartRequest) == 16);

struct CanConfigurationRequest {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint8_t configuration[36]; // tvCANCcConfiguration, unchanged
};
static_assert(sizeof(CanConfigurationRequest) == 44);

struct CanMsgBufRecord { // CAN_SET_MSGBUF, CAN_GET_MSGBUF (request and reply), CAN_TRANSMIT
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t bufferNumber;
    uint32_t command;
    uint32_t mask;
    uint32_t arbitration;
    uint32_t messageControl;
    uint32_t dataA;
    uint32_t dataB;
    uint32_t bufferType;
    uint8_t flag1; // set: 0; transmit: first flag argument
    uint8_t flag2; // set: write while a transmission is pending; transmit: second flag
    uint8_t reserved[2];
};
static_assert(sizeof(CanMsgBufRecord) == 44 && offsetof(CanMsgBufRecord, flag1) == 40);

struct CanStateRecord {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t state;
};
static_assert(sizeof(CanStateRecord) == 12);

struct CanTxFifoConfigRecord { // CAN_SET/GET_TXFIFO_CONFIG
    uint32_t ownerId;
    uint32_t ccIndex;
    uint8_t configuration[24]; // tvCANTxFifoConfiguration
};
static_assert(sizeof(CanTxFifoConfigRecord) == 32);

struct CanTxFifoTransmitRequest {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint32_t arbitration;
    uint32_t messageControl;
    uint32_t dataA;
    uint32_t dataB;
};
static_assert(sizeof(CanTxFifoTransmitRequest) == 24);

struct CanTxFifoResetRequest {
    uint32_t ownerId;
    uint32_t ccIndex;
    uint8_t flag;
    uint8_t reserved[3];
};
static_assert(sizeof(CanTxFifoResetRequest) == 12);

#pragma pack(pop)

} // namespace tvd
