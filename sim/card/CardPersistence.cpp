#include "sim/card/CardPersistence.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace sim {

namespace fs = std::filesystem;

CardPersistence::CardPersistence(const CardDescription& description, SimCardOptions options)
    : stem_(description.fileStem()), options_(std::move(options))
{
    if (options_.stateFolder.empty())
        options_.stateFolder = simulationStateFolder();
}

fs::path CardPersistence::file(const char* extension) const
{
    return fs::path(options_.stateFolder) / (stem_ + extension);
}

fs::path CardPersistence::flashFile() const
{
    return options_.persist ? file(".flash") : fs::path();
}

bool CardPersistence::freshFlash() const
{
    return !options_.persist || !fs::exists(file(".flash"));
}

CardPersistence::State CardPersistence::load(uint32_t bootSlot) const
{
    State loaded{0, bootSlot};
    if (!options_.persist)
        return loaded;
    std::ifstream in(file(".json"));
    const auto state = nlohmann::json::parse(in, nullptr, false);
    if (state.is_object()) {
        if (state.contains("userCardId") && state["userCardId"].is_number_unsigned())
            loaded.userCardId = state["userCardId"].get<uint32_t>();
        if (state.contains("selectedSlot") && state["selectedSlot"].is_number_unsigned())
            loaded.selectedSlot = state["selectedSlot"].get<uint32_t>();
    }
    return loaded;
}

void CardPersistence::save(const State& state) const
{
    if (!options_.persist)
        return;
    std::error_code ec;
    if (fs::create_directories(options_.stateFolder, ec))
        fs::permissions(options_.stateFolder, fs::perms::owner_all, ec); // the user's own state
    const fs::path path = file(".json");
    {
        std::ofstream out(path, std::ios::trunc);
        out << nlohmann::json{{"userCardId", state.userCardId}, {"selectedSlot", state.selectedSlot}}.dump();
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
}

} // namespace sim
