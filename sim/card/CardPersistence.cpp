/*
 * Keeps a card's user id and selected image slot in a JSON file beside the flash file, both named
 * after the card's stem in the state folder. With persistence off no path is handed out, loading
 * gives the defaults and saving does nothing, so callers need no case of their own.
 */
#include "sim/card/CardPersistence.h"

#include "sim/card/Flash.h"
#include "sim/card/StateFile.h"

#include <nlohmann/json.hpp>

#include <cstdio>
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
    // A journal without its flash file counts as earlier contents too.
    return !options_.persist || (!fs::exists(file(".flash")) && !fs::exists(Flash::journalOf(file(".flash"))));
}

CardPersistence::State CardPersistence::load(uint32_t bootSlot) const
{
    State loaded{0, bootSlot};
    if (!options_.persist)
        return loaded;
    std::ifstream in(file(".json"));
    // With exceptions off, a missing or malformed file parses to a discarded value, which is no
    // object, so the defaults stand. Each field is then checked by itself: a negative or textual
    // slot leaves bootSlot but keeps a good user card id.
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
    const std::string text =
        nlohmann::json{{"userCardId", state.userCardId}, {"selectedSlot", state.selectedSlot}}.dump();
    const fs::path path = file(".json");
    if (!statefile::replace(path, [&](int fd) { return statefile::writeAt(fd, text.data(), text.size(), 0); }))
        std::fprintf(stderr, "simulated card: cannot write %s\n", path.c_str());
}

} // namespace sim
