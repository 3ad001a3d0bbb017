#pragma once

// What the trace tables' tests share: one application for the program, Qt's model checker with
// its complaints collected, and record comparison.

#include "addonry/tests/ModelChecks.h"
#include "addonry/tests/QtTestApplication.h"
#include "plugins/ledgero/FrameModelBase.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ledgerotest {

inline const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

inline bool Same(const TarvicPacket* a, const TarvicPacket& b)
{
    return a != nullptr && std::memcmp(a, &b, sizeof b) == 0;
}

inline bool Add(FrameModelBase& model, TarvicPacket record)
{
    return model.AddItem(&record);
}

using ::ModelChecks;

} // namespace ledgerotest
