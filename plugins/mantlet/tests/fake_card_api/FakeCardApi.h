#pragma once

// The card API library of the wrapper's tests: every function logs its call and answers what the
// test scripted. The test reaches the script of the loaded library through the export
// fakeCardApiScript.

#include "cardapi/api/tvBase.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakeapi {

struct Script {
    // The answer of each function by name; 0 for a name not listed. tvGetErrorType and
    // tvGetErrorCode answer the fields of their argument unless listed.
    std::map<std::string, tvErrorValue> results;
    // Answers of tvbSetBusTermination and tvbGetBusTermination by termination index, before
    // `results`.
    std::map<uint32_t, tvErrorValue> terminationResults;
    // One line per call: the name, then every argument (numbers in decimal, pointers as "ptr" or
    // "null", records by value as "rec").
    std::vector<std::string> calls;
    // How often each function was called.
    std::map<std::string, uint32_t> callCounts;

    // What the three enumerations hand out on success, each as a new list (null when empty), every
    // record with a new chain of `controllers`.
    std::vector<tvCardInfoV2> firstGeneration;
    std::vector<tvCardInfoV3> secondGeneration;
    std::vector<tvCardInfo> fullRecords;
    std::vector<tvCcInfo> controllers;
    // What tvbGetInfoTarvic hands out, with `controllers`.
    tvCardInfo infoRecord{};
    // What tvGetErrorText hands out.
    std::string errorText = "scripted text";
    // The state tvbGetBusTermination and tvbGetBusTerminationCc write: the index or channel asked.
    bool writeTerminationState = true;
    // The record tvbGetNumberCcs writes on success, all 8 bytes as the USB card does (a PCI-family
    // card writes the first 5): one count per controller kind, FlexRay, CAN, LIN, MOST and
    // self-synchronisation.
    std::array<uint8_t, 8> controllerCounts{2, 4, 0, 0, 1, 0, 0, 0};

    // Lists, records and texts handed out and not yet released, with their release kind.
    std::map<const void*, int32_t> outstanding;

    // The flash of the image slots, each flashSlotBytes long and erased (0xFF) until written. The
    // slot calls erase, write and read their slot; tvbReconfigureStart and the single-word calls
    // slot 0. A write clears bits only, as flash does; an address past the slot answers 102.
    std::map<uint32_t, std::vector<uint8_t>> flash;
    uint32_t flashSlotBytes = 0x10000;
    // Cells that do not program: the byte a slot's address reads back whatever was written.
    std::map<uint32_t, uint8_t> stuckBytes;
    // Answers before `results`: by function name and the address of a flash call (the slot of
    // tvbReconfigureStartV2 and tvbFWGetImageInfo), and by function name and the call's number
    // (from 1) among the calls of that name.
    std::map<std::string, std::map<uint32_t, tvErrorValue>> resultsAt;
    std::map<std::string, std::map<uint32_t, tvErrorValue>> resultsOnCall;
    // What tvbFWGetImageInfo writes for a slot; a slot not listed is left as it was.
    std::map<uint32_t, tvFWImageInfo> images;
    // Runs after each call was logged, in the calling thread, with its log line.
    std::function<void(const std::string&)> onCall;

    // What tvbReceive hands out, one list per call, each one block as the driver builds it: that
    // many notification packets, the time stamp holding the list's number (from 1) and the counter
    // the packet's index. No list left: a null list. Every list counts in `listsHandedOut`.
    std::deque<uint32_t> packetLists;
    uint32_t listsHandedOut = 0;
    // When set, tvbReceive answers through it instead, and tvFreeMemory (kind 2) gives its lists
    // to releaseList.
    std::function<tvErrorValue(tvHandle, tvPacket**)> receive;
    std::function<void(tvPacket*)> releaseList;
    std::set<const void*> receivedLists;
};

// The handle tvbOpen writes.
inline const tvHandle kHandle = reinterpret_cast<tvHandle>(uintptr_t(0x7A11));

} // namespace fakeapi

extern "C" {
using FakeCardApiScriptFunction = fakeapi::Script* (*)();
}
