/*
 * Checks that the configuration tree survives being written out as an XML section and read back,
 * and that items can be dragged, dropped, deleted and listed without spoiling that. Most tests
 * build a tree or load a section as text, act on the model, then compare the newly saved text, the
 * tree's items and the log lines with exact expected values. What cannot be made from a section,
 * because a plug-in is missing, memory runs out or the card limit is reached, must come back out
 * as it went in. The first fixture runs on stub plug-ins with a model made in SetUp; the second
 * registers the real card factory over a fake card API and leaves making the model to the test.
 * Expected strings are compared whole, so a change to attribute order or log wording shows up
 * here.
 */
#include "addonry/Addonry.h"
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeItemHwInfo.h"
#include "apps/vantrix/ConfigurationTreeItemKept.h"
#include "apps/vantrix/ConfigurationTreeItemTrace.h"
#include "apps/vantrix/tests/TreeTest.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/tests/support/FakeCadenzo.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMimeData>
#include <QSignalSpy>

using namespace treestubs;

namespace {

// Gives the section as text, so that a test can compare it with a literal and feed it straight
// back to load().
QString saved(ConfigurationTreeModel& model)
{
    return savedSection(model);
}

void load(ConfigurationTreeModel& model, const QString& text)
{
    loadSection(model, text.toUtf8());
}

// Builds drag data by hand with a single format. Unlike the model's own mimeData() it can carry
// payloads no item would produce, and it does not touch the drag state that flags() reads.
std::unique_ptr<QMimeData> mime(const QString& format, const QByteArray& payload)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(format, payload);
    return data;
}

} // namespace

// Starts each test with the standard stub plug-ins and an empty configuration. The plug-ins are
// registered before makeModel(), so the new model already finds them.
class TreePersistenceTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        addStandardPlugins();
        makeModel();
    }
    // "Card 1" with the traces "Alpha" and "Beta", each with a setting of its own.
    ConfigurationTreeItemHardware* configure()
    {
        // The items are made through the model's own calls, not by loading, so the stub card's
        // count of loads is still 0 afterwards. LoadingTheSameSectionTwiceGivesOneItemPerCard
        // relies on that.
        ConfigurationTreeItemHardware* hardware = model->createHardware("Stub Cards", "Card 1");
        cards.object("Card 1")->setting = "fast";
        for (const char* name : {"Alpha", "Beta"}) {
            // The cast holds because "Stub Trace" is the stub factory's name, so the object behind
            // the item is a StubTrace. The setting depends on the trace's name ("of Alpha", "of
            // Beta"), so traces swapped on a load would change the saved text.
            auto* trace = static_cast<StubTrace*>(model->createTrace("Stub Trace", name, hardware)->getObject());
            trace->setting = QString("of %1").arg(name);
        }
        return hardware;
    }
};

TEST_F(TreePersistenceTest, AnEmptyTreeSavesOneEmptyElement)
{
    EXPECT_EQ(saved(*model), "<ConfigurationModel><HardwareConfigurations/></ConfigurationModel>");
}

TEST_F(TreePersistenceTest, SaveLoadSaveGivesTheSameSection)
{
    // The first text is checked against a literal before it is used as input. Comparing only the
    // two saves would also pass if both lacked the same part.
    configure();
    const QString first = saved(*model);
    EXPECT_EQ(first, "<ConfigurationModel><HardwareConfigurations>"
                     "<Hardware factory=\"Stub Cards\" name=\"Card 1\"><StubSection setting=\"fast\"/>"
                     "<Trace factory=\"Stub Trace\" name=\"Alpha\" setting=\"of Alpha\"/>"
                     "<Trace factory=\"Stub Trace\" name=\"Beta\" setting=\"of Beta\"/>"
                     "</Hardware></HardwareConfigurations></ConfigurationModel>");
    // Clearing must give the card object back, as the count of 0 shows. If it stayed, the load
    // would meet a card that is already configured and the second save would prove nothing about
    // reading.
    model->clear();
    EXPECT_EQ(cards.objectCount(), 0);
    load(*model, first);
    EXPECT_EQ(saved(*model), first);

    // Rebuilt with both traces connected to the card's packets.
    ConfigurationTreeItem* hardware = model->getConfigurationsGroup()->child(0);
    ASSERT_EQ(hardware->childCount(), 2);
    EXPECT_EQ(cards.object("Card 1")->loads, 1);
    // One packet from the card must raise each trace's count from 1 to 2. A trace that was rebuilt
    // but not connected to the card would stay at 1.
    cards.object("Card 1")->sendPacket();
    for (int i = 0; i < 2; ++i) {
        auto* trace = static_cast<StubTrace*>(static_cast<ConfigurationTreeItemTrace*>(hardware->child(i))->getObject());
        EXPECT_EQ(trace->packets, 2) << "the empty packet of its creation, then the card's";
    }
}

