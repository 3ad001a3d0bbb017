/*
 * Registers one Qt application environment with gtest, however many test files include this
 * header, and quotes QStrings in failure messages.
 */
#pragma once

#include "addonry/tests/QtTestApplication.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

inline ::testing::Environment* const guiExtTestEnvironment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// Texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
