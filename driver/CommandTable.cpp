/*
 * Maps each control code of the protocol to the function that carries it out. The table is a
 * compile-time constant, and a static assertion compares it with the protocol's rule table, so a
 * code without an entry stops the build. At run time a lookup asks the override first, if one is
 * set, and then searches the table; it returns a handler without running it. The override pointer
 * is the only state here that changes, and it is atomic so that it can be swapped while other
 * threads look up codes.
 */
#include "driver/Commands.h"

#include "protocol/TVK310Protocol.h"

#include <array>
#include <atomic>

namespace {

using namespace tvd;

// The code the protocol keeps free: it passes its length check and has no command.
TvdCommandResult commandNotSupported(TVD_DEVICE_EXTENSION*, tvk::Irp&)
{
    // A real handler rather than a null one, so tvdFindHandler returns something for this code and
    // the caller can tell it from an unknown code. It reads nothing from the request and reports
    // no reply bytes.
    return {tvk::Status::NotSupported, 0};
}

// clang-format off
constexpr std::array<TvdCommandEntry, 64> kCommands{{
    // card (CardCommands.cpp)
    {IOCTL_TVD_INIT,                         tvdIoctlInit},
    {IOCTL_TVD_GET_INFO,                     tvdIoctlGetInfo},
    {IOCTL_TVD_GET_NUMBER_CCS,               tvdIoctlGetNumberCcs},
    {IOCTL_TVD_GET_MEMORY_SIZES,             tvdIoctlGetMemorySizes},
    {IOCTL_TVD_GET_BAR_REGISTER,             tvdIoctlGetBarRegister},
    {IOCTL_TVD_GET_STATUS_FLAG,              tvdIoctlGetStatusFlag},
    {IOCTL_TVD_OPEN,                         tvdIoctlOpen},
    {IOCTL_TVD_IS_MONITORING_STARTED,        tvdIoctlIsMonitoringStarted},
    {IOCTL_TVD_SET_USER_CARD_ID,             tvdIoctlSetUserCardId},
    {IOCTL_TVD_GET_USER_CARD_ID,             tvdIoctlGetUserCardId},
    // time stamps, timer and notification packets (TimerCommands.cpp)
    {IOCTL_TVD_SET_TIMER,                    tvdIoctlSetTimer},
    {IOCTL_TVD_NOTIFICATION_PACKET,          tvdIoctlNotificationPacket},
    {IOCTL_TVD_RESET_TIMESTAMP,              tvdIoctlResetTimestamp},
    {IOCTL_TVD_CONFIGURE_TIMESTAMP,          tvdIoctlConfigureTimestamp},
    {IOCTL_TVD_GET_TIMESTAMP,                tvdIoctlGetTimestamp},
    {IOCTL_TVD_GET_HIGHRES_TIMESTAMP,        tvdIoctlGetHighresTimestamp},
    // triggers, bus termination (TriggerCommands.cpp)
    {IOCTL_TVD_TRIGGER,                      tvdIoctlTrigger},
    {IOCTL_TVD_SET_TRIGGER,                  tvdIoctlSetTrigger},
    {IOCTL_TVD_GET_BUS_TERMINATION,          tvdIoctlGetBusTermination},
    {IOCTL_TVD_SET_BUS_TERMINATION,          tvdIoctlSetBusTermination},
    // receive ring (ReceiveCommands.cpp)
    {IOCTL_TVD_RECEIVE_LEVEL,                tvdIoctlReceiveLevel},
    {IOCTL_TVD_RECEIVE,                      tvdIoctlReceive},
    {IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, tvdIoctlSetRxBufLevelNotification},
    {IOCTL_TVD_SET_CONTINUE_ON_OVERFLOW,     tvdIoctlSetContinueOnOverflow},
    // user events, answered in the device-control routine (UserEventCommands.cpp)
    {IOCTL_TVD_SET_EVENT_HANDLE,             tvdIoctlSetEventHandle},
    // FlexRay controllers (FlexRayCommands.cpp)
    {IOCTL_TVD_FR_MONITORING_START,          tvdIoctlFrMonitoringStart},
    {IOCTL_TVD_FR_MONITORING_STOP,           tvdIoctlFrMonitoringStop},
    {IOCTL_TVD_FR_SET_CC_REGISTER,           tvdIoctlFrSetCcRegister},
    {IOCTL_TVD_FR_GET_CC_REGISTER,           tvdIoctlFrGetCcRegister},
    {IOCTL_TVD_FR_SET_MSGBUF,                tvdIoctlFrSetMsgBuf},
    {IOCTL_TVD_FR_GET_MSGBUF,                tvdIoctlFrGetMsgBuf},
    {IOCTL_TVD_FR_TRANSMIT,                  tvdIoctlFrTransmit},
    {IOCTL_TVD_FR_SET_MSGBUF_SELFSYNC,       tvdIoctlFrSetMsgBufSelfSync},
    {IOCTL_TVD_FR_GET_MSGBUF_SELFSYNC,       tvdIoctlFrGetMsgBufSelfSync},
    {IOCTL_TVD_FR_TRANSMIT_SELFSYNC,         tvdIoctlFrTransmitSelfSync},
    {IOCTL_TVD_FR_FILTER,                    tvdIoctlFrFilter},
    {IOCTL_TVD_FR_SET_TRANSCEIVER_STATE,     tvdIoctlFrSetTransceiverState},
    {IOCTL_TVD_FR_GET_TRANSCEIVER_STATE,     tvdIoctlFrGetTransceiverState},
    {IOCTL_TVD_FR_SET_TIMER_CONFIG,          tvdIoctlFrSetTimerConfig},
    {IOCTL_TVD_FR_HARDWARE_FILTER,           tvdIoctlFrHardwareFilter},
    {IOCTL_TVD_FR_HARDWARE_TRANSMIT_CONFIG,  tvdIoctlFrHardwareTransmitConfig},
    // CAN controllers (CanCommands.cpp)
    {IOCTL_TVD_CAN_SET_CONFIGURATION,        tvdIoctlCanSetConfiguration},
    {IOCTL_TVD_CAN_MONITORING_START,         tvdIoctlCanMonitoringStart},
    {IOCTL_TVD_CAN_MONITORING_STOP,          tvdIoctlCanMonitoringStop},
    {IOCTL_TVD_CAN_SET_MSGBUF,               tvdIoctlCanSetMsgBuf},
    {IOCTL_TVD_CAN_GET_MSGBUF,               tvdIoctlCanGetMsgBuf},
    {IOCTL_TVD_CAN_TRANSMIT,                 tvdIoctlCanTransmit},
    {IOCTL_TVD_CAN_GET_STATE,                tvdIoctlCanGetState},
    {IOCTL_TVD_CAN_SET_TXFIFO_CONFIG,        tvdIoctlCanSetTxFifoConfig},
    {IOCTL_TVD_CAN_GET_TXFIFO_CONFIG,        tvdIoctlCanGetTxFifoConfig},
    {IOCTL_TVD_CAN_TXFIFO_TRANSMIT,          tvdIoctlCanTxFifoTransmit},
    {IOCTL_TVD_CAN_TXFIFO_RESET,             tvdIoctlCanTxFifoReset},
    // flash and firmware images (FlashCommands.cpp)
    {IOCTL_TVD_RECONFIGURE_START,            tvdIoctlReconfigureStart},
    {IOCTL_TVD_RECONFIGURE_START_V2,         tvdIoctlReconfigureStartV2},
    {IOCTL_TVD_RECONFIGURE_STOP,             tvdIoctlReconfigureStop},
    {IOCTL_TVD_RECONFIGURE_READ,             tvdIoctlReconfigureRead},
    {IOCTL_TVD_RECONFIGURE_READ_V2,          tvdIoctlReconfigureReadV2},
    {IOCTL_TVD_RECONFIGURE_READ_V3,          tvdIoctlReconfigureReadV3},
    {IOCTL_TVD_RECONFIGURE_WRITE,            tvdIoctlReconfigureWrite},
    {IOCTL_TVD_RECONFIGURE_WRITE_V2,         tvdIoctlReconfigureWriteV2},
    {IOCTL_TVD_FW_GET_IMAGE_INFO,            tvdIoctlFwGetImageInfo},
    {IOCTL_TVD_FW_SELECT_IMAGE,              tvdIoctlFwSelectImage},
    // raw memory access (MemoryCommands.cpp)
    {IOCTL_TVD_MEMORY_ACCESS,                tvdIoctlMemoryAccess},
    // no command behind the code
    {IOCTL_TVD_UNASSIGNED_B0A,               commandNotSupported},
}};
// clang-format on

// Every code of the protocol has exactly one entry, and the table names no other code.
constexpr bool coversEveryRuleOnce()
{
    // Equal sizes together with one entry per rule leave no room for a foreign code, as long as
    // the rules' codes differ from one another.
    if (kCommands.size() != kCommandTable.size())
        return false;
    // Counts the entries for each rule, adding 1 per match. If a line were dropped from the table,
    // the array would still have 64 elements, the last one zeroed, so the size test would pass;
    // the missing code would then count 0 here and fail. A code listed twice counts 2 and fails
    // too. Only codes are compared, not which handler stands beside them.
    for (const CommandRule& rule : kCommandTable) {
        size_t entries = 0;
        for (const TvdCommandEntry& entry : kCommands)
            entries += entry.code == rule.code;
        if (entries != 1)
            return false;
    }
    return true;
}
// A new protocol code needs its line in kCommands and a larger array size in the same change, or
// the build stops here.
static_assert(coversEveryRuleOnce(), "a control code without its entry in the command table");

// Null means that the driver's own table is used alone. It is constant-initialised, so a lookup
// during the start of other static objects already sees null.
std::atomic<TvdHandlerLookup> gHandlerOverride{nullptr};

} // namespace

// The span views the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const TvdCommandEntry> tvdCommandTable()
{
    return kCommands;
}

// Takes effect for lookups that load the pointer afterwards; a handler already returned is not
// affected. Passing nullptr removes the override. The function must stay callable while it is set.
void tvdSetHandlerOverride(TvdHandlerLookup lookup)
{
    gHandlerOverride.store(lookup);
}

TvdCommandHandler tvdFindHandler(uint32_t code)
{
    // The pointer is loaded once into a local, so a concurrent change cannot turn it null between
    // the test and the call. When the override returns null for a code, the search goes on in the
    // driver's table; a test can thus replace one command and leave the others alone, but it
    // cannot hide a code this way.
    if (TvdHandlerLookup lookup = gHandlerOverride.load())
        if (TvdCommandHandler h = lookup(code))
            return h;
    // A plain search in table order; the static assertion above rules out a second entry for a
    // protocol code, so the order of the lines does not affect the result.
    for (const TvdCommandEntry& entry : kCommands)
        if (entry.code == code)
            return entry.handler;
    // The caller must test for this before calling the result.
    return nullptr;
}