TEST_F(TreePersistenceTest, LoadingTheSameSectionTwiceGivesOneItemPerCard)
{
    configure();
    const QString section = saved(*model);
    // Drops what configure() logged, so that the comparison of the whole list below sees the
    // second load alone.
    log.lines.clear();
    load(*model, section);
    EXPECT_EQ(model->getConfigurationsGroup()->childCount(), 1);
    EXPECT_EQ(model->getConfigurationsGroup()->child(0)->childCount(), 2) << "no traces added to the card";
    // configure() made the card without reading a section, so 0 means that the repeated element
    // was passed over entirely, not read into the existing card.
    EXPECT_EQ(cards.object("Card 1")->loads, 0) << "the section is not read again";
    EXPECT_EQ(log.lines, (QStringList{"2 HardwareList: 'Card 1' is already configured"}));
    EXPECT_EQ(saved(*model), section);
}

// A section of many cards and traces rebuilds "Available Hardware" once, after its last trace,
// not once for each card and trace it makes.
TEST_F(TreePersistenceTest, ALoadListsTheAvailableHardwareOnce)
{
    QString section = "<ConfigurationModel><HardwareConfigurations>";
    for (const char* card : {"Card 1", "Card 2"}) {
        section += QStringLiteral("<Hardware factory=\"Stub Cards\" name=\"%1\">").arg(card);
        for (int trace = 0; trace < 20; ++trace)
            section += QStringLiteral("<Trace factory=\"Stub Trace\" name=\"T%1\"/>").arg(trace);
        section += "</Hardware>";
    }
    section += "</HardwareConfigurations></ConfigurationModel>";
    // Set to zero just before the load, so listings made while the model was set up do not count.
    // The section has 2 cards and 40 traces, so listing once per item made would give far more
    // than 1.
    cards.listings = 0;
    load(*model, section);
    EXPECT_EQ(cards.listings, 1);
    EXPECT_EQ(model->getConfigurationsGroup()->childCount(), 2);
    EXPECT_EQ(model->getConfigurationsGroup()->child(1)->childCount(), 20);
    EXPECT_EQ(model->getAvailableHardwareGroup()->childCount(), 0) << "both cards are configured";
}

// A configuration holds as many cards as the card API lists at once, 14: a section naming more
// keeps the rest as saved, in their place, and no more are configured until one goes.
TEST_F(TreePersistenceTest, CardsPastFourteenAreKeptAsSaved)
{
    // Joins the factory's list before the load, so the listing that follows the load offers it.
    // "Card 1" and "Card 2" are configured by the section, which leaves "Spare" as the group's
    // first child.
    cards.cards << "Spare";
    QString section = "<ConfigurationModel><HardwareConfigurations>";
    for (int card = 1; card <= 16; ++card)
        section += QStringLiteral("<Hardware factory=\"Stub Cards\" name=\"Card %1\"><StubSection setting=\"\"/>"
                                  "<Trace factory=\"Stub Trace\" name=\"T%1\" setting=\"\"/></Hardware>")
                       .arg(card);
    section += "</HardwareConfigurations></ConfigurationModel>";
    log.lines.clear();
    load(*model, section);
    ConfigurationTreeItem* configurations = model->getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 16);
    // Indexes 0 to 13 are "Card 1" to "Card 14" and become hardware; 14 and 15 are "Card 15" and
    // "Card 16" and are kept. The order of the section is the order of the children.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(configurations->child(i)->getKind(),
                  i < 14 ? ConfigurationTreeItem::HardwareItem : ConfigurationTreeItem::KeptItem)
            << i;
    EXPECT_EQ(cards.objectCount(), 14);
    EXPECT_EQ(
        configurations->child(15)->getInfo(),
        "'Card 16' is kept as saved: a configuration holds 14 cards at most, as many as the card API lists at once");
    // One line for each of the two kept cards. The traces inside them are not reported on their
    // own.
    EXPECT_EQ(log.lines.size(), 2);
    EXPECT_EQ(saved(*model), section);

    // The available card is not configured while 14 are; once one goes, it is.
    log.lines.clear();
    model->doubleClicked(indexOf(model->getAvailableHardwareGroup()->child(0)));
    EXPECT_EQ(log.lines, (QStringList{"2 HardwareList: 'Spare' is not configured: the configuration holds 14 cards, "
                                      "as many as the card API lists at once"}));
    // Leaves 13 configured cards and 2 kept ones. The next double click succeeds, which shows that
    // kept items do not count towards the 14.
    model->deleteTreeItem(configurations->child(0));
    model->doubleClicked(indexOf(model->getAvailableHardwareGroup()->child(0)));
    // 16 children less the deleted one, plus "Spare", make 16 again. The new card is appended, so
    // it stands at index 15, behind the two kept items that have moved up to 13 and 14.
    ASSERT_EQ(configurations->childCount(), 16);
    EXPECT_EQ(configurations->child(15)->getKind(), ConfigurationTreeItem::HardwareItem);
    EXPECT_NE(cards.object("Spare"), nullptr);
}

