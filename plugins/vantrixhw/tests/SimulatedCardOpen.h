#pragma once

#include "addonry/Addonry.h"
#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/PluginFactory.h"

#include <QDir>

#include <gtest/gtest.h>

// A test on the one simulated card of its program (SimulatedCardEnvironment), opened through the
// card API wrapper the plug-in finds, as the card plug-in opens it, and closed after the test.
class SimulatedCardOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        Addonry::getInstance()->setPluginPath({QDir(TV_PLUGIN_FOLDER)});
        ASSERT_TRUE(PluginFactory::instance()->init());
        iMantlet::CardMap cards;
        ASSERT_EQ(gMantlet->getEnumTarvics(cards), 0u);
        ASSERT_EQ(cards.size(), 1);
        ASSERT_EQ(gMantlet->tvbOpen(&handle, cards.firstKey()), 0u);
    }
    void TearDown() override
    {
        if (handle != nullptr)
            gMantlet->tvbClose(handle);
    }

    tvHandle handle = nullptr;
};
