#pragma once

#include "appservices/Configuration.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "interfaces/DiarexIF.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The analyser started and quit in this process as the program does it, for the tests of the
// whole program: the window from the program's start-up; at the quit the configuration saved to
// the program's file (a save that fails fails the test), the window gone, then the log object
// with the application. A start still running at the test's end is quit then.
class AnalyserRunTest : public ::testing::Test {
protected:
    void TearDown() override { Quit(); }

    VantrixV2& Start()
    {
        window = Vantrix::startUp(*qApp);
        return *window;
    }
    void Quit()
    {
        if (!window)
            return;
        Configuration* configuration = Configuration::Instance();
        EXPECT_EQ(configuration->save("default"), configuration->getFilePath())
            << configuration->errorString().toStdString();
        window.reset();
        delete Vantrix::logObject();
        Vantrix::setLogObject(nullptr);
    }

    std::unique_ptr<VantrixV2> window;
};
