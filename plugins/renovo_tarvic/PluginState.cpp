/*
 * Builds the shared state on the first call and returns that same object afterwards.
 */
#include "plugins/renovo_tarvic/PluginState.h"

PluginState& PluginState::instance()
{
    static PluginState state;
    return state;
}