TEST_F(TreePersistenceTest, MalformedSectionsLoadWhatCanBeMadeAndSkipTheRest)
{
    struct Case {
        const char* what;
        const char* section;
        const char* tree; // what is saved afterwards
    };
    // Several inputs have the root "C" and still load, so the root's name is not checked, while
    // saving writes "ConfigurationModel" whatever was read. A stub card loaded without a section
    // of its own still writes one, with an empty setting, so the expected text can hold more than
    // the input. An element without a factory and name is dropped, whereas one naming an unknown
    // factory is kept.
    const Case cases[] = {
        {"no configurations element", "<ConfigurationModel><Other/></ConfigurationModel>",
         "<ConfigurationModel><HardwareConfigurations/></ConfigurationModel>"},
        {"unknown factory kept with its traces, the next loaded",
         "<C><HardwareConfigurations><Hardware factory=\"Nope\" name=\"Card 1\"><Trace factory=\"Stub Trace\" "
         "name=\"T\"/></Hardware><Hardware factory=\"Stub Cards\" name=\"Card 2\"/></HardwareConfigurations></C>",
         "<ConfigurationModel><HardwareConfigurations><Hardware factory=\"Nope\" name=\"Card 1\"><Trace "
         "factory=\"Stub Trace\" name=\"T\"/></Hardware><Hardware factory=\"Stub Cards\" name=\"Card 2\">"
         "<StubSection setting=\"\"/></Hardware></HardwareConfigurations></ConfigurationModel>"},
        {"missing attributes, text, comments and unknown tags",
         "<C><HardwareConfigurations>text<!-- c --><Hardware/><Unknown><Hardware factory=\"Stub Cards\" "
         "name=\"Card 1\"/></Unknown><Trace/></HardwareConfigurations></C>",
         "<ConfigurationModel><HardwareConfigurations/></ConfigurationModel>"},
        {"a trace with an unknown factory under a card, kept in its place",
         "<C><HardwareConfigurations><Hardware factory=\"Stub Cards\" name=\"Card 1\"><Trace factory=\"Nope\" "
         "name=\"T\"/><Trace factory=\"Stub Trace\" name=\"U\"><Trace factory=\"Stub Trace\" name=\"V\"/></Trace>"
         "</Hardware></HardwareConfigurations></C>",
         "<ConfigurationModel><HardwareConfigurations><Hardware factory=\"Stub Cards\" name=\"Card 1\">"
         "<StubSection setting=\"\"/><Trace factory=\"Nope\" name=\"T\"/><Trace factory=\"Stub Trace\" name=\"U\" "
         "setting=\"\">"
         "<Trace factory=\"Stub Trace\" name=\"V\" setting=\"\"/></Trace>"
         "</Hardware></HardwareConfigurations></ConfigurationModel>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty tree. "Card 1" and "Card 2" come up in more than one case, and
        // a card left from the case before would be refused as already configured.
        model->clear();
        load(*model, c.section);
        EXPECT_EQ(saved(*model), c.tree);
    }
}

// A trace placed in a trace is kept in the tree but saved by nobody: only hardware and the traces
// of hardware are written. A trace directly under "Configurations" is saved and hears no card.
TEST_F(TreePersistenceTest, ATraceOutsideAHardwareIsPlacedUnderConfigurationsAndHearsNothing)
{
    // The loose trace comes before the card in the section and must stay at index 0. Its setting
    // is read like that of a trace under a card.
    load(*model, "<C><HardwareConfigurations><Trace factory=\"Stub Trace\" name=\"Loose\" setting=\"s\"/>"
                 "<Hardware factory=\"Stub Cards\" name=\"Card 1\"/></HardwareConfigurations></C>");
    ConfigurationTreeItem* configurations = model->getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 2);
    auto* loose = static_cast<StubTrace*>(static_cast<ConfigurationTreeItemTrace*>(configurations->child(0))->getObject());
    EXPECT_EQ(loose->getName(), "Loose");
    EXPECT_EQ(loose->setting, "s");
    cards.object("Card 1")->sendPacket();
    // The card has just sent a packet, which would have made this 2 had the trace been connected
    // to it.
    EXPECT_EQ(loose->packets, 1) << "only the empty packet of its creation";
}

