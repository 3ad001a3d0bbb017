#include "plugins/vantrixhw/tests/HardwareTest.h"

#include <QPointer>

// The factory's card list and the hardware objects it makes, keeps and takes back.
namespace {

class Factory : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        fake.setCards({{3, usb}, {0, unopenable}, {kCardId, Card()}});
    }
    void TearDown() override
    {
        factory->releaseAllHardware();
        HardwareTest::TearDown();
    }
    static QStringList Identifiers(const QList<HardwareListEntry>& entries)
    {
        QStringList identifiers;
        for (const HardwareListEntry& entry : entries)
            identifiers.append(entry.identifier);
        return identifiers;
    }

    PluginFactory* factory = PluginFactory::instance();
    const TarvicInfo usb = FakeMantlet::card(3, 14, 400123, 1, 3);
    const TarvicInfo unopenable = FakeMantlet::card(0, 9, 555555, 2, 4);
};

TEST_F(Factory, ListsTheCardsPresentByCardIdWithoutCardIdZero)
{
    const QList<HardwareListEntry> entries = factory->getHardwareList();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(Identifiers(entries), QStringList({usb.getIdentifier(), Identifier()}));
    EXPECT_EQ(entries[0].info, usb.toText());
    EXPECT_EQ(entries[0].factory, factory);
}

TEST_F(Factory, ACardWithAnObjectIsNotListedAgainUntilTheObjectIsReleased)
{
    iVantrixHardware::VantrixHardwareIF* hardware = factory->getHardware(Identifier());
    ASSERT_NE(hardware, nullptr);
    EXPECT_EQ(factory->getHardware(Identifier()), hardware);
    EXPECT_EQ(factory->hardwareList().size(), 1);
    EXPECT_EQ(hardware->parent(), factory);
    EXPECT_EQ(hardware->getName(), Identifier());
    EXPECT_EQ(Identifiers(factory->getHardwareList()), QStringList({usb.getIdentifier()}));

    QPointer<QObject> watched(hardware);
    factory->releaseHardware(hardware);
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(factory->hardwareList().isEmpty());
    EXPECT_EQ(Identifiers(factory->getHardwareList()), QStringList({usb.getIdentifier(), Identifier()}));
}

TEST_F(Factory, ReleasingNullOrAForeignObjectDoesNothing)
{
    factory->getHardware(Identifier());
    factory->releaseHardware(nullptr);
    Make();
    factory->releaseHardware(hardware.get()); // not made by the factory: left to its owner
    EXPECT_EQ(factory->hardwareList().size(), 1);
}

TEST_F(Factory, AnAbsentCardGetsAnObjectAndIsNotListedOnceItComes)
{
    const TarvicInfo later = FakeMantlet::card(8, 9, 777777, 1, 1);
    auto* hardware = factory->getHardware(later.getIdentifier());
    ASSERT_NE(hardware, nullptr);
    EXPECT_EQ(hardware->getName(), later.getIdentifier());
    EXPECT_FALSE(hardware->updateInfo());
    EXPECT_TRUE(hardware->getInfo().startsWith("Hardware not found\n\n"));

    fake.setCards({{8, later}});
    EXPECT_TRUE(factory->getHardwareList().isEmpty());
    EXPECT_EQ(factory->getHardware(later.getIdentifier()), hardware);
}

TEST_F(Factory, NoCardListNoObjectAndAnEmptyList)
{
    fake.setResult("getEnumTarvics", 0x4C00007F);
    EXPECT_TRUE(factory->getHardwareList().isEmpty());
    EXPECT_EQ(factory->getHardware(Identifier()), nullptr);
    EXPECT_TRUE(factory->hardwareList().isEmpty());
}

TEST_F(Factory, TwoObjectsCanCarryOneIdentifierAndAreReleasedByObject)
{
    auto* first = factory->getHardware(Identifier());
    auto* second = factory->getHardware(usb.getIdentifier());
    ASSERT_EQ(second->setHardware(Identifier()), 0);
    EXPECT_EQ(factory->getHardware(Identifier()), first);

    QPointer<QObject> watched(second);
    factory->releaseHardware(second);
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(factory->hardwareList(), QList<Hardware*>({static_cast<Hardware*>(first)}));
}

TEST_F(Factory, ObjectsStillHeldAtTheEndAreReleasedWithTheirMeasurementStopped)
{
    auto* hardware = factory->getHardware(Identifier());
    hardware->monitoringPreStart();
    hardware->monitoringStart(true);
    QPointer<QObject> watched(hardware);

    factory->releaseAllHardware();

    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(fake.callNames().last(), "tvbClose");
}

TEST_F(Factory, NameAndDescription)
{
    EXPECT_EQ(factory->getName(), "Vantrix-Tarvic");
    EXPECT_EQ(factory->getDescription(), "");
    EXPECT_EQ(PluginFactory::instance(), factory);
}

} // namespace
