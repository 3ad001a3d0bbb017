#pragma once

// The four-part version as the card API reports it inside its records (card information, flash
// image information, controller records) and as the Qt components hand it to VersionNumber.

#include <cstdint>

struct VersionParts {
    uint32_t major;
    uint32_t minor;
    uint32_t update;
    uint32_t build;
};

static_assert(sizeof(VersionParts) == 16);
