#pragma once

#include "plugins/renovo_pocklet/tests/fake_relayo/FakeRelayoControl.h"

#include <QLibrary>
#include <QString>

#include <gtest/gtest.h>

// One of the fake libRelayo.so builds (renovo-pocklet-fakes/<variant>/), loaded for its controls.
// Loading it here keeps it loaded for the rest of the program, as a bound library stays.
class FakeRelayoLibrary {
public:
    static QString folder(const char* variant) { return QStringLiteral(TV_POCKLET_FAKES "/") + QLatin1String(variant); }

    explicit FakeRelayoLibrary(const char* variant) : library_(folder(variant) + QStringLiteral("/libRelayo.so"))
    {
        EXPECT_TRUE(library_.load()) << library_.errorString().toStdString();
    }

    void script(FakeRelayoScript script) { control<FakeRelayoSetScript>("FakeRelayo_SetScript")(script); }
    // The calls since the last script, "open(host:port) version hwconfig mac close".
    QString calls() { return QString::fromLatin1(control<FakeRelayoCalls>("FakeRelayo_Calls")()); }
    bool outputsCameZeroed() { return control<FakeRelayoOutputsCameZeroed>("FakeRelayo_OutputsCameZeroed")(); }

private:
    template <typename Function>
    Function control(const char* name)
    {
        auto function = reinterpret_cast<Function>(library_.resolve(name));
        if (!function)
            throw std::runtime_error(std::string("the fake lacks ") + name);
        return function;
    }

    QLibrary library_;
};
