#pragma once

#include "plugins/sievex/CanIdIntervals.h"

#include <QMap>
#include <QStringList>

// The packet filter's rules as one value record, in the state of a new filter. Fields that have an
// element in the filter's configuration section bear that element's name. Copies share the maps
// and the list until one is changed.
struct FilterSettings {
    int ChannelFilter = 3; // FlexRay channel mask: 1 channel A, 2 channel B, 3 both
    bool showNULL = true;
    bool showData = true;
    bool showValid = true;
    bool showInValid = true;
    QMap<int, bool> FrIdList;    // frame ids of the frame-id filter; a key present is a member
    QMap<int, bool> CanCcFilter; // 0-based CAN controller -> enabled; no entry is disabled
    bool IDFilterDisabled = true;
    bool FilterType = true; // true: only listed frame ids pass; false: listed ones fail
    bool m_IdFilterCanEnable = false;
    bool m_IdFilterCanType = false; // true: only listed CAN ids pass; false: listed ones fail
    CanIdIntervals CanIdSet;        // every identifier CanIdList names; derived, never stored
    QStringList CanIdList;          // the CAN id entries as typed
    bool showFlexRay = true;
    bool showCAN = true;
    bool showTX = true;
    bool showRX = true;
    bool showInfo = true;
    bool showState = true;
    bool showError = true;
    bool showNotification = true;
    bool showNM = true;
    bool showTrigger = true;
    bool m_showCANTX = true;
    bool m_showCANRX = true;
    bool showCANERROR = true;
    bool m_ShowCanData = true;
    bool m_ShowCanRemote = true;
    bool m_ShowCanStandard = true;
    bool m_ShowCanExtended = true;
    bool startUpOnly = false; // pause after kStartUpPackets accepted packets

    // The CAN controllers the dialog offers, "CAN 1" to "CAN 8".
    static constexpr int kCanControllers = 8;
    static constexpr int kStartUpPackets = 10000;

    FilterSettings();
    bool operator==(const FilterSettings&) const = default;
};

// The settings as the filter's dialog gives them back after being given them: CanIdSet rebuilt
// from CanIdList, a channel mask other than 1 or 2 as 3, FilterType cleared while the frame-id
// filter is off and m_IdFilterCanType while the CAN id filter is off, CanCcFilter as exactly the
// controllers 0 to 7 (a missing one disabled), every FrIdList member true. Loading a section ends
// with it.
FilterSettings normalized(FilterSettings settings);
