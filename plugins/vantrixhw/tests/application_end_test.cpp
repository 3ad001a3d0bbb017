#include "plugins/vantrixhw/tests/HardwareTest.h"

#include <QCoreApplication>
#include <QPointer>

// The factory lives until the process ends, after the application object and the plug-ins'
// statics. Objects the analyser did not hand back are released when the application object goes,
// while the wrapper still serves their last card calls.
namespace {

TEST(ApplicationEnd, ReleasesTheObjectsStillHeldAndStopsTheirMeasurement)
{
    int argc = 1;
    char name[] = "vantrixhw_application_end";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    FakeMantlet fake;
    gMantlet = &fake;
    const TarvicInfo card = FakeMantlet::card(5, 9, 123456, 1, 1);
    fake.setCards({{5, card}});

    PluginFactory* factory = PluginFactory::instance(); // made now: follows this application object
    auto* hardware = factory->getHardware(card.getIdentifier());
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    QPointer<QObject> watched(hardware);

    application.reset();

    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(factory->hardwareList().isEmpty());
    EXPECT_EQ(fake.callNames().last(), "tvbClose");
    gMantlet = nullptr;
}

} // namespace
