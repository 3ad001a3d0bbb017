#pragma once

// The two words a firmware image starts with, which a card with an image table reads from the
// start of each flash slot to report the slot's image: the type word (the controllers the image
// drives: FlexRay in bits 0-3, CAN in bits 4-7) and the version word (a firmware version word:
// major in bits 16-23, minor 8-15, build 0-7; there is no update part). Both little-endian. A
// container's header states an image's facts beside it; the card knows only these words, so an
// image whose first bytes are not such words reads as whatever they happen to hold.

#include <cstdint>

namespace tv::image {

inline constexpr uint32_t kTypeWordOffset = 0x0;
inline constexpr uint32_t kVersionWordOffset = 0x4;
inline constexpr uint32_t kWordsBytes = 8;

// 0x42 for an image driving two FlexRay and four CAN controllers.
constexpr uint32_t typeWord(uint32_t flexray, uint32_t can)
{
    return (flexray & 0xF) | (can & 0xF) << 4;
}

// 0x00060402 for 6.4.x.2.
constexpr uint32_t versionWord(uint32_t major, uint32_t minor, uint32_t build)
{
    return (major & 0xFF) << 16 | (minor & 0xFF) << 8 | (build & 0xFF);
}

} // namespace tv::image
