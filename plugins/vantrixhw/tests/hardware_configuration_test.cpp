/*
 * Checks what a hardware object answers, logs and signals when it is told to take another card,
 * and what its XML configuration looks like after a load and a save. The move cases run against a
 * fake wrapper holding two cards, so a refused move can be told from a completed one by name,
 * signal, log and number of enumerations. The configuration cases build a document from text, load
 * it, save into a fresh document and compare the result as text. Because that comparison is exact,
 * attributes are sorted before they are joined.
 */
#include "plugins/vantrixhw/tests/HardwareTest.h"

#include <QDomDocument>
#include <QSignalSpy>

// Moving a hardware object to another card, and its three configuration sections.
namespace {

using Configuration = HardwareTest;

// One call of setHardware: -3 is expected while measuring, -1 when the enumeration fails, -2 when
// no listed card has the identifier and 0 when the object has moved.
struct MoveCase {
    const char* name;
    bool measuring;
    tvErrorValue enumeration;
    const char* target; // "other": the second card's identifier
    int result;
};

class Move : public HardwareTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Move, AnswersAndMovesOnlyToACardPresent)
{
    const MoveCase& c = GetParam();
    // The last two numbers give one FlexRay and three CAN controllers, so after the move
    // getCcCount(1) must answer 3.
    const TarvicInfo other = FakeMantlet::card(7, 14, 654321, 1, 3);
    fake.setCards({{kCardId, Card()}, {7, other}});
    Make();
    // The spy is attached to the object once it is made, so it counts only the names the move
    // emits: one on success, none on a refusal.
    QSignalSpy names(hardware.get(), SIGNAL(newName(QString)));
    if (c.measuring)
        hardware->monitoringPreStart();
    fake.setResult("getEnumTarvics", c.enumeration);
    const QString target = QString(c.target) == "other" ? other.getIdentifier() : QString(c.target);

    EXPECT_EQ(hardware->setHardware(target), c.result);

    EXPECT_EQ(hardware->getName(), c.result == 0 ? other.getIdentifier() : Identifier());
    EXPECT_EQ(names.count(), c.result == 0 ? 1 : 0);
    if (c.result == 0) {
        EXPECT_EQ(names.first().first().toString(), other.getIdentifier());
        EXPECT_EQ(hardware->getCcCount(1), 3);
    }
    // Only the refusal during a measurement is logged; a failed enumeration and an unknown
    // identifier are told by the return value alone.
    const QList<LogLine> refused{{Identifier(), "no hardware selection possible during monitoring", 3}};
    EXPECT_EQ(logs, c.result == -3 ? refused : QList<LogLine>());
    // The measurement is checked before the card list is asked for, so a refused move makes no
    // enumeration; the other cases make exactly one, even when it fails.
    EXPECT_EQ(fake.count("getEnumTarvics"), c.measuring ? 0 : 1);
    if (c.measuring)
        hardware->monitoringPostStop();
}

