/*
 * Fills the plug-in cache with made-up descriptors and checks its order, its version matching, its
 * refusal of copies and the item model it offers to views. The cache stores plain pointers while
 * the fixture owns the plug-ins; destroying a plug-in is what takes it out of the cache, and the
 * tests rely on this both to clean up and to test removal. Lookups return their results in cache
 * order, so the sorting decides which plug-in a caller taking the first one gets.
 */
#include "addonry/Plugin.h"
#include "addonry/PluginList.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The four values that together make a plug-in what it is to the cache: a difference in any one of
// them, even in the case of a letter, makes another plug-in.
struct Identity {
    const char* interfaceName;
    unsigned int interfaceVersion;
    const char* pluginName;
    unsigned int pluginVersion;
};

// No library file stands behind the descriptor; its file name is made from the plug-in name, so
// "Echo" gives "Echo.so".
std::unique_ptr<Plugin> descriptor(const Identity& id, unsigned int revision = 0)
{
    return std::make_unique<Plugin>(id.interfaceName, id.interfaceVersion, id.pluginName, id.pluginVersion,
                                    QString("%1.so").arg(id.pluginName), "/opt/plugins", "what it does",
                                    "Jan 24 2012 08:05:37", revision, nullptr, false, "win32-gcc");
}

// The cache is the process's one instance; every test leaves it empty again by destroying the
// plug-ins it added.
class PluginListTest : public ::testing::Test {
protected:
    // A plug-in left over from an earlier test would shift rows and counts, so the test stops here
    // rather than failing somewhere misleading.
    void SetUp() override { ASSERT_EQ(list()->rowCount(), 0); }
    void TearDown() override { owned_.clear(); }

    static PluginList* list() { return PluginList::instance(); }
    // Ownership is taken before the cache gets the pointer. The returned pointer is good until the
    // plug-in is erased from owned_ or the test ends.
    Plugin* add(const Identity& id, unsigned int revision = 0)
    {
        owned_.push_back(descriptor(id, revision));
        EXPECT_TRUE(list()->addPlugin(owned_.back().get()));
        return owned_.back().get();
    }
    // Versions are written as eight hexadecimal digits with leading zeros, so 0x01020000 reads
    // "01020000" and compares digit for digit with the expected text.
    static QStringList names(const QList<Plugin*>& plugins)
    {
        QStringList result;
        for (const Plugin* plugin : plugins)
            result << QString("%1 %2 %3").arg(plugin->getInterfaceName()).arg(plugin->getInterfaceVersion(), 8, 16, QChar('0')).arg(plugin->getPluginName());
        return result;
    }

    // Keeps the order of adding, not the cache's order, so owned_[0] is the first plug-in a test
    // added wherever it was sorted to.
    std::vector<std::unique_ptr<Plugin>> owned_;
};

TEST_F(PluginListTest, EmptyCacheFindsNothing)
{
    EXPECT_TRUE(list()->findPlugins("Anything", 0x01000000, Addonry::Exact).isEmpty());
    EXPECT_TRUE(list()->plugins().isEmpty());
}

TEST_F(PluginListTest, KeepsCacheOrder)
{
    add({"beta", 0x01020000, "Zed", 0x01000000});
    add({"Alpha", 0x01020000, "beta", 0x01000000});
    add({"alpha", 0x01030000, "Other", 0x01000000});
    add({"Alpha", 0x01020000, "Alpha", 0x01000000});
    add({"Alpha", 0x01020000, "alpha", 0x02000000}); // differs in case only: another plug-in
    EXPECT_EQ(names(list()->plugins()), (QStringList{
                                            "alpha 01030000 Other",  // newest interface version first
                                            "Alpha 01020000 alpha",  // then names ignoring case, newest version first
                                            "Alpha 01020000 Alpha",
                                            "Alpha 01020000 beta",
                                            "beta 01020000 Zed",
                                        }));
    EXPECT_TRUE(PluginList::comparePlugins(owned_[4].get(), owned_[3].get()));
    EXPECT_FALSE(PluginList::comparePlugins(owned_[3].get(), owned_[3].get()));
}

