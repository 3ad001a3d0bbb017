/*
 * Holds the state and small helpers that the card classes share: the trigger form a connection has
 * taken, the start-up of the owned controllers and the release of a card-information list.
 */
#include "cardapi/cards/CardBase.h"

#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/core/SystemSupport.h"
#include "cardapi/core/Tracer.h"

namespace tvb {

CardBase::CardBase() : Tracer(GetCardTracer()) {}

CardBase::CardBase(const CardDescriptor& descriptor) : Tracer(GetCardTracer()), Descriptor(descriptor) {}

CardBase::~CardBase()
{
    FlexRay.reset();
    CAN.reset();
}

tvErrorValue CardBase::SetCardLock(tvThreading::Lock*)
{
    return tv::MakeError(127);
}

void CardBase::Log(const char* operation, const char* message) const
{
    tv::TraceError(Tracer, "[CardBase::%s] %s", operation, message);
}

std::array<uint32_t, 4> CardBase::SplitVersion(uint32_t word, bool firstPartFromBits16)
{
    return tvb::SplitVersion(word, firstPartFromBits16);
}

bool CardBase::UseTriggerForm(int32_t form)
{
    // The first caller claims the form. After a call with 2, a call with 1 gets false until
    // TriggerForm is set back to none.
    if (TriggerForm == kTriggerFormNone)
        TriggerForm = form;
    return TriggerForm == form;
}

tvErrorValue CardBase::InitControllers()
{
    if (FlexRay)
        if (const tvErrorValue e = FlexRay->Init(); e != 0)
            return e;
    if (CAN)
        if (const tvErrorValue e = CAN->Init(); e != 0)
            return e;
    return 0;
}

void FreeCcInfoList(tvCardInfo& info)
{
    for (tvCcInfo* node = info.CcInfo; node != nullptr;) {
        tvCcInfo* next = node->Next;
        delete node;
        node = next;
    }
    // Leaves an empty list behind, so a second call finds nothing to delete.
    info.CcInfo = nullptr;
}

} // namespace tvb