// Drop flags are not fixed for an item: mimeData() records what is being dragged, and flags()
// answers for that drag. The first checks run before any drag in this test, so no item takes drops
// yet and the flags can be compared whole.
TEST_F(TreePersistenceTest, FlagsFollowTheKindAndTheLastDrag)
{
    ConfigurationTreeItemHardware* hardware = configure();
    StubHardwareFactory others("Other Cards", {"Card 7"});
    const Qt::ItemFlags draggable = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_EQ(model->flags(indexOf(model->getTracesGroup())), Qt::ItemIsEnabled);
    EXPECT_EQ(model->flags(indexOf(model->getConfigurationsGroup())), Qt::ItemIsEnabled);
    EXPECT_EQ(model->flags(indexOf(hardware)), draggable);
    EXPECT_EQ(model->flags(indexOf(hardware->child(0))), draggable);
    EXPECT_EQ(model->flags(indexOf(model->getTracesGroup()->child(0))), draggable);
    EXPECT_EQ(model->flags(indexOf(model->getAvailableHardwareGroup()->child(0))), draggable);

    struct Case {
        const char* what;
        ConfigurationTreeItem* dragged;
        bool hardwareAccepts, configurationsAccept;
    };
    // The available card here is "Card 2", since configure() has taken "Card 1". It fits both on a
    // hardware, which would move to that card, and on "Configurations", which would gain a new
    // hardware. A trace plug-in fits only on the hardware, and items already configured fit on
    // neither.
    const Case cases[] = {
        {"a card of the same factory", model->getAvailableHardwareGroup()->child(0), true, true},
        {"a trace plug-in", model->getTracesGroup()->child(0), true, false},
        {"a configured trace", hardware->child(0), false, false},
        {"a configured hardware", hardware, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call matters for its side effect as well: it replaces the drag of the case before,
        // and the flags below are read for this one. The caller owns the returned object, hence
        // the unique_ptr.
        std::unique_ptr<QMimeData> data(model->mimeData({indexOf(c.dragged)}));
        EXPECT_EQ(model->flags(indexOf(hardware)).testFlag(Qt::ItemIsDropEnabled), c.hardwareAccepts);
        EXPECT_EQ(model->flags(indexOf(model->getConfigurationsGroup())).testFlag(Qt::ItemIsDropEnabled),
                  c.configurationsAccept);
        EXPECT_FALSE(model->flags(indexOf(hardware->child(0))).testFlag(Qt::ItemIsDropEnabled));
    }
    // A card of another factory is not offered to this hardware.
    auto* foreign = new ConfigurationTreeItemHwInfo(model.get(), HardwareListEntry{"Card 7", "", &others});
    model->appendTreeItem(model->getAvailableHardwareGroup(), foreign);
    std::unique_ptr<QMimeData> data(model->mimeData({indexOf(foreign)}));
    EXPECT_TRUE(data->hasFormat("HwInfo"));
    // The format is the same "HwInfo" that made this hardware take drops in the first case, so it
    // is the factory of the dragged card that decides, not the kind of drag.
    EXPECT_FALSE(model->flags(indexOf(hardware)).testFlag(Qt::ItemIsDropEnabled));
}

TEST_F(TreePersistenceTest, DragsCarryTheirKindsPayload)
{
    ConfigurationTreeItemHardware* hardware = configure();
    EXPECT_EQ(model->mimeTypes(), (QStringList{"ConfigurationItem", "Trace", "HwInfo", "TraceInfo"}));
    EXPECT_EQ(model->supportedDropActions(), Qt::CopyAction | Qt::MoveAction);
    struct Case {
        ConfigurationTreeItem* item;
        const char* format;
        QByteArray payload;
    };
    // Cards and trace plug-ins are identified in the payload by name: the card's name for
    // "HwInfo", the factory's name for "TraceInfo". Configured items carry no payload, only the
    // format.
    const Case cases[] = {
        {model->getAvailableHardwareGroup()->child(0), "HwInfo", "Card 2"},
        {model->getTracesGroup()->child(0), "TraceInfo", "Stub Trace"},
        {hardware, "ConfigurationItem", ""},
        {hardware->child(1), "ConfigurationItem", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMimeData> data(model->mimeData({indexOf(c.item)}));
        EXPECT_EQ(data->formats(), QStringList{c.format});
        EXPECT_EQ(data->data(c.format), c.payload);
    }
    // No index: an empty object, and the drag state of the last drag stays.
    std::unique_ptr<QMimeData> empty(model->mimeData({}));
    EXPECT_TRUE(empty->formats().isEmpty());
    // A trace plug-in drag makes the hardware accept drops, and the empty call after it must not
    // take that back. Without this drag the last check would have nothing to preserve.
    std::unique_ptr<QMimeData> trace(model->mimeData({indexOf(model->getTracesGroup()->child(0))}));
    std::unique_ptr<QMimeData> none(model->mimeData({}));
    EXPECT_TRUE(model->flags(indexOf(hardware)).testFlag(Qt::ItemIsDropEnabled));
}

// The return value tells whether the drop was taken, not whether something was made: an unknown
// trace factory and a configured item answer true and add nothing.
TEST_F(TreePersistenceTest, DropsAreTakenOnlyWhereTheyFit)
{
    ConfigurationTreeItemHardware* hardware = configure();
    const QModelIndex onHardware = indexOf(hardware);
    const QModelIndex onTrace = indexOf(hardware->child(0));
    const QModelIndex onGroup = indexOf(model->getTracesGroup());
    struct Case {
        const char* what;
        QString format;
        QByteArray payload;
        Qt::DropAction action;
        int column;
        QModelIndex parent;
        bool answer;
        int tracesAfter;
    };
    // The cases share one tree and depend on their order, as tracesAfter is a running count: 2
    // from configure(), 3 after the first accepted plug-in, 4 after the second. A new case that
    // adds a trace raises the count in the ones after it. Columns -1 and 0 are both accepted and
    // column 1 is not; Qt passes -1 for a drop directly on an item. The payload of 15 bytes is
    // "Stub Trace" (10), a zero byte and "junk" (4), and only the first 10 may count as the name.
    const Case cases[] = {
        {"ignore", "TraceInfo", "Stub Trace", Qt::IgnoreAction, 0, QModelIndex(), true, 2},
        {"column 1", "TraceInfo", "Stub Trace", Qt::CopyAction, 1, onHardware, false, 2},
        {"no target", "TraceInfo", "Stub Trace", Qt::CopyAction, 0, QModelIndex(), false, 2},
        {"trace plug-in on a trace", "TraceInfo", "Stub Trace", Qt::CopyAction, 0, onTrace, false, 2},
        {"trace plug-in on a group", "TraceInfo", "Stub Trace", Qt::CopyAction, 0, onGroup, false, 2},
        {"empty trace plug-in payload", "TraceInfo", "", Qt::CopyAction, 0, onHardware, false, 2},
        {"unknown trace factory", "TraceInfo", "Nope", Qt::CopyAction, 0, onHardware, true, 2},
        {"trace plug-in on hardware", "TraceInfo", "Stub Trace", Qt::CopyAction, -1, onHardware, true, 3},
        {"payload up to its zero byte", "TraceInfo", QByteArray("Stub Trace\0junk", 15), Qt::MoveAction, 0,
         onHardware, true, 4},
        {"card on a trace", "HwInfo", "Card 2", Qt::CopyAction, 0, onTrace, false, 4},
        {"configured item", "ConfigurationItem", "", Qt::MoveAction, 0, onHardware, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data = mime(c.format, c.payload);
        EXPECT_EQ(model->dropMimeData(data.get(), c.action, -1, c.column, c.parent), c.answer);
        EXPECT_EQ(hardware->childCount(), c.tracesAfter);
    }
    // Index 2 is the first dropped trace, after "Alpha" and "Beta". A drop gives no name, so the
    // model makes one up.
    EXPECT_TRUE(hardware->child(2)->getName().startsWith("Trace "));
}

TEST_F(TreePersistenceTest, ACardDroppedOnHardwareOfItsFactoryMovesTheHardwareToIt)
{
    ConfigurationTreeItemHardware* hardware = configure();
    const auto data = mime("HwInfo", "Card 2");
    EXPECT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, -1, 0, indexOf(hardware)));
    // The tree item is the same one as before the drop; only the card behind it has changed. The
    // old card must be given back too, so "Card 1" takes the place of "Card 2" among the available
    // ones and the count stays at 1.
    EXPECT_EQ(hardware->getObject()->getName(), "Card 2");
    EXPECT_EQ(model->getAvailableHardwareGroup()->childCount(), 1);
    EXPECT_EQ(model->getAvailableHardwareGroup()->child(0)->getName(), "Card 1");
}

TEST_F(TreePersistenceTest, ACardDroppedOnConfigurationsIsConfiguredAsByADoubleClick)
{
    // Nothing is configured yet, so both stub cards are available and index 1 is "Card 2".
    std::unique_ptr<QMimeData> data(model->mimeData({indexOf(model->getAvailableHardwareGroup()->child(1))}));
    EXPECT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, indexOf(model->getConfigurationsGroup())));
    ASSERT_EQ(model->getConfigurationsGroup()->childCount(), 1);
    EXPECT_EQ(model->getConfigurationsGroup()->child(0)->data(0, Qt::DisplayRole).toString(), "Card 2");
    // A hardware made this way comes with one trace already under it, unlike one made by
    // createHardware() in configure(), which starts with none.
    EXPECT_EQ(model->getConfigurationsGroup()->child(0)->childCount(), 1);
}

