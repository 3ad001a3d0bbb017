/*
 * Checks what the built card plug-in states about itself and that its factory object serves as the
 * host's interface. Both tests get the plug-in from the fixture's lookup by interface name, exact
 * version and library file name. One compares the stated facts before loading and then calls the
 * library's init, while the other loads first and inspects the factory's root object.
 */
#include "addonry/tests/PluginFolderTest.h"
#include "interfaces/BrowserPluginIF.h"

#include <QLibrary>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The built plug-in as the update program finds it: through the plug-in manager, under
// "RenovoHardware" 1.2 exactly, known only by its interfaces.
namespace {

class RenovoTarvicContract : public PluginFolderTest {
protected:
    RenovoTarvicContract() : PluginFolderTest(TV_PLUGIN_FOLDER) {}

    // The card plug-in among the update plug-ins of the folder.
    Plugin* cardPlugin(unsigned int interfaceVersion)
    {
        for (Plugin* plugin : Addonry::getInstance()->getPlugins("RenovoHardware", interfaceVersion, Addonry::Exact))
            if (plugin->getFileName() == "Renovo_Tarvic.so")
                return plugin;
        return nullptr;
    }
};

TEST_F(RenovoTarvicContract, ExportsDescribeTheCardUpdatePlugin)
{
    // Major and minor sit in the top two bytes, so 0x01020000 is 1.2.
    Plugin* plugin = cardPlugin(0x01020000);
    ASSERT_NE(plugin, nullptr) << Addonry::getInstance()->getMessages().join("\n").toStdString();
    EXPECT_EQ(plugin->getInterfaceName(), "RenovoHardware");
    EXPECT_EQ(plugin->getInterfaceVersion(), 0x01020000u);
    EXPECT_EQ(plugin->getPluginName(), "Renovo-Tarvic");
    EXPECT_EQ(plugin->getPluginVersion(), 0x01060000u);
    EXPECT_EQ(plugin->getRevision(), 2128u);
    EXPECT_EQ(plugin->getDescription(), "Tarvic plugin for Renovo");
    EXPECT_EQ(plugin->getCompiler(), "win32-gcc");
    EXPECT_FALSE(plugin->getDebug());
    // The day is padded with a space, not a zero, as in "Jan  5 2024 09:03:07".
    EXPECT_TRUE(
        QRegularExpression(R"(^[A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d$)").match(plugin->getCreation()).hasMatch())
        << plugin->getCreation().toStdString();

    ASSERT_TRUE(plugin->load(this));
    QLibrary library(plugin->getFileDirectory() + "/" + plugin->getFileName()); // the same library, already loaded
    auto init = reinterpret_cast<int (*)()>(library.resolve("init"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(), 1);

    // One minor version either side, 1.1 and 1.3, must find nothing, which shows that the match is
    // exact.
    EXPECT_EQ(cardPlugin(0x01010000), nullptr);
    EXPECT_EQ(cardPlugin(0x01030000), nullptr);
}

TEST_F(RenovoTarvicContract, TheFactoryIsTheOneRootOfTheHostsInterface)
{
    Plugin* plugin = cardPlugin(0x01020000);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->load(this));
    // The cast from an untyped pointer checks nothing, so the class name and qobject_cast below
    // have to confirm the type.
    auto* root = static_cast<iUpdaterHardware::BrowserPluginIF*>(plugin->getPluginFactory());
    ASSERT_NE(root, nullptr);
    // A second call must hand out the same object, not a new one.
    EXPECT_EQ(plugin->getPluginFactory(), static_cast<void*>(root));
    EXPECT_STREQ(root->metaObject()->className(), "Scouta_Tarvic");
    EXPECT_EQ(qobject_cast<iUpdaterHardware::BrowserPluginIF*>(static_cast<QObject*>(root)), root);
    EXPECT_EQ(root->parent(), nullptr);
}

} // namespace
