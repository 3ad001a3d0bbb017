#include "addonry/tests/QtTestApplication.h"

// One application object for the whole test program.
namespace {
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);
}
