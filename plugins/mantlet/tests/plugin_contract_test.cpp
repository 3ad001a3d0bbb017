/*
 * Loads the wrapper plug-in through the plug-in manager and checks it from a consumer's side. The
 * first test reads the description the manager gives of the library file; the second asks for the
 * interface by name and version, then checks that repeated requests give the same object, which
 * card API library it loaded and that its signal arrives. Both look in the plug-in folder handed
 * to the fixture's base class.
 */
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/tests/PluginFolderTest.h"
#include "addonry/tests/QtTestApplication.h"
#include "interfaces/MantletIF.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

// Mantlet.so found, described and opened as the card plug-ins do: through the plug-in manager,
// known only by its interface.
namespace {

// Registered during static initialisation, before the tests run; the test framework takes
// ownership and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

class MantletPlugin : public PluginFolderTest {
protected:
    MantletPlugin() : PluginFolderTest(TV_MANTLET_PLUGIN_DIR) {}

    iMantlet::MantletIF* wrapper() { return firstFactory<iMantlet::MantletIF>("TarvicMantlet", 0x01050000); }
};

TEST_F(MantletPlugin, DescribesItselfThroughTheContract)
{
    std::unique_ptr<Plugin> plugin(Addonry::getInstance()->getPlugin(QString(TV_MANTLET_PLUGIN_DIR) + "/Mantlet.so"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getInterfaceName(), "TarvicMantlet");
    EXPECT_EQ(plugin->getInterfaceVersion(), 0x01050000u);
    EXPECT_EQ(plugin->getPluginName(), "Tarvic Mantlet");
    EXPECT_EQ(plugin->getPluginVersion(), 0x01050000u);
    EXPECT_EQ(plugin->getRevision(), 2485u);
    EXPECT_EQ(plugin->getDescription(), "Wrapper interface to the Tarvic driver");
    EXPECT_EQ(plugin->getCompiler(), "win32-gcc");
    EXPECT_FALSE(plugin->getDebug());
    // The creation time changes with the build, so only its length is compared with a sample.
    EXPECT_EQ(plugin->getCreation().size(), QString("Jan 24 2012 08:05:37").size());
    // An exact request for a lower version must find nothing, although the plug-in has a newer
    // one.
    EXPECT_TRUE(Addonry::getInstance()->getPlugins("TarvicMantlet", 0x01040000, Addonry::Exact).isEmpty());
}

TEST_F(MantletPlugin, OneWrapperPerProcessOnTheCardApiOfTheSystemFolder)
{
    iMantlet::MantletIF* made = wrapper();
    ASSERT_NE(made, nullptr) << Addonry::getInstance()->getMessages().join("\n").toStdString();
    EXPECT_EQ(wrapper(), made);
    // The cast succeeds only if the object's meta-object data names the interface, which a plain
    // C++ cast would not show.
    EXPECT_EQ(qobject_cast<iMantlet::MantletIF*>(static_cast<QObject*>(made)), made);
    EXPECT_STREQ(made->metaObject()->className(), "Mantlet");
    EXPECT_EQ(made->parent(), nullptr);
    // The program folder (tests/) has no card API library; the system folder's lib/tarvic has.
    EXPECT_TRUE(made->isLoaded()) << made->getLastError().toStdString();
    // Canonical paths resolve the ".." and symbolic links, so two spellings of one file compare
    // equal.
    EXPECT_EQ(QFileInfo(made->getLibraryFileName()).canonicalFilePath(),
              QFileInfo(QString(TV_MANTLET_PLUGIN_DIR) + "/../libtvBase.so").canonicalFilePath());

    // The one signal, declared by the interface, reaches a consumer connected through it.
    QString heard;
    QObject::connect(made, &iMantlet::MantletIF::logMessage, [&](QString source, QString message, int type) {
        heard = QStringLiteral("%1 %2 %3").arg(source, message).arg(type);
    });
    emit made->logMessage("Mantlet", "written", 1);
    EXPECT_EQ(heard, "Mantlet written 1");
}

} // namespace