// What a plug-in that is missing (its folder moved, its library no longer loading) configured
// stays in the tree as it was read, in its place, and is written back unchanged; the log names
// each such plug-in and the folders searched.
TEST_F(TreePersistenceTest, SectionsOfMissingPluginsAreKeptInTheirPlaceAndSavedUnchanged)
{
    // Missing plug-ins appear in three places: a whole card, a trace between two that load, and a
    // trace directly under "Configurations". The nested elements and attributes belong to the
    // missing plug-ins, so nothing here can interpret them and they must be copied through as they
    // are. "Inside" has a known factory but sits in the missing card, so it stays part of that
    // card's kept element.
    const QString section =
        "<ConfigurationModel><HardwareConfigurations>"
        "<Hardware factory=\"Gone Cards\" name=\"Card 9\"><Channels rate=\"3\"><Channel id=\"1\"/></Channels>"
        "<Trace factory=\"Stub Trace\" name=\"Inside\"/></Hardware>"
        "<Hardware factory=\"Stub Cards\" name=\"Card 1\"><StubSection setting=\"fast\"/>"
        "<Trace factory=\"Stub Trace\" name=\"A\" setting=\"a\"/>"
        "<Trace factory=\"Gone Trace\" name=\"B\"><Filter><Rule id=\"7\"/></Filter><Logger enabled=\"1\" "
        "path=\"/tmp/b.log\"/></Trace>"
        "<Trace factory=\"Stub Trace\" name=\"C\" setting=\"c\"/></Hardware>"
        "<Trace factory=\"Gone Trace\" name=\"Loose\"/>"
        "</HardwareConfigurations></ConfigurationModel>";
    log.lines.clear();
    load(*model, section);

    ConfigurationTreeItem* configurations = model->getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 3);
    EXPECT_EQ(configurations->child(0)->getKind(), ConfigurationTreeItem::KeptItem);
    EXPECT_EQ(configurations->child(1)->getKind(), ConfigurationTreeItem::HardwareItem);
    EXPECT_EQ(configurations->child(2)->getKind(), ConfigurationTreeItem::KeptItem);
    ConfigurationTreeItem* card = configurations->child(1);
    ASSERT_EQ(card->childCount(), 3);
    EXPECT_EQ(card->child(0)->getKind(), ConfigurationTreeItem::TraceItem);
    EXPECT_EQ(card->child(1)->getKind(), ConfigurationTreeItem::KeptItem);
    EXPECT_EQ(card->child(2)->getKind(), ConfigurationTreeItem::TraceItem);
    EXPECT_EQ(indexOf(configurations->child(0)).data().toString(), "Card 9");
    EXPECT_EQ(card->child(1)->getFactoryName(), "Gone Trace");
    EXPECT_EQ(traces.name(), "Stub Trace");

    EXPECT_EQ(saved(*model), section);
    // The group item outlives clear(), and the pointer taken above is used again at the end of the
    // test. The children are made anew, so child pointers such as card must not be used past this
    // point.
    model->clear();
    load(*model, section);
    EXPECT_EQ(saved(*model), section) << "kept again at the next start";

    // Three missing plug-ins in each of two loads give 6 lines. "Gone Trace" is reported once for
    // each element that needs it, not once per plug-in.
    ASSERT_EQ(log.lines.size(), 6) << log.lines.join("\n").toStdString();
    // The standard folders are searched: the line names the one the plug-ins belong in.
    ASSERT_TRUE(Addonry::getInstance()->hasStandardPathList());
    const QString folders = "found in the plugin folder " + Addonry::getInstance()->pluginFolder() + ": ";
    const QStringList missing{"hardware plugin 'Gone Cards'", "trace plugin 'Gone Trace'", "trace plugin 'Gone Trace'"};
    const QStringList kept{"'Card 9'", "'B'", "'Loose'"};
    for (int i = 0; i < 3; ++i) {
        const QString& line = log.lines.at(i);
        EXPECT_TRUE(line.startsWith("2 HardwareList: No " + missing.at(i) + " found in ")) << line.toStdString();
        EXPECT_TRUE(line.contains(folders)) << line.toStdString();
        EXPECT_TRUE(line.endsWith(kept.at(i) + " is kept as saved until the plugin is back")) << line.toStdString();
    }
    // Cuts the log line after its first ": ", which removes the "2 HardwareList" prefix and keeps
    // later colons, such as the one after the plug-in folder. The item must show the same text as
    // the log.
    EXPECT_EQ(configurations->child(0)->getInfo(), log.lines.at(0).section(": ", 1));
}

