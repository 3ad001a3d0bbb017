#pragma once

#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/tests/support/TreeStubs.h"

#include <QAbstractItemModelTester>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <memory>

// A tree over stub plug-ins (the cards "Card 1" and "Card 2" of the factory "Stub Cards", the trace
// factory "Stub Trace") in a main window, watched by Qt's model tester for its whole life.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { treestubs::journal().clear(); }
    void TearDown() override
    {
        tester.reset();
        model.reset();
    }

    // The plug-ins as the test has set them up; each call makes a new tree.
    ConfigurationTreeModel& makeModel()
    {
        tester.reset();
        model.reset();
        model = std::make_unique<ConfigurationTreeModel>(nullptr, &window);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        return *model;
    }
    void addStandardPlugins()
    {
        plugins.addHardware("Cards", &cards);
        plugins.addTrace("Trace", &traces);
    }
    QModelIndex indexOf(ConfigurationTreeItem* item) const { return model->indexOf(item); }

    treestubs::RecordingLog log;
    treestubs::StubPlugins plugins;
    treestubs::StubHardwareFactory cards{"Stub Cards", {"Card 1", "Card 2"}};
    treestubs::StubTraceFactory traces{"Stub Trace"};
    QMainWindow window;
    std::unique_ptr<ConfigurationTreeModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};
