// The one application of the test program, without a display.
#include "addonry/tests/QtTestApplication.h"

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

} // namespace