// A card or trace whose load runs out of memory goes again, with what was made of it, and its
// element is kept as read (with the traces inside it), saved back unchanged and told.
TEST_F(TreePersistenceTest, ACardOrTraceThatRunsOutOfMemoryAsItLoadsIsKeptAsSaved)
{
    // The setting "out of memory" makes the stub fail as it reads its section, when the card or
    // trace object already exists. The test therefore covers undoing a half-made item, not just
    // refusing to make one.
    const QString section =
        "<ConfigurationModel><HardwareConfigurations>"
        "<Hardware factory=\"Stub Cards\" name=\"Card 1\"><StubSection setting=\"out of memory\"/>"
        "<Trace factory=\"Stub Trace\" name=\"Inside\" setting=\"i\"/></Hardware>"
        "<Hardware factory=\"Stub Cards\" name=\"Card 2\"><StubSection setting=\"fast\"/>"
        "<Trace factory=\"Stub Trace\" name=\"A\" setting=\"out of memory\"/>"
        "<Trace factory=\"Stub Trace\" name=\"B\" setting=\"b\"/></Hardware>"
        "</HardwareConfigurations></ConfigurationModel>";
    log.lines.clear();
    load(*model, section);

    ConfigurationTreeItem* configurations = model->getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 2);
    EXPECT_EQ(configurations->child(0)->getKind(), ConfigurationTreeItem::KeptItem);
    EXPECT_EQ(configurations->child(0)->childCount(), 0) << "its traces are kept inside it";
    ConfigurationTreeItem* card = configurations->child(1);
    ASSERT_EQ(card->getKind(), ConfigurationTreeItem::HardwareItem);
    ASSERT_EQ(card->childCount(), 2);
    EXPECT_EQ(card->child(0)->getKind(), ConfigurationTreeItem::KeptItem);
    // "B" comes after the trace that failed and must still load, so a failure ends only its own
    // element. "Card 2", after the failed "Card 1", shows the same for cards.
    EXPECT_EQ(card->child(1)->getKind(), ConfigurationTreeItem::TraceItem);
    EXPECT_TRUE(treestubs::journal().contains("release Card 1")) << "the card that ran out of memory is given back";
    EXPECT_TRUE(treestubs::journal().contains("delete A")) << "the trace that ran out of memory is not left behind";
    EXPECT_EQ(saved(*model), section);
    EXPECT_EQ(log.lines, QStringList({"2 HardwareList: 'Card 1' is kept as saved: not enough memory to make it",
                                      "2 HardwareList: 'A' is kept as saved: not enough memory to make it"}));
}

