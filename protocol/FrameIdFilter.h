#pragma once

#include <cstdint>

namespace tv::frameid {

// One lookup of `frameId` in an ascending list of `count` ids. The search resumes at `cursor`
// unless the id is below `lastId` (a new cycle, or ids out of order), when it starts again at the
// list's start; it stops at the first id not below the frame id. Afterwards `cursor` is where it
// stopped and `lastId` the frame id. True when the list holds the id.
inline bool Lookup(const uint32_t* ids, uint32_t count, uint32_t& cursor, uint32_t& lastId, uint32_t frameId)
{
    uint32_t j = frameId < lastId ? 0 : cursor;
    bool accepted = false;
    for (; j < count; ++j) {
        if (ids[j] >= frameId) {
            accepted = ids[j] == frameId;
            break;
        }
    }
    cursor = j;
    lastId = frameId;
    return accepted;
}

} // namespace tv::frameid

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
        if (list[c] == nullptr)
            return true;
        return tv::frameid::Lookup(list[c], count[c], searchPosition[c], lastFrameId[c], frameId);
    }
};

} // namespace tvb
