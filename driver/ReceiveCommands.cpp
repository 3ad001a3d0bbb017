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
