#pragma once

#include <array>

// The log view's column settings for "Timestamp", "Source" and "Message", in that order: shown or
// hidden, and the width in pixels (0: none stored, the view keeps its own).
struct DiarexColumnSetting {
    bool visible = true;
    int size = 0;
    bool operator==(const DiarexColumnSetting&) const = default;
};
inline constexpr int kDiarexShownColumns = 3;
using DiarexColumnSettings = std::array<DiarexColumnSetting, kDiarexShownColumns>;
