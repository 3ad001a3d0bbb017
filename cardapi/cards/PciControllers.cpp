#include "cardapi/cards/PciControllers.h"

#include "cardapi/controllers/CCCAN.h"
#include "cardapi/controllers/CCFlexRay.h"

#include <mutex>
#include <utility>

namespace tvb {
namespace {

std::mutex& makersMutex()
{
    static std::mutex mutex;
    return mutex;
}

PciControllerMakers& makers()
{
    static PciControllerMakers current;
    return current;
}

} // namespace

PciControllerMakers SetPciControllerMakers(PciControllerMakers replacement)
{
    std::lock_guard lock(makersMutex());
    return std::exchange(makers(), std::move(replacement));
}

PciControllerMakers GetPciControllerMakers()
{
    std::lock_guard lock(makersMutex());
    return makers();
}

} // namespace tvb
