// The simulated E-Ray keeps its own reset values and write masks, written apart from the card API's
// register map; this test holds the two side by side, register by register, so that a slip in
// either shows up by name instead of being mirrored by the model the other tests run against.
#include "cardapi/controllers/BoschERayRegisterMap.h"
#include "sim/card/ERayRegisterModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace BoschERay;

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The model's name of the register at an offset, numbered ones with their number.
std::string modelName(const sim::ERayRegisterModel& reg)
{
    for (const auto& group : sim::kERayRegisterGroups)
        if (group.prefix == reg.name)
            return std::string(reg.name) + std::to_string(numberAt(group.base, group.count, reg.offset));
    return std::string(reg.name);
}

// Every difference between the library's map and the model, one line each, in offset order.
std::vector<std::string> differences()
{
    RegisterMap map;
    buildRegisterMap(map);
    std::map<std::uint32_t, std::pair<std::string, RegisterMapItem>> byOffset;
    for (const auto& [name, item] : map)
        byOffset.emplace(item.Offset, std::make_pair(name, item));

    std::vector<std::string> out;
    for (std::uint32_t offset = 0; offset < kRegisterSpaceBytes; offset += 4) {
        const auto model = sim::eRayRegisterAt(offset);
        const auto it = byOffset.find(offset);
        if (!model && it == byOffset.end())
            continue;
        if (!model) {
            out.push_back(it->second.first + " (" + hex(offset) + "): in the library's map only");
            continue;
        }
        const std::string name = modelName(*model) + " (" + hex(offset) + ")";
        if (it == byOffset.end()) {
            out.push_back(name + ": in the model only");
            continue;
        }
        const auto& [mapName, item] = it->second;
        if (mapName != modelName(*model))
            out.push_back(name + ": named " + mapName + " in the library's map");
        if (item.ResetValue != model->resetValue)
            out.push_back(name + ": reset value " + hex(item.ResetValue) + " in the library's map, "
                          + hex(model->resetValue) + " in the model");
        if (item.WriteMask != model->writeMask)
            out.push_back(name + ": write mask " + hex(item.WriteMask) + " in the library's map, "
                          + hex(model->writeMask) + " in the model");
    }
    return out;
}

TEST(ERayRegisterTables, DifferOnlyWhereTheControllerDiffersFromTheConfigurationMap)
{
    std::vector<std::string> expected = {
        // FRFM holds MFID (bits 2-12) and nothing else, as the FIFO rejection filter is described;
        // the map's row carries bit 0 as well. The library never writes FRFM through its map (only
        // offsets below 0x300 are), so the map keeps the row as it is listed.
        "FRFM (0x308): write mask 0x1FFD in the library's map, 0x1FFC in the model",
        // No configuration text sets the header section, so the map leaves it out.
        "WRHS1 (0x500): in the model only",
        "WRHS2 (0x504): in the model only",
        "WRHS3 (0x508): in the model only",
    };
    // Nor the write data words a configuration text does not reach: WRDS6 to WRDS9, WRDS60 to WRDS64.
    for (std::uint32_t n : {6u, 7u, 8u, 9u, 60u, 61u, 62u, 63u, 64u})
        expected.push_back("WRDS" + std::to_string(n) + " (" + hex(WRDS(n)) + "): in the model only");

    const std::vector<std::string> found = differences();
    for (const std::string& difference : found)
        if (std::find(expected.begin(), expected.end(), difference) == expected.end())
            ADD_FAILURE() << "the library's map and the model differ: " << difference;
    for (const std::string& difference : expected)
        if (std::find(found.begin(), found.end(), difference) == found.end())
            ADD_FAILURE() << "an accepted difference is gone, drop it from the list: " << difference;
}

} // namespace
