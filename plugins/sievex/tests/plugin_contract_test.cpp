/*
 * Loads the built Sievex.so from its folder and checks what it exports, what its version resource
 * says and how a filter from its factory behaves. The last test follows a host's whole path: get
 * the factory, create a filter as a child of the host object, connect pause, load the rules, start
 * monitoring and pass records until the filter asks for a pause.
 */
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/tests/PluginFolderTest.h"
#include "addonry/tests/QtTestApplication.h"
#include "interfaces/SievexIF.h"
#include "packet/TarvicPacket.h"

#include <QDomDocument>
#include <QPointer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// Sievex.so found, described, loaded and used as the data-trace view uses it: through the plug-in
// manager and the interfaces only.
namespace {

// Registered while the globals are initialised, before any test runs. GoogleTest takes ownership
// of the environment and deletes it, so the pointer is never deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

constexpr unsigned int kInterfaceVersion = 0x01020000;

class SievexPlugin : public PluginFolderTest {
protected:
    SievexPlugin() : PluginFolderTest(TV_SIEVEX_PLUGIN_DIR) {}

    // What a single-service consumer takes, used only at the version it knows.
    iSievex::SievexFactoryIF* factory()
    {
        // Two versions have to fit: the interface version picks the plug-in, and the factory then
        // reports its own. If either differs the result is null, so callers check it first.
        auto* made = firstFactory<iSievex::SievexFactoryIF>("SievexInterface", kInterfaceVersion);
        return made != nullptr && made->version() == 0x01000002 ? made : nullptr;
    }
};

TEST_F(SievexPlugin, DescribesItselfThroughTheContract)
{
    // The caller owns the Plugin object that getPlugin() returns, hence the unique_ptr.
    std::unique_ptr<Plugin> plugin(Addonry::getInstance()->getPlugin(QString(TV_SIEVEX_PLUGIN_DIR) + "/Sievex.so"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getInterfaceName(), "SievexInterface");
    EXPECT_EQ(plugin->getInterfaceVersion(), kInterfaceVersion);
    EXPECT_EQ(plugin->getPluginName(), "Default Sievex");
    EXPECT_EQ(plugin->getPluginVersion(), 0x01030000u);
    EXPECT_EQ(plugin->getRevision(), 2123u);
    EXPECT_EQ(plugin->getDescription(), "");
    EXPECT_EQ(plugin->getCompiler(), "win32-gcc");
    EXPECT_FALSE(plugin->getDebug());
    // Compares the length alone, so the creation time may be any text of the same 20 characters'
    // width.
    EXPECT_EQ(plugin->getCreation().size(), QString("Jul 14 2011 11:16:23").size());
    // Another interface version is not this plug-in.
    EXPECT_TRUE(Addonry::getInstance()->getPlugins("SievexInterface", 0x01010000, Addonry::Exact).isEmpty());
    EXPECT_EQ(Addonry::getInstance()->getPlugins("SievexInterface", kInterfaceVersion, Addonry::Exact).size(), 1);
}

TEST_F(SievexPlugin, ItsVersionResourceSaysWhatItsExportsSay)
{
    expectVersionResource(TV_SIEVEX_PLUGIN_DIR "/Sievex.so", "1.3.0.0",
                          {{"ProductVersion", "1.3.0.0"},
                           {"FileDescription", "Sievex"},
                           {"InternalName", "Sievex"},
                           {"ProductName", "Sievex"},
                           {"Revision", "2123"},
                           {"Compiler", "win32-gcc"}});
}

// A host trace: pauses its monitoring, and with it the filter, when the filter asks.
class Trace : public QObject {
public:
    // Runs directly inside the accept() call that emits the signal, so the filter has to bear
    // being stopped while it is still deciding on a record.
    void pause(bool state)
    {
        ++pauses;
        lastState = state;
        filter->monitoringStop();
    }
    // Not owned through this pointer: the filter is a QObject child of the trace. It has to be set
    // before the first pause arrives.
    iSievex::SievexIF* filter = nullptr;
    int pauses = 0;
    bool lastState = false;
};

TEST_F(SievexPlugin, FactoryCreatesFiltersThatTheHostOwnsAndHears)
{
    iSievex::SievexFactoryIF* made = factory();
    ASSERT_NE(made, nullptr) << Addonry::getInstance()->getMessages().join("\n").toStdString();
    EXPECT_EQ(factory(), made); // one factory per process
    EXPECT_EQ(made->version(), 0x01000002);

    auto* trace = new Trace;
    // A QPointer turns null when its object is deleted, which the last check of this test relies
    // on.
    QPointer<iSievex::SievexIF> filter = made->create(trace);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->parent(), trace);
    EXPECT_TRUE(filter->inherits("iSievex::SievexIF"));
    EXPECT_EQ(qobject_cast<iSievex::SievexIF*>(static_cast<QObject*>(filter)), filter);
    trace->filter = filter;
    QObject::connect(filter, &iSievex::SievexIF::pause, trace, &Trace::pause);

    // The rules arrive through the section, as the host's configuration gives them.
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString("<Filter><startUpOnly value='1'/></Filter>")));
    QDomNode section = document.documentElement();
    filter->load(section);

    unsigned char bytes[TarvicPacket::kSize] = {};
    bytes[0] = 9; // a trigger
    TarvicPacket record(nullptr);
    // Overwrites the whole record with the raw bytes, so everything but the type in the first byte
    // is zero.
    std::memcpy(static_cast<void*>(&record), bytes, sizeof bytes);
    // This refused record does not count: the full 10000 still pass after the start.
    EXPECT_FALSE(filter->accept(&record)); // not monitoring yet
    filter->monitoringStart();
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(filter->accept(&record)) << i;
    // Record 10001 is refused and raises the one pause. The handler stops the filter, so the next
    // record is refused as well, without a second signal.
    EXPECT_FALSE(filter->accept(&record));
    EXPECT_EQ(trace->pauses, 1);
    EXPECT_TRUE(trace->lastState);
    EXPECT_FALSE(filter->accept(&record));
    EXPECT_EQ(trace->pauses, 1);

    QDomDocument saved;
    QDomElement out = saved.createElement("Filter");
    saved.appendChild(out);
    // Both variables refer to the same node, so the children saved through outNode can be counted
    // through out.
    QDomNode outNode = out;
    filter->save(outNode);
    EXPECT_EQ(out.childNodes().size(), 30);
    EXPECT_EQ(out.firstChildElement("startUpOnly").attribute("value"), "1");

    // Deleting the host deletes its child filter, too.
    delete trace;
    EXPECT_TRUE(filter.isNull());
}

} // namespace
