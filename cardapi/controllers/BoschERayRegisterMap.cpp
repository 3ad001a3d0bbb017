/*
 * Fills the configuration dictionary from the two register tables, expanding each numbered group
 * into one entry per number.
 */
#include "cardapi/controllers/BoschERayRegisterMap.h"

namespace BoschERay {

void buildRegisterMap(RegisterMap& map)
{
    map.clear();
    for (const auto& reg : kRegisters)
        map.emplace(std::string(reg.name),
                    RegisterMapItem{reg.offset, reg.resetValue, reg.writeMask, 0, false, reg.flag});
    // emplace keeps an entry that already exists, so rows sharing a prefix, like the two for WRDS,
    // must not overlap in their numbers.
    for (const auto& group : kRegisterGroups)
        for (std::uint32_t n = group.first; n <= group.last; ++n)
            map.emplace(std::string(group.prefix) + std::to_string(n),
                        RegisterMapItem{numbered(group.base, n), 0, group.writeMask, 0, false, false});
}

} // namespace BoschERay
