/*
 * Fills the controller map of a new filter and brings settings into their normal form.
 * normalized() changes its own copy, so the caller's record stays as it was.
 */
#include "plugins/sievex/FilterSettings.h"

FilterSettings::FilterSettings()
{
    for (int controller = 0; controller < kCanControllers; ++controller)
        CanCcFilter.insert(controller, true);
}

FilterSettings normalized(FilterSettings settings)
{
    if (settings.ChannelFilter != 1 && settings.ChannelFilter != 2)
        settings.ChannelFilter = 3;
    settings.FilterType = settings.FilterType && !settings.IDFilterDisabled;
    settings.m_IdFilterCanType = settings.m_IdFilterCanType && settings.m_IdFilterCanEnable;

    // Building a new map drops entries for controllers outside 0 to 7.
    QMap<int, bool> controllers;
    for (int controller = 0; controller < FilterSettings::kCanControllers; ++controller)
        controllers.insert(controller, settings.CanCcFilter.value(controller, false));
    settings.CanCcFilter = controllers;

    // Keys arrive in ascending order, so the end is the right hint for each insertion.
    QMap<int, bool> frameIds;
    for (auto it = settings.FrIdList.cbegin(); it != settings.FrIdList.cend(); ++it)
        frameIds.insert(frameIds.cend(), it.key(), true);
    settings.FrIdList = frameIds;

    settings.CanIdSet = CanIdIntervals::fromEntries(settings.CanIdList);
    return settings;
}
