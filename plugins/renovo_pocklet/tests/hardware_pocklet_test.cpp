// The device model's read over a scripted libRelayo.so: the calls it makes on every path, the
// close after each, what it stores, and that every output it hands over starts zeroed.
#include "plugins/renovo_pocklet/Hardware_Pocklet.h"
#include "plugins/renovo_pocklet/Relayo.h"
#include "plugins/renovo_pocklet/tests/FakeRelayoLibrary.h"

#include "addonry/Addonry.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

bool sameRecord(const COM_HwConfig& a, const COM_HwConfig& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

COM_HwConfig zeroConfig()
{
    COM_HwConfig config;
    std::memset(&config, 0, sizeof config);
    return config;
}

// The process's client bound to the "complete" fake, and a model at 10.0.0.7 built before each
// test; its own read at construction finds no device, so it starts with nothing stored.
class ModelOnFakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qApp->setProperty("IpAddress", QVariant());
        unboundResult = Hardware_Pocklet().update();
        Addonry::getInstance()->setPluginPath({QDir(FakeRelayoLibrary::folder("complete"))});
        boundResult = Relayo::instance()->load();
        Addonry::getInstance()->setPluginPath({});
    }
    void SetUp() override
    {
        ASSERT_EQ(boundResult, 0) << Relayo::instance()->errorString().toStdString();
        fake.script({COM_NO_REPLY});
        qApp->setProperty("IpAddress", "10.0.0.7");
        model = std::make_unique<Hardware_Pocklet>();
    }
    void TearDown() override
    {
        model.reset();
        qApp->setProperty("IpAddress", QVariant());
    }

    static inline int unboundResult = -1;
    static inline int boundResult = -1;
    FakeRelayoLibrary fake{"complete"};
    std::unique_ptr<Hardware_Pocklet> model;
};

TEST_F(ModelOnFakeTest, ReadsNothingWhileTheLibraryIsNotBound)
{
    EXPECT_EQ(unboundResult, COM_NOT_SUPPORTED);
}

struct ReadCase {
    const char* name;
    FakeRelayoScript script;
    const char* calls;
    int result;
    bool configStored; // with the interface version
    bool macStored;
};

class ReadPathTest : public ModelOnFakeTest, public ::testing::WithParamInterface<ReadCase> {};

// Version, configuration, MAC address in this order; a failure ends the read with its code, and
// every read that got a connection closes it.
TEST_P(ReadPathTest, CallsInOrderAndClosesOnEveryPathPastTheOpen)
{
    const ReadCase& c = GetParam();
    QSignalSpy versions(model.get(), &Hardware_Pocklet::signalInterfaceVersion);
    QSignalSpy configs(model.get(), &Hardware_Pocklet::signalHardwareInfo);
    QSignalSpy macs(model.get(), &Hardware_Pocklet::signalMacAddress);
    fake.script(c.script);

    EXPECT_EQ(model->update(), c.result);
    EXPECT_EQ(fake.calls(), c.calls);
    ASSERT_EQ(configs.count(), c.configStored ? 1 : 0);
    ASSERT_EQ(versions.count(), c.configStored ? 1 : 0);
    ASSERT_EQ(macs.count(), c.macStored ? 1 : 0);
    if (c.configStored) {
        EXPECT_TRUE(sameRecord(configs.at(0).at(0).value<COM_HwConfig>(), fakeRelayoHwConfig()));
        EXPECT_EQ(versions.at(0).at(0).toUInt(), 0x01020304u);
    }
    if (c.macStored) {
        EXPECT_EQ(std::memcmp(macs.at(0).at(0).value<COM_MacAddress>().bytes, fakeRelayoMac().bytes, 6), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadPathTest,
    ::testing::Values(
        ReadCase{"AllRead", {}, "open(10.0.0.7:1500) version hwconfig mac close", 0, true, true},
        ReadCase{"OpenFails", {COM_NULL_OUTPUT}, "open(10.0.0.7:1500) ", COM_NULL_OUTPUT, false, false},
        ReadCase{
            "VersionFails", {COM_OK, COM_NO_REPLY}, "open(10.0.0.7:1500) version close", COM_NO_REPLY, false, false},
        ReadCase{"ConfigurationFails",
                 {COM_OK, COM_OK, 0x0101},
                 "open(10.0.0.7:1500) version hwconfig close",
                 0x0101,
                 false,
                 false},
        ReadCase{"MacFails",
                 {COM_OK, COM_OK, COM_OK, 11},
                 "open(10.0.0.7:1500) version hwconfig mac close",
                 11,
                 true,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A status reply of success leaves the library's outputs as they came: the model hands over
// zeroed records, so such a read stores zeros, never bytes of an earlier call.
TEST_F(ModelOnFakeTest, HandsTheLibraryZeroedOutputsOnEveryRead)
{
    fake.script({});
    ASSERT_EQ(model->update(), 0);
    EXPECT_TRUE(fake.outputsCameZeroed());

    QSignalSpy versions(model.get(), &Hardware_Pocklet::signalInterfaceVersion);
    QSignalSpy configs(model.get(), &Hardware_Pocklet::signalHardwareInfo);
    QSignalSpy macs(model.get(), &Hardware_Pocklet::signalMacAddress);
    FakeRelayoScript noPayload;
    noPayload.writeOutputs = false;
    fake.script(noPayload);
    EXPECT_EQ(model->update(), 0);
    EXPECT_TRUE(fake.outputsCameZeroed());
    ASSERT_EQ(configs.count(), 1);
    EXPECT_TRUE(sameRecord(configs.at(0).at(0).value<COM_HwConfig>(), zeroConfig()));
    ASSERT_EQ(versions.count(), 1);
    EXPECT_EQ(versions.at(0).at(0).toUInt(), 0u);
    ASSERT_EQ(macs.count(), 1);
    EXPECT_EQ(macs.at(0).at(0).value<COM_MacAddress>().bytes[1], 0);
}

} // namespace
