/*
 * Checks the built module from outside, in two ways. The first fixture opens the module with
 * dlopen and calls its exports by symbol name, comparing the identifying values, the factory
 * pointer and what init answers. The second points the plug-in manager at the module's folder and
 * expects the same name, version and description to come back through a lookup. Path settings
 * belong to the one shared Addonry instance, so a test that changes them has to put them back.
 */
#include "addonry/tests/PluginFolderTest.h"
#include "addonry/tests/QtTestApplication.h"
#include "interfaces/VantrixHardwareIF.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <gtest/gtest.h>

// The plug-in as the plug-in manager and the analyser meet it: its exports, read from the built
// module, and its factory found through the manager.
namespace {

// Registered during static initialisation, before the tests run; googletest owns the environment
// and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

class Contract : public ::testing::Test {
protected:
    // Opened once and kept: the types its code registered with Qt stay valid to the end.
    void SetUp() override
    {
        // RTLD_NOW binds every function at once, so an unresolved one fails this open and not a
        // later call.
        static void* const module = ::dlopen(TV_VANTRIXHW_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        module_ = module;
        ASSERT_NE(module_, nullptr) << ::dlerror();
    }
    // Gives null when the module has no such symbol, so callers check before calling. The
    // signature is not verified: Function must match the export exactly.
    template <class Function>
    Function resolve(const char* name)
    {
        return reinterpret_cast<Function>(::dlsym(module_, name));
    }
    QString text(const char* name)
    {
        // A missing export becomes a text such as "<getIfName missing>", so the failed comparison
        // names it instead of crashing on a null call.
        const auto function = resolve<const char* (*)()>(name);
        return function != nullptr ? QString(function()) : QString("<%1 missing>").arg(name);
    }
    unsigned int number(const char* name)
    {
        const auto function = resolve<unsigned int (*)()>(name);
        return function != nullptr ? function() : 0xDEADu;
    }

    void* module_ = nullptr;
};

TEST_F(Contract, ExportsTheTableValues)
{
    EXPECT_EQ(text("getIfName"), "VantrixHardware");
    EXPECT_EQ(number("getIfVersion"), 0x01010000u);
    EXPECT_EQ(text("getPluginName"), "Vantrix-Tarvic");
    EXPECT_EQ(number("getPluginVersion"), 0x01030000u);
    EXPECT_EQ(number("getRevision"), 2129u);
    EXPECT_EQ(text("getDescription"), "no description");
    EXPECT_EQ(text("getCompiler"), "win32-gcc");
    // The compiler's date and time texts joined by one blank, as in "Jul 14 2011 10:42:14".
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern("[A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d"))
            .match(text("getCreationTime"))
            .hasMatch())
        << text("getCreationTime").toStdString();
    // A bool has no spare value to mean "missing", so the pointer itself is asserted first.
    const auto debug = resolve<bool (*)()>("getDebug");
    ASSERT_NE(debug, nullptr);
    EXPECT_FALSE(debug());
}

TEST_F(Contract, TheFactoryIsOneObjectAndInitAnswersItsBinding)
{
    const auto getPluginFactory = resolve<void* (*)()>("getPluginFactory");
    const auto init = resolve<int (*)()>("init");
    ASSERT_NE(getPluginFactory, nullptr);
    ASSERT_NE(init, nullptr);
    auto* factory = static_cast<iVantrixHardware::VantrixHardwareFactoryIF*>(getPluginFactory());
    ASSERT_NE(factory, nullptr);
    // A second call must give the same address.
    EXPECT_EQ(getPluginFactory(), static_cast<void*>(factory));
    EXPECT_EQ(qobject_cast<iVantrixHardware::VantrixHardwareFactoryIF*>(static_cast<QObject*>(factory)), factory);
    EXPECT_EQ(factory->getName(), "Vantrix-Tarvic");

    // With no wrapper to be found, init answers 0 and says why.
    const QList<QDir> saved = Addonry::getInstance()->getPathList();
    QTemporaryDir empty;
    Addonry::getInstance()->setPluginPath({QDir(empty.path())});
    QSignalSpy lines(factory, SIGNAL(logMessage(QString, QString, int)));
    EXPECT_EQ(init(), 0);
    // Restored before the assertion below, which would leave the test early and keep the empty
    // folder as the path for later tests.
    Addonry::getInstance()->setPluginPath(saved);
    ASSERT_EQ(lines.count(), 2);
    EXPECT_EQ(lines[1], QVariantList({"Tarvic Plugin", "failed to load Mantlet", 3}));
}

class InItsFolder : public PluginFolderTest {
protected:
    InItsFolder() : PluginFolderTest(QFileInfo(TV_VANTRIXHW_PLUGIN).path()) {}
};

TEST_F(InItsFolder, ThePluginManagerFindsIt)
{
    // Exact takes only the version asked for: 0x01010000 is found, while 0x01020000 below finds
    // nothing.
    const QList<Plugin*> found = Addonry::getInstance()->getPlugins("VantrixHardware", 0x01010000, Addonry::Exact);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first()->getPluginName(), "Vantrix-Tarvic");
    EXPECT_EQ(found.first()->getPluginVersion(), 0x01030000u);
    EXPECT_EQ(found.first()->getDescription(), "no description");
    EXPECT_TRUE(Addonry::getInstance()->getPlugins("VantrixHardware", 0x01020000, Addonry::Exact).isEmpty());
}

} // namespace
