/*
 * Checks how the plug-in's root turns the wrapper's card records into card objects for the host.
 * The fixture scripts three cards on the recording wrapper before each test; a test then calls
 * getHardwareList and compares the returned objects, the wrapper's recorded calls and the root's
 * log lines. Ownership runs through the cases: cards listed with a parent belong to it, cards
 * listed without one are deleted by the test. The remaining cases cover the end record, a failing
 * enumeration, a root not yet bound, and the interface as Qt's meta-object system sees it.
 */
#include "plugins/renovo_tarvic/Hardware.h"
#include "plugins/renovo_tarvic/tests/CardUpdateTest.h"

#include <memory>

namespace {

using Card = FakeCardMantlet::Card;

QStringList namesOf(const QList<iUpdaterHardware::BrowserHardwareIF*>& cards)
{
    QStringList names;
    for (iUpdaterHardware::BrowserHardwareIF* card : cards)
        names.append(card->getHardwareName());
    return names;
}

// The root on the recording wrapper: what it lists, and what it asks of the wrapper.
class ScoutaTarvicTest : public CardUpdateTest {
protected:
    void SetUp() override
    {
        CardUpdateTest::SetUp();
        // Given out of order on purpose: the keys 7, 2, 4 have to come back as 2, 4, 7. The three
        // numbers of a record are card id, device type and serial number, so type 9 with 880001 is
        // expected as "Tarvic PMCII 880001".
        mantlet.setCards({{7, FakeCardMantlet::info({7, 14, 200001})},
                          {2, FakeCardMantlet::info({2, 9, 880001})},
                          {4, FakeCardMantlet::info({4, 5, 1234})}});
    }
};

TEST_F(ScoutaTarvicTest, ListsOneNewCardObjectPerCardInCardIdOrder)
{
    QObject host;
    const QList<iUpdaterHardware::BrowserHardwareIF*> cards = root.getHardwareList(&host);
    EXPECT_EQ(namesOf(cards), QStringList({"Tarvic PMCII 880001", "Tarvic VorudarII 1234", "Tarvic USB 200001"}));
    for (iUpdaterHardware::BrowserHardwareIF* card : cards) {
        EXPECT_EQ(card->parent(), &host);
        EXPECT_STREQ(card->metaObject()->className(), "Hardware");
    }
    // Index 2 is the last in card id order, so it is the USB card with id 7 although it was
    // scripted first.
    EXPECT_EQ(static_cast<Hardware*>(cards.at(2))->getCardId(), 7u);
    EXPECT_EQ(mantlet.callNames().first(), "getEnumTarvics");
}

TEST_F(ScoutaTarvicTest, TwoRefreshesGiveTwoIndependentSets)
{
    // As the update program asks: without a parent, deleting each set itself.
    const QList<iUpdaterHardware::BrowserHardwareIF*> first = root.getHardwareList(nullptr);
    // A QPointer turns null when its object is deleted, so these show later whether the first set
    // outlived the second without touching freed memory.
    const QList<QPointer<iUpdaterHardware::BrowserHardwareIF>> kept(first.cbegin(), first.cend());
    QObject host;
    const QList<iUpdaterHardware::BrowserHardwareIF*> second = root.getHardwareList(&host);
    ASSERT_EQ(first.size(), 3);
    ASSERT_EQ(second.size(), 3);
    for (iUpdaterHardware::BrowserHardwareIF* card : first)
        EXPECT_EQ(card->parent(), nullptr);
    for (iUpdaterHardware::BrowserHardwareIF* card : second) {
        EXPECT_FALSE(first.contains(card));
        EXPECT_EQ(card->parent(), &host);
    }
    EXPECT_EQ(namesOf(first), namesOf(second));
    // Deleted before host goes out of scope: a QObject leaves its parent's child list as it is
    // destroyed, so host does not delete these again.
    qDeleteAll(second);
    for (const auto& card : kept)
        EXPECT_FALSE(card.isNull()) << "a later listing leaves an earlier one alone";
    // No parent owns this set, so the test has to free it.
    qDeleteAll(first);
}

TEST_F(ScoutaTarvicTest, TheNoCardRecordEndsTheListing)
{
    // Whatever follows a record of card id 0 in card id order is not listed.
    iMantlet::CardMap cards{{1, FakeCardMantlet::info({1, 9, 880001})},
                            {3, FakeCardMantlet::info({0, 0, 0})},
                            {5, FakeCardMantlet::info({5, 14, 200001})}};
    // Key 3 carries a record whose own card id is 0. Card 1 before it is listed, card 5 behind it
    // is not, so one name remains.
    mantlet.setCards(cards);
    QObject host;
    EXPECT_EQ(namesOf(root.getHardwareList(&host)), QStringList{"Tarvic PMCII 880001"});

    // What the card API answers when no card is there at all.
    mantlet.setCards({{0, FakeCardMantlet::info({0, 0, 0})}});
    // Only the returned list is checked, since host still owns the card object of the listing
    // above.
    EXPECT_TRUE(root.getHardwareList(&host).isEmpty());
}

TEST_F(ScoutaTarvicTest, AnEnumerationErrorIsOneLineAndNoCards)
{
    mantlet.setResult("getEnumTarvics", 0x4c00007f);
    mantlet.setErrorText(0x4c00007f, "function not implemented");
    QSignalSpy log(&root, &iUpdaterHardware::BrowserPluginIF::logMessage);
    QObject host;
    EXPECT_TRUE(root.getHardwareList(&host).isEmpty());
    // One line with source, text and level 3; the text holds the code as hexadecimal and the
    // wrapper's words for it.
    EXPECT_EQ(linesOf(log), QList<Line>({{"Tarvic", "getEnum-error 0x4c00007f : function not implemented", 3}}));
    EXPECT_TRUE(host.children().isEmpty());
    EXPECT_FALSE(root.errorString().isEmpty());

    // The error is still scripted, so the second refresh logs again: 1 + 1 = 2 lines.
    EXPECT_TRUE(root.getHardwareList(&host).isEmpty());
    EXPECT_EQ(log.count(), 2) << "one line per refresh";
}

TEST_F(ScoutaTarvicTest, ANewRootListsNothingAndAsksTheWrapperNothing)
{
    // This root is separate from the fixture's and gets no wrapper, so the empty call record shows
    // that listing returned before any card access.
    Scouta_Tarvic fresh;
    EXPECT_FALSE(fresh.isOperational());
    QObject host;
    EXPECT_TRUE(fresh.getHardwareList(&host).isEmpty());
    EXPECT_TRUE(mantlet.calls().isEmpty());
    EXPECT_TRUE(host.children().isEmpty());
}

TEST_F(ScoutaTarvicTest, IsTheHostsPluginInterfaceUnderItsOwnName)
{
    EXPECT_STREQ(root.metaObject()->className(), "Scouta_Tarvic");
    // The interface is a base class, so its address is compared after a static_cast; the two
    // pointers need not be equal as raw addresses in every class layout.
    EXPECT_EQ(root.qt_metacast("iUpdaterHardware::BrowserPluginIF"),
              static_cast<iUpdaterHardware::BrowserPluginIF*>(&root));
    EXPECT_EQ(root.qt_metacast("Scouta_Tarvic"), &root);
    EXPECT_EQ(root.parent(), nullptr);
    EXPECT_EQ(Scouta_Tarvic::instance(), Scouta_Tarvic::instance());
    EXPECT_EQ(Scouta_Tarvic::instance()->parent(), nullptr);
    EXPECT_FALSE(Scouta_Tarvic::instance()->isOperational()) << "until init bound both plug-ins";

    // Both forms of the host's signal reach a listener connected by signature, the short one as
    // information.
    QSignalSpy heard(&root, SIGNAL(logMessage(QString, QString, int)));
    // Emitting through the interface pointer takes the default level from the interface's own
    // declaration, since default arguments follow the static type.
    iUpdaterHardware::BrowserPluginIF* asInterface = &root;
    emit asInterface->logMessage("Tarvic", "three", 3);
    emit asInterface->logMessage("Tarvic", "default");
    EXPECT_EQ(linesOf(heard), QList<Line>({{"Tarvic", "three", 3}, {"Tarvic", "default", 1}}));
}

} // namespace
