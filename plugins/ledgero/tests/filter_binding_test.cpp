// The data-trace factory binds the packet filter plug-in through the plug-in manager, and only a
// filter factory of the version it speaks.
#include "addonry/Addonry.h"
#include "plugins/ledgero/Ledgero.h"
#include "plugins/ledgero/LedgeroFactory.h"
#include "plugins/ledgero/tests/TraceTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FilterBinding : public ::testing::Test {
protected:
    void TearDown() override
    {
        qunsetenv("LEDGERO_FILTER_FIXTURE_VERSION");
        Addonry::getInstance()->setPluginPath({});
        LedgeroFactory::instance()->setFilterFactory(nullptr);
    }
    int user_ = 0;
};

// One test: the plug-in manager keeps what it found for the rest of the process.
TEST_F(FilterBinding, OnlyAFilterPluginOfTheSpokenVersionIsUsed)
{
    QTemporaryDir empty;
    Addonry::getInstance()->setPluginPath({QDir(empty.path())});
    EXPECT_EQ(LedgeroFactory::findFilterFactory(&user_), nullptr);

    Addonry::getInstance()->setPluginPath({QDir(TV_LEDGERO_FILTER_FIXTURE_DIR)});
    for (const char* other : {"0x01000001", "0x01000003", "0x02000002"}) {
        qputenv("LEDGERO_FILTER_FIXTURE_VERSION", other);
        EXPECT_EQ(LedgeroFactory::findFilterFactory(&user_), nullptr) << other;
    }
    qunsetenv("LEDGERO_FILTER_FIXTURE_VERSION");
    iSievex::SievexFactoryIF* factory = LedgeroFactory::findFilterFactory(&user_);
    ASSERT_NE(factory, nullptr) << Addonry::getInstance()->getMessages().join("\n").toStdString();
    EXPECT_EQ(factory->version(), 0x01000002);

    // Each trace gets a filter of its own, owned by the trace and heard when it pauses.
    LedgeroFactory::instance()->setFilterFactory(factory);
    Ledgero trace;
    iSievex::SievexIF* filter = trace.filter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->parent(), &trace);
    EXPECT_TRUE(filter->inherits("iSievex::SievexIF"));
    trace.monitoringStart();
    emit filter->pause(true);
    EXPECT_FALSE(trace.isMonitoring());
}

} // namespace
