#pragma once

// What the log view's tests share: one application for the program, XML sections, and a log
// filled with messages of given kinds.

#include "addonry/tests/QtTestApplication.h"
#include "plugins/diarex/Diarex.h"

#include <QDomDocument>
#include <QDomElement>

#include <gtest/gtest.h>

#include <initializer_list>

namespace diarextest {

inline const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// The element "DiarexConfig" of a fresh document, with `children` (XML text) inside.
inline QDomElement Section(QDomDocument& document, const QString& children = QString())
{
    document.setContent("<DiarexConfig>" + children + "</DiarexConfig>");
    return document.documentElement();
}

// One message per kind, numbered in order: "message 0", "message 1", ...
inline void Fill(Diarex& log, std::initializer_list<int> types)
{
    int n = 0;
    for (int type : types)
        log.logMessage("test", QString("message %1").arg(n++), type);
}

} // namespace diarextest
