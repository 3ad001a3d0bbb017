/*
 * Keeps one shared pair of factory functions behind a mutex, starting with the Bosch classes. The
 * set and get functions swap or copy the whole pair under the lock, so a caller runs its own copy
 * after the lock is gone.
 */
#include "cardapi/cards/PciControllers.h"

#include "cardapi/controllers/CCCANPCI_BoschDCAN.h"
#include "cardapi/controllers/CCFlexRayPCI_BoschERay.h"

#include <mutex>
#include <utility>

namespace tvb {
namespace {

std::mutex& makersMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The Bosch E-Ray and D_CAN classes every PCI-family card carries.
PciControllerMakers defaultMakers()
{
    PciControllerMakers made;
    made.flexRay = [](platform::Device* device, ModuleHandle module) -> std::unique_ptr<CCFlexRay> {
        return std::make_unique<BoschERay::CCFlexRayPCI_BoschERay>(device, module);
    };
    made.can = [](platform::Device* device, ModuleHandle module) -> std::unique_ptr<CCCAN> {
        return std::make_unique<CCCANPCI_BoschDCAN>(device, module);
    };
    return made;
}

PciControllerMakers& makers()
{
    // Built on the first call, so even a replacement made during static initialisation swaps out
    // complete defaults. Callers hold makersMutex while using the reference.
    static PciControllerMakers current = defaultMakers();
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
