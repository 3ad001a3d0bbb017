#pragma once

#include <cstdint>

namespace tvb {

// Software acceptance filter of one FlexRay controller: per channel (0 = A, 1 = B) an optional
// ascending list of frame ids. The lists belong to the controller's filter operation, which sets
// and frees them; the decoder only reads them and moves the search cursor.
//
// The frames of one cycle arrive in ascending id order, so each lookup resumes where the previous
// one stopped and a cycle costs one pass over the list.
struct FrameIdFilter {
    uint32_t* list[2] = {nullptr, nullptr}; // null: the channel accepts every frame
    uint32_t count[2] = {0, 0};
    uint32_t searchPosition[2] = {0, 0};
    uint32_t lastFrameId[2] = {0, 0};

    // An info packet starts a new cycle.
    void RestartSearch()
    {
        searchPosition[0] = 0;
        searchPosition[1] = 0;
    }

    // channelWord bit 0 selects channel A, anything else channel B.
    bool Accept(uint32_t channelWord, uint32_t frameId)
    {
        const unsigned c = (channelWord & 1u) ? 0 : 1;
        const uint32_t* ids = list[c];
        if (ids == nullptr)
            return true;
        uint32_t j = frameId < lastFrameId[c] ? 0 : searchPosition[c];
        bool accepted = false;
        for (; j < count[c]; ++j) {
            if (ids[j] >= frameId) {
                accepted = ids[j] == frameId;
                break;
            }
        }
        searchPosition[c] = j;
        lastFrameId[c] = frameId;
        return accepted;
    }
};

} // namespace tvb