TEST_F(TreePersistenceTest, AKeptItemCanBeDeletedAndIsNotSavedAfterwards)
{
    load(*model, "<C><HardwareConfigurations><Hardware factory=\"Gone Cards\" name=\"Card 9\"/>"
                 "<Hardware factory=\"Stub Cards\" name=\"Card 1\"/></HardwareConfigurations></C>");
    ConfigurationTreeItem* kept = model->getConfigurationsGroup()->child(0);
    ASSERT_EQ(kept->getKind(), ConfigurationTreeItem::KeptItem);
    EXPECT_EQ(model->flags(indexOf(kept)), Qt::ItemIsSelectable | Qt::ItemIsEnabled)
        << "neither dragged nor dropped on";
    // The click makes the kept item the current one, which sets the state of the actions and is
    // what the delete action then works on. Renaming and opening need an object behind the item,
    // and a kept item has only its saved element.
    model->clicked(indexOf(kept));
    EXPECT_TRUE(model->getDeleteAction()->isEnabled());
    EXPECT_FALSE(model->getRenameAction()->isEnabled());
    EXPECT_FALSE(model->getOpenAction()->isEnabled());
    model->getDeleteAction()->trigger();
    EXPECT_EQ(saved(*model), "<ConfigurationModel><HardwareConfigurations><Hardware factory=\"Stub Cards\" "
                             "name=\"Card 1\"><StubSection setting=\"\"/></Hardware></HardwareConfigurations>"
                             "</ConfigurationModel>");
}

