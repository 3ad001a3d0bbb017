#include "driver/Driver.h"

#include "protocol/TVK310Protocol.h"

#include <cstring>

TvdCommandResult tvdIoctlSetRxBufLevelNotification(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    tvd::SwitchWithValueRequest request{};
    std::memcpy(&request, irp.systemBuffer, sizeof request);
    const uint64_t ring = tvdManualDmaMode(ext) ? kTvdMaxRingBytes : ext->ulCommonBufferSize;
    const uint64_t threshold = request.on ? ring * uint64_t(request.value) / 100 : 0;
    tvdUpdateField(ext, tvdRegisterMap::DmaIntGlobal, 0);
    tvdWrite(ext, tvdRegisterMap::LevelThreshold, uint32_t(threshold));
    tvdUpdateField(ext, tvdRegisterMap::DmaIntLevel, request.on ? 1 : 0);
    tvdUpdateField(ext, tvdRegisterMap::DmaIntGlobal, 1);
    return {tvk::Status::Success, 0};
}

TvdCommandResult tvdIoctlSetContinueOnOverflow(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    tvd::FlagRequest request{};
    std::memcpy(&request, irp.systemBuffer, sizeof request);
    if (ext->ulFirmwareVersion < tv::firmware::kCountRegister)
        return {tvdStatus(TVD_MSG_FIRMWARE_LT_S4V0), 0};
    ext->bContinueOnOverflow = request.flag;
    // Clearing the flag reaches the card only when reception starts again and rewrites the register.
    uint32_t control = tvdRead(ext, tvdRegisterMap::RxControl);
    if (request.flag)
        control |= RX_CONTROL_CONTINUE;
    if (ext->ulInterfaceVersion == 2)
        control |= RX_CONTROL_IFV2;
    tvdWrite(ext, tvdRegisterMap::RxControl, control);
    return {tvk::Status::Success, 0};
}
