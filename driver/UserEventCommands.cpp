// Registration of the user events the deferred routine signals. Answered in the device-control
// routine, in the caller's thread, beside whatever command the start-I/O routine runs.

#include "driver/CommandRecords.h"
#include "driver/Driver.h"

#include "protocol/CardModels.h"
#include "protocol/TVK310Protocol.h"

#include <atomic>
#include <utility>

namespace {

using tvk::Status;

enum UserEventKind : uint32_t {
    kFrStatus = 1,
    kCard = 2,
    kFrError = 3,
    kFrTimer = 12,
    kSurpriseRemoval = 13,
    kStandbyReturn = 14,
    kReceiveLevel = 15,
};

// The slot of a kind, or nullptr for a kind the driver does not know.
tvk::UserEventRef* slotOf(TVD_DEVICE_EXTENSION* ext, uint32_t kind, uint32_t cc)
{
    switch (kind) {
    case kFrStatus:
        return &ext->FrCc[cc].evKind1;
    case kFrError:
        return &ext->FrCc[cc].evKind3;
    case kFrTimer:
        return &ext->FrCc[cc].evKind12;
    case kCard:
        return &ext->evKind2;
    case kSurpriseRemoval:
        return &ext->evKind13;
    case kStandbyReturn:
        return &ext->evKind14;
    case kReceiveLevel:
        return &ext->evKind15;
    default:
        return nullptr;
    }
}

} // namespace

TvdCommandResult tvdIoctlSetEventHandle(TVD_DEVICE_EXTENSION* ext, tvk::Irp& irp)
{
    const uint32_t version = std::atomic_ref<uint32_t>(ext->ulInterfaceVersion).load();
    if (irp.inputLength != tvd::eventHandleRequestLength(version) || irp.outputLength != 0)
        return tvdDone(Status::InvalidParameter);
    tvd::EventHandleRequestV2 request{};
    if (version == 2) {
        request = tvdRecord<tvd::EventHandleRequestV2>(irp);
    } else {
        const auto v1 = tvdRecord<tvd::EventHandleRequestV1>(irp);
        request = {v1.ownerId, v1.ccIndex, v1.kind, 0, v1.handle};
    }
    if (!tvdOwnerMatches(ext, irp, request.ownerId))
        return tvdDone(tvdStatus(TVD_MSG_ACCESS_DENIED));
    const bool perController = request.kind == kFrStatus || request.kind == kFrError || request.kind == kFrTimer;
    if (perController && request.ccIndex >= ext->ucNumFrCc)
        return tvdDone(tvdStatus(TVD_MSG_INVALID_CC_INDEX));
    if (request.kind == kSurpriseRemoval && (ext->ulCardType == tv::card::kPmc || ext->ulCardType == tv::card::kPmcII))
        return tvdDone(Status::NotSupported);
    tvk::UserEventRef* slot = slotOf(ext, request.kind, perController ? request.ccIndex : 0);
    if (slot == nullptr)
        return tvdDone(Status::InvalidParameter);

    // Referenced before the lock and released after it: resolving or dropping the caller's event
    // may take its time, and the deferred routine signals through these slots under the same lock.
    tvk::UserEventRef fresh;
    Status status = Status::Success;
    if (request.handle != 0)
        status = tvk::referenceUserEvent(request.handle, fresh);
    tvk::UserEventRef previous;
    {
        tvk::SpinLockGuard guard(ext->EventLock);
        previous = std::exchange(*slot, status == Status::Success ? std::move(fresh) : nullptr);
    }
    previous.reset();
    return tvdDone(status);
}