INSTANTIATE_TEST_SUITE_P(Results, Move,
                         ::testing::Values(MoveCase{"measuring", true, 0, "other", -3},
                                           MoveCase{"noCardList", false, 0x4C00007F, "other", -1},
                                           MoveCase{"noSuchCard", false, 0, "Tarvic PMC II 999999", -2},
                                           MoveCase{"moved", false, 0, "other", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The target is the card the object already has: that too is refused with -3 during the
// measurement and answered with 0 after post-stop.
TEST_F(Configuration, AMoveIsAcceptedAgainAfterTheMeasurement)
{
    Make();
    hardware->monitoringPreStart();
    EXPECT_EQ(hardware->setHardware(Identifier()), -3);
    hardware->monitoringPostStop();
    EXPECT_EQ(hardware->setHardware(Identifier()), 0);
}

// The configuration of one hardware element as the analyser stores it. Elements carry one
// attribute at most: their order in the text is not fixed.
QDomDocument Document(const QString& children)
{
    QDomDocument document;
    EXPECT_TRUE(document.setContent("<Hardware>" + children + "</Hardware>"));
    return document;
}

// The elements and their texts, each element's attributes in name order (a document keeps none).
QString Text(const QDomElement& element)
{
    const QDomNamedNodeMap map = element.attributes();
    QStringList attributes;
    for (int i = 0; i < map.count(); ++i)
        attributes << QString(" %1=\"%2\"").arg(map.item(i).nodeName(), map.item(i).nodeValue());
    attributes.sort();
    QString children;
    // Nodes that are neither elements nor text, such as XML comments, are left out of the result.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            children += Text(child.toElement());
        else if (child.isText())
            children += child.toText().data();
    }
    // An element without children and one whose text is empty both come out as "/>", so a
    // comparison cannot tell them apart.
    const QString head = "<" + element.tagName() + attributes.join("");
    return children.isEmpty() ? head + "/>" : head + ">" + children + "</" + element.tagName() + ">";
}

QString Saved(Hardware& hardware)
{
    QDomDocument document;
    QDomNode root = document.appendChild(document.createElement("Hardware"));
    hardware.save(root);
    return Text(root.toElement());
}

const char kChannels[] =
    R"(<HardwareChannelConfiguration><CommunicationController bustype="1"/></HardwareChannelConfiguration>)";
// Loading this single attribute and saving again gives the full attribute list of kBuffersSaved.
const char kBuffers[] = R"(<BufferConfiguration><Buffer Bus="CAN"/></BufferConfiguration>)";
// A CAN buffer with every attribute at its default.
const char kBuffersSaved[] = R"(<BufferConfiguration><Buffer Bus="CAN" CC="0" Data="" Flags="0" Id="1" Length="0")"
                             R"( TimerEnabled="0" TimerValue="1000"/></BufferConfiguration>)";
// Trigger lines as the trigger object writes them.
QString TriggerLine(int index)
{
    return QString(R"(<Line index="%1"><Condition>0</Condition><onEdge>0</onEdge><onCycle>0</onCycle>)"
                   R"(<onSlotChA>1</onSlotChA><onSlotChB>1</onSlotChB><TriggerLineToConfigure>0</TriggerLineToConfigure>)"
                   R"(<TriggerGeneratingCC>0</TriggerGeneratingCC></Line>)")
        .arg(index);
}
const QString kTrigger1 = "<Trigger>" + TriggerLine(1) + "</Trigger>";
const QString kTrigger2 = "<Trigger>" + TriggerLine(2) + "</Trigger>";

TEST_F(Configuration, SavesTheThreeSectionsInOrder)
{
    Make();
    EXPECT_EQ(Saved(*hardware), "<Hardware><HardwareChannelConfiguration/><BufferConfiguration/><Trigger/></Hardware>");
}

// Both texts are the children of the Hardware element, without the element itself: sections is
// loaded, saved is expected back.
struct LoadCase {
    const char* name;
    QString sections;
    QString saved;
};

class Load : public HardwareTest, public ::testing::WithParamInterface<LoadCase> {};

// Save writes the channel, buffer and trigger sections in that order, whatever order they were
// loaded in, and writes an empty element for a section that was not given.
TEST_P(Load, HandsEachSectionToItsPart)
{
    Make();
    QDomDocument document = Document(GetParam().sections);
    QDomNode root = document.documentElement();
    hardware->load(root);
    EXPECT_EQ(Saved(*hardware), "<Hardware>" + GetParam().saved + "</Hardware>");
}

const QString kEmptySections = "<HardwareChannelConfiguration/><BufferConfiguration/><Trigger/>";

INSTANTIATE_TEST_SUITE_P(
    Sections, Load,
    ::testing::Values(
        LoadCase{"empty", "", kEmptySections},
        LoadCase{"inOrder", QString(kChannels) + kBuffers + kTrigger1, QString(kChannels) + kBuffersSaved + kTrigger1},
        LoadCase{"reordered", QString(kTrigger1) + kBuffers + kChannels,
                 QString(kChannels) + kBuffersSaved + kTrigger1},
        LoadCase{"unknownIgnored", QString("<Unknown><Line index=\"3\"/></Unknown>") + kBuffers + "<!-- note -->",
                 QString("<HardwareChannelConfiguration/>") + kBuffersSaved + "<Trigger/>"},
        LoadCase{"repeatedLoadedAgain", QString(kTrigger1) + kChannels + kTrigger2,
                 QString(kChannels)
                     + "<BufferConfiguration/><Trigger>" + TriggerLine(1) + TriggerLine(2) + "</Trigger>"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