TEST_F(PluginListTest, RefusesACopyAndKeepsOrder)
{
    add({"If", 0x01000000, "B", 0x01000000});
    add({"If", 0x01000000, "A", 0x01000000});
    // Held outside owned_ because the cache must refuse it; it has the same four values as the
    // second plug-in but is a different object.
    auto copy = descriptor({"If", 0x01000000, "A", 0x01000000});
    const QList<Plugin*> before = list()->plugins();
    EXPECT_FALSE(list()->addPlugin(copy.get()));
    EXPECT_EQ(list()->plugins(), before);
    EXPECT_EQ(list()->rowCount(), 2);

    // Each of these differs from the cached "A" in a single value: the case of one name or the
    // last digit of one version. All four must be accepted, which makes 2 + 4 = 6 rows.
    for (const Identity& differs : {Identity{"If", 0x01000000, "a", 0x01000000}, Identity{"if", 0x01000000, "A", 0x01000000},
                                    Identity{"If", 0x01000001, "A", 0x01000000}, Identity{"If", 0x01000000, "A", 0x01000001}})
        add(differs);
    EXPECT_EQ(list()->rowCount(), 6);
}

TEST_F(PluginListTest, MatchesVersionsAsTheTypeSays)
{
    // The versions lie on both sides of each limit for a request of 0x01020000. Update takes
    // 0x01020009 but not 0x01020100, Minor takes 0x01020503 but not 0x01030000, and Major takes
    // 0x01FF0000 but not 0x02000000. The older 0x01010000 matches in no case.
    const unsigned int offered[] = {0x01000000, 0x01010000, 0x01020000, 0x01020007, 0x01020009, 0x01020100,
                                    0x01020503, 0x01030000, 0x01FF0000, 0x02000000};
    for (unsigned int version : offered)
        add({"If", version, "P", 0x01000000});
    add({"IF", 0x01020000, "P", 0x01000000}); // another interface name

    struct Case {
        // A plain int, so that the table can also hold -1; both 2 and -1 must give the same result
        // as Exact.
        int type;
        std::vector<unsigned int> expected; // cache order: newest first
    };
    const Case cases[] = {
        {Addonry::Exact, {0x01020000}},
        {Addonry::Major, {0x01FF0000, 0x01030000, 0x01020503, 0x01020100, 0x01020009, 0x01020007, 0x01020000}},
        {Addonry::Minor, {0x01020503, 0x01020100, 0x01020009, 0x01020007, 0x01020000}},
        {Addonry::Update, {0x01020009, 0x01020007, 0x01020000}},
        {2, {0x01020000}},
        {-1, {0x01020000}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned int> found;
        for (const Plugin* plugin : list()->findPlugins("If", 0x01020000, static_cast<Addonry::matchType>(c.type))) {
            EXPECT_EQ(plugin->getInterfaceName(), "If");
            found.push_back(plugin->getInterfaceVersion());
        }
        EXPECT_EQ(found, c.expected) << "type " << c.type;
    }
}

TEST_F(PluginListTest, SingleServiceConsumerTakesFirstNameInNewestVersion)
{
    add({"If", 0x01020000, "beta", 0x01000000});
    add({"If", 0x01020000, "Alpha", 0x01000000});
    add({"If", 0x01020000, "Alpha", 0x01000100});
    add({"If", 0x01030000, "Zulu", 0x01000000});
    const QList<Plugin*> exact = list()->findPlugins("If", 0x01020000, Addonry::Exact);
    // Both versions of "Alpha" and "beta" match; the newer "Alpha" leads. With Major, "Zulu" joins
    // them and goes first, because a newer interface version counts for more than the name.
    ASSERT_EQ(exact.size(), 3);
    EXPECT_EQ(exact.first()->getPluginName(), "Alpha");
    EXPECT_EQ(exact.first()->getPluginVersion(), 0x01000100u);
    EXPECT_EQ(list()->findPlugins("If", 0x01020000, Addonry::Major).first()->getPluginName(), "Zulu");
}

TEST_F(PluginListTest, DestroyedPluginLeavesTheCache)
{
    add({"If", 0x01000000, "A", 0x01000000});
    add({"If", 0x01000000, "B", 0x01000000});
    // Watches only from here on, so the two additions are not counted and the one reset belongs to
    // the removal.
    QSignalSpy resets(list(), &QAbstractItemModel::modelReset);
    // Erasing destroys the plug-in, and no call to the cache follows: it must drop the pointer and
    // tell its views by itself.
    owned_.erase(owned_.begin());
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(list()->rowCount(), 1);
    EXPECT_EQ(list()->plugins().first()->getPluginName(), "B");
    EXPECT_EQ(list()->findPlugins("If", 0x01000000, Addonry::Exact).size(), 1);
    // The same four values are accepted again, so the destroyed plug-in no longer counts as a
    // copy.
    add({"If", 0x01000000, "A", 0x01000000});
    EXPECT_EQ(list()->rowCount(), 2);
}

TEST_F(PluginListTest, ModelShowsPluginsAndTheirValues)
{
    // The largest revision must show as 4294967295; treated as a signed number it would show as
    // -1. The version 0x01020304 is shown byte by byte as 1.2.3.4.
    add({"If", 0x01020000, "Echo", 0x01020304}, 0xFFFFFFFFu);
    const QModelIndex top = list()->index(0, 0);
    EXPECT_EQ(list()->data(top).toString(), "Echo");
    EXPECT_EQ(list()->data(list()->index(0, 1)).toString(), "1.2.3.4");
    EXPECT_FALSE(list()->data(top, Qt::ToolTipRole).isValid());
    EXPECT_EQ(list()->rowCount(top), 7);
    EXPECT_EQ(list()->columnCount(), 2);

    const std::pair<const char*, const char*> rows[] = {
        {"InterfaceName", "If"},      {"InterfaceVersion", "1.2.0.0"},   {"DLL-Name", "Echo.so"},
        {"DLL-Directory", "/opt/plugins"}, {"Description", "what it does"}, {"CreationDate", "Jan 24 2012 08:05:37"},
        {"Revision", "4294967295"},
    };
    for (int row = 0; row < 7; ++row) {
        const QModelIndex label = list()->index(row, 0, top);
        EXPECT_EQ(list()->data(label).toString(), rows[row].first);
        EXPECT_EQ(list()->data(list()->index(row, 1, top)).toString(), rows[row].second);
        EXPECT_EQ(list()->parent(label), top);
        // The tree ends at the second level: a value row has no rows of its own.
        EXPECT_EQ(list()->rowCount(label), 0);
    }
    EXPECT_FALSE(list()->index(7, 0, top).isValid());
    EXPECT_FALSE(list()->index(0, 2).isValid());
    EXPECT_EQ(list()->headerData(0, Qt::Horizontal).toString(), "Plugin Name");
    EXPECT_EQ(list()->headerData(1, Qt::Horizontal).toString(), "Plugin Information");
    EXPECT_EQ(list()->headerData(2, Qt::Horizontal).toString(), "");
    EXPECT_FALSE(list()->headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(list()->flags(QModelIndex()), Qt::ItemIsEnabled);
}

// Qt's own checker watches the model through insertions, re-sorts and removals. The one thing it
// objects to is the root's flags: the cache reports the root as enabled, on purpose.
TEST_F(PluginListTest, PassesTheItemModelTester)
{
    // Static because a message handler is a plain function pointer, so the lambda cannot capture a
    // local variable. It outlives the test and is therefore emptied first, in case the test is
    // repeated.
    static QStringList complaints;
    complaints.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg && !text.contains("flags == Qt::ItemIsDropEnabled || flags == 0"))
            complaints << text;
    });
    // In this mode the tester reports what it finds as warnings, which the handler above collects,
    // so one run gathers all complaints.
    QAbstractItemModelTester tester(list(), QAbstractItemModelTester::FailureReportingMode::Warning);
    add({"If", 0x01000000, "M", 0x01000000});
    // Sorts in front of "M", so the tester also sees a row put before an existing one.
    add({"If", 0x01000000, "A", 0x01000000});
    add({"Other", 0x01000000, "B", 0x01000000});
    list()->update();
    // Removes "M", by now the middle row between "A" and "B", so rows on both sides have to stay
    // valid.
    owned_.erase(owned_.begin());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join("\n").toStdString();
}

} // namespace
