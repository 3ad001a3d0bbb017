#pragma once

#include "sim/card/CanBus.h"
#include "sim/card/DCanController.h"
#include "sim/card/Flash.h"
#include "sim/card/FlexRayBus.h"
#include "sim/card/FlexRayControllerBlock.h"
#include "sim/card/ImageTable.h"

#include <memory>
#include <vector>

namespace sim {

// The hardware on one card: the flash with its image table, and the FlexRay controller blocks and
// CAN controllers, each with the simulated bus it sits on (bus n serves controller n).
struct CardParts {
    std::unique_ptr<Flash> flash;
    std::unique_ptr<ImageTable> imageTable;
    std::vector<std::unique_ptr<FlexRayControllerBlock>> flexray;
    std::vector<std::unique_ptr<FlexRayBus>> flexrayBuses;
    std::vector<std::unique_ptr<DCanController>> can;
    std::vector<std::unique_ptr<CanBus>> canBuses;
};

} // namespace sim
