#include "plugins/vantrixhw/tests/HardwareTest.h"

#include "plugins/vantrixhw/controllers/CommunicationControllerBase.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerList.h"

#include <QDomDocument>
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
    // What the event loop does between two passes: the factory's listing is let go.
    void NextPass() { QCoreApplication::sendPostedEvents(factory, QEvent::MetaCall); }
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

// A start with a configuration of any number of cards, a load, a double click: the analyser asks
// for the list and for objects many times in one pass of the event loop, and the card API lists
// the cards once (the analyser's start took 126 listings over its largest configuration, a minute
// over 1,000 cards). The next pass lists them anew.
TEST_F(Factory, TheCardsAreListedOnceInAPassOfTheEventLoop)
{
    NextPass();
    const auto listings = [this] { return fake.callNames().count("getEnumTarvics"); };
    const qsizetype before = listings();
    EXPECT_EQ(Identifiers(factory->getHardwareList()), QStringList({usb.getIdentifier(), Identifier()}));
    for (int card = 0; card < 100; ++card)
        ASSERT_NE(factory->getHardware(QStringLiteral("Tarvic PMCII %1").arg(700000 + card)), nullptr);
    ASSERT_NE(factory->getHardware(Identifier()), nullptr);
    EXPECT_EQ(Identifiers(factory->getHardwareList()), QStringList({usb.getIdentifier()}));
    EXPECT_EQ(listings() - before, 1);

    // A card that came meanwhile is listed in the next pass.
    const TarvicInfo later = FakeMantlet::card(8, 9, 777777, 1, 1);
    fake.setCards({{3, usb}, {kCardId, Card()}, {8, later}});
    EXPECT_EQ(Identifiers(factory->getHardwareList()), QStringList({usb.getIdentifier()}));
    NextPass();
    EXPECT_EQ(Identifiers(factory->getHardwareList()), QStringList({usb.getIdentifier(), later.getIdentifier()}));
    EXPECT_EQ(listings() - before, 2);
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
    NextPass();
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

// "PMC II 880001" reads as the PMC card 880001, whose name is "Tarvic PMC 880001".
TEST_F(Factory, ANameThatReadsAsAPresentCardGetsThatCardsOneObject)
{
    const TarvicInfo pmc = FakeMantlet::card(6, 7, 880001, 2, 2);
    fake.setCards({{6, pmc}});
    ASSERT_EQ(pmc.getIdentifier(), "Tarvic PMC 880001");

    auto* hardware = factory->getHardware("PMC II 880001");
    ASSERT_NE(hardware, nullptr);
    EXPECT_EQ(hardware->getName(), pmc.getIdentifier());
    EXPECT_EQ(factory->getHardware("PMC II 880001"), hardware);
    EXPECT_EQ(factory->getHardware(pmc.getIdentifier()), hardware);
    EXPECT_EQ(factory->hardwareList().size(), 1);

    // The object stands for the card from the start, so its first load keeps the controllers.
    auto* object = static_cast<Hardware*>(hardware);
    EXPECT_EQ(object->cardInfo().getCardId(), 6u);
    QDomDocument document;
    document.setContent(QString("<Hardware><HardwareChannelConfiguration>"
                                "<CommunicationController bustype=\"1\" index=\"1\" enabled=\"0\"/>"
                                "</HardwareChannelConfiguration></Hardware>"));
    QDomNode node = document.documentElement();
    object->load(node);
    for (int bus : {0, 1})
        for (int index : {0, 1}) {
            CommunicationControllerBase* controller = object->controllerList()->findController(bus, index);
            ASSERT_NE(controller, nullptr) << bus << "/" << index;
            EXPECT_EQ(controller->isEnabled(), !(bus == 1 && index == 1)) << bus << "/" << index;
        }
}

// A name that reads as a card nobody has plugged in still gets the object of that name.
TEST_F(Factory, ANameThatReadsAsAnAbsentCardGetsTheOneObjectOfThatName)
{
    auto* hardware = factory->getHardware("PMC II 990001");
    ASSERT_NE(hardware, nullptr);
    EXPECT_EQ(hardware->getName(), "Tarvic PMC 990001");
    EXPECT_EQ(factory->getHardware("PMC II 990001"), hardware);
    EXPECT_EQ(factory->hardwareList().size(), 1);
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
