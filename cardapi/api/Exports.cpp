// The library's static objects and the exports of errors, memory, enumeration, open and close.
// Every export forwards to the one tvb::Common; the export files are compiled into the shared
// library only, so programs that link the inner classes get no second card table.

#include "cardapi/api/Library.h"
#include "cardapi/api/tvBase.h"
#include "cardapi/core/Export.h"
#include "cardapi/core/SharedMemory.h"
#include "cardapi/core/TracerSettings.h"
#include "platform/Device.h"
#include "platform/WindowMessage.h"
#include "protocol/TracerNotify.h"

namespace tvb {

void NotifyTracerControl(uint32_t wParam)
{
    platform::postWindowMessage(tvnotify::kTracerControlTitle,
                                {tvnotify::WM_TVB_NOTIFY, wParam, int64_t(tvnotify::kSenderMarker)});
}

namespace {

// Built at load in this order and destroyed in the reverse one: the driver host library (whose
// host, built at the first open, so ends after the table has closed the cards still open), the
// tracer block, the watch that applies what the tracer program writes there at the next message
// (it ends once the table has closed the cards, whose threads log, and before the block goes), the
// card table, and the notice to the tracer program, which goes out once the table exists and is
// taken back before the table closes the cards still open.
const bool HostLibraryLoaded = (platform::Device::loadHostLibrary(), true);
SharedMemory TracerBlock(SharedMemory::kSharedBlockName, SharedMemory::kSharedBlockSize);
tv::TracerSettingsWatch TracerWatch(TracerBlock);
Common TheCommon(&TracerBlock);

struct LoadNotice {
    LoadNotice() { NotifyTracerControl(tvnotify::kLibraryLoaded); }
    ~LoadNotice() { NotifyTracerControl(tvnotify::kLibraryUnloaded); }
} Notice;

} // namespace

Common& Library()
{
    return TheCommon;
}

} // namespace tvb

using tvb::Library;
using tvb::NotifyTracerControl;

TV_EXPORT uint32_t tvGetErrorType(tvErrorValue value)
{
    return tv::ErrorType(value);
}

TV_EXPORT uint32_t tvGetErrorCode(tvErrorValue value)
{
    return tv::ErrorCode(value);
}

TV_EXPORT tvErrorValue tvGetErrorText(tvErrorValue value, char** text)
{
    return tv::Error::Instance().GetText(value, text);
}

TV_EXPORT tvErrorValue tvFreeMemory(int32_t kind, void* memory)
{
    return tvb::FreeMemory(kind, memory);
}

TV_EXPORT tvErrorValue tvbGetEnumTarvics(tvCardInfoV2** pInfo)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().GetEnumTarvics(pInfo);
}

TV_EXPORT tvErrorValue tvbGetEnumTarvicsV2(tvCardInfoV3** pInfoV2)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().GetEnumTarvicsV2(pInfoV2);
}

TV_EXPORT tvErrorValue tvbGetEnumTarvicsV3(tvCardInfo** pInfoHwSw, uint32_t includeInUse)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().GetEnumTarvicsV3(pInfoHwSw, (includeInUse & 0xFF) != 0);
}

TV_EXPORT tvErrorValue tvbCheckCardFamilies(void)
{
    return Library().CheckCardFamilies();
}

TV_EXPORT tvErrorValue tvbOpen(tvHandle* phTarvic, uint32_t cardId)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().Open(phTarvic, cardId);
}

TV_EXPORT tvErrorValue tvbOpenInternal(tvHandle* phTarvic, uint32_t cardId, uint32_t openFlags)
{
    return Library().OpenInternal(phTarvic, cardId, openFlags);
}

TV_EXPORT tvErrorValue tvbClose(tvHandle hTarvic)
{
    Library().SyncTracerSettings();
    NotifyTracerControl(tvnotify::kLibraryCalled);
    return Library().Close(hTarvic, 0);
}

TV_EXPORT tvErrorValue tvbEndDriverWaits(void)
{
    // No lock of the card table: the calls it ends hold them.
    platform::Device::endWaits();
    return 0;
}
