/*
 * Registers a GoogleTest environment during static initialisation, before any test runs.
 */
#include "addonry/tests/QtTestApplication.h"

namespace {
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);
}