// The card plug-in's own factory on the recording card API wrapper, with the PMC II card 880001
// and the USB card 880002 present, and a stub trace plug-in.
class TreeWithCardPluginTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // A listing the factory kept from an earlier test is not this one's.
        QCoreApplication::sendPostedEvents(PluginFactory::instance(), QEvent::MetaCall);
        // The globals must point to the fakes before the model is made, because the factory
        // reaches the card API through them.
        gMantlet = &mantlet;
        gCadenzoFactory = &cadenzo;
        mantlet.setCards({{3, pmc}, {4, usb}});
        plugins.addHardware("VantrixHw_Tarvic", PluginFactory::instance());
        plugins.addTrace("Trace", &traces);
    }
    // The plug-in factory is a single instance that outlives the fixture, while the fakes are
    // members of the fixture. The base class finishes first, then the factory releases its
    // hardware and receives its queued calls while the fakes can still answer. Only then are the
    // globals reset, so nothing points to a destroyed fake in the next test.
    void TearDown() override
    {
        TreeTest::TearDown();
        PluginFactory::instance()->releaseAllHardware();
        QCoreApplication::sendPostedEvents(PluginFactory::instance(), QEvent::MetaCall);
        gMantlet = nullptr;
        gCadenzoFactory = nullptr;
    }

    const TarvicInfo pmc = FakeMantlet::card(3, 9, 880001, 2, 2);
    const TarvicInfo usb = FakeMantlet::card(4, 14, 880002, 1, 1);
    FakeMantlet mantlet;
    FakeCadenzoFactory cadenzo;
};

// The analyser's start makes its tree, then loads its configuration, in one pass of the event loop:
// the cards are listed once, however many cards and traces the configuration names. Each card and
// each trace listed them again before (126 listings over the largest configuration the programs
// write, a minute over 1,000 cards).
TEST_F(TreeWithCardPluginTest, AStartListsTheCardsOnceWhateverTheConfigurationNames)
{
    QString section = "<ConfigurationModel><HardwareConfigurations>";
    // Appends one card with the given number of traces to the section. Within the lambda, traces
    // is that number and hides the fixture's trace factory of the same name.
    const auto hardware = [&](const QString& name, int traces) {
        section += QStringLiteral("<Hardware factory=\"Vantrix-Tarvic\" name=\"%1\">").arg(name);
        for (int trace = 0; trace < traces; ++trace)
            section += QStringLiteral("<Trace factory=\"Stub Trace\" name=\"T%1\"/>").arg(trace);
        section += "</Hardware>";
    };
    // One present card, 12 cards that are not present and a last one with 100 traces make 14, the
    // most a configuration holds, so none is kept as saved for want of room. Cards that are absent
    // are still configured, as the count of 14 below shows.
    hardware(pmc.getIdentifier(), 3);
    for (int card = 0; card < 12; ++card)
        hardware(QStringLiteral("Tarvic PMCII %1").arg(700000 + card), 1);
    hardware(QStringLiteral("Tarvic PMCII 800000"), 100);
    section += "</HardwareConfigurations></ConfigurationModel>";

    // Made here and not in SetUp, because the listing done while the model is made is part of what
    // is counted. No events are processed between this and the load, so both can share one
    // listing.
    makeModel();
    load(*model, section);
    EXPECT_EQ(mantlet.callNames().count("getEnumTarvics"), 1) << "a start lists the cards once";
    ConfigurationTreeItem* configurations = model->getConfigurationsGroup();
    ASSERT_EQ(configurations->childCount(), 14);
    EXPECT_EQ(configurations->child(13)->childCount(), 100);
    // The PMC card is configured by its identifier, the first in the section, so only the USB card
    // is left to offer.
    ASSERT_EQ(model->getAvailableHardwareGroup()->childCount(), 1);
    EXPECT_EQ(model->getAvailableHardwareGroup()->child(0)->getName(), usb.getIdentifier());
}
