// One application without a display for every test of the program.
#include "addonry/tests/QtTestApplication.h"

namespace {

::testing::Environment* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

} // namespace
