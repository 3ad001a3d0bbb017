#pragma once

// The card API library of the wrapper's tests: every function logs its call and answers what the
// test scripted. The test reaches the script of the loaded library through the export
// fakeCardApiScript.

#include "cardapi/api/tvBase.h"

#include <cstdint>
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

    // Lists, records and texts handed out and not yet released, with their release kind.
    std::map<const void*, int32_t> outstanding;
};

// The handle tvbOpen writes.
inline const tvHandle kHandle = reinterpret_cast<tvHandle>(uintptr_t(0x7A11));

} // namespace fakeapi

extern "C" {
using FakeCardApiScriptFunction = fakeapi::Script* (*)();
}
