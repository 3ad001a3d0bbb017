/*
 * Tests the built plug-in library from outside, through the plug-in loader and the interface
 * headers, without including the widget classes themselves. The suite looks the plug-in up and
 * loads it once, and the tests share the resulting plugin and factory pointers. They check the
 * exported description, the identity of the factory, the type and parent of what it creates, and
 * that signals, slots and delegates work through the interfaces alone.
 */
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "interfaces/ItemDelegateComboBoxIF.h"
#include "interfaces/MultiItemDelegateIF.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "interfaces/SpinBox64BitIF.h"
#include "plugins/guiext/tests/GuiExtTestEnvironment.h"

#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace iNuvelGUIExtensions;

// The widget set as a consumer finds it: looked up by interface name and version in the folder the
// plug-in is built into, loaded for a user, its factory taken.
class PluginContractTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. A failed ASSERT leaves it early, so the
    // factory stays null unless every step succeeded.
    static void SetUpTestSuite()
    {
        Addonry::getInstance()->setPluginPath({QFileInfo(TV_GUIEXT_PLUGIN).absoluteDir()});
        // The version must match exactly, and exactly one plug-in may be found; the loader's
        // messages are printed if not.
        const QList<Plugin*> found =
            Addonry::getInstance()->getPlugins("NuvelGUIExtensions", 0x01010000, Addonry::Exact);
        ASSERT_EQ(found.size(), 1) << Addonry::getInstance()->getMessages().join("\n").toStdString();
        plugin = found.first();
        // The user is identified by the address of the static member, which stays valid for the
        // whole suite.
        ASSERT_TRUE(plugin->load(&plugin));
        // The cast is unchecked, so it must name the very interface type that the plug-in exports
        // its factory as.
        factory = static_cast<NuvelGUIExtensionsFactoryIF*>(plugin->getPluginFactory());
    }
    void SetUp() override { ASSERT_NE(factory, nullptr); }

    static inline Plugin* plugin = nullptr;
    static inline NuvelGUIExtensionsFactoryIF* factory = nullptr;
};

TEST_F(PluginContractTest, ExportsDescribeTheWidgetSet)
{
    EXPECT_EQ(plugin->getInterfaceName(), "NuvelGUIExtensions");
    EXPECT_EQ(plugin->getInterfaceVersion(), 0x01010000u);
    EXPECT_EQ(plugin->getPluginName(), "NuvelGuiExtensions");
    EXPECT_EQ(plugin->getPluginVersion(), 0x01050000u);
    EXPECT_EQ(plugin->getRevision(), 1045u);
    EXPECT_EQ(plugin->getDescription(), "no description");
    EXPECT_EQ(plugin->getCompiler(), "win32-gcc");
    EXPECT_FALSE(plugin->getDebug());
    EXPECT_EQ(plugin->getFileName(), "NuvelGuiExtensions.so");
    // The compiler's date and time texts, such as "Jan 24 2012 08:05:37".
    EXPECT_TRUE(
        QRegularExpression(R"(^[A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d$)").match(plugin->getCreation()).hasMatch())
        << plugin->getCreation().toStdString();

    // Destroying a QLibrary does not unload the library, so the factory stays usable after this
    // test.
    QLibrary library(TV_GUIEXT_PLUGIN); // the same library, already loaded
    auto init = reinterpret_cast<int (*)()>(library.resolve("init"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(), 1);
}

TEST_F(PluginContractTest, FactoryIsOneObject)
{
    EXPECT_EQ(plugin->getPluginFactory(), static_cast<void*>(factory)) << "every call hands out the same factory";
    EXPECT_STREQ(factory->metaObject()->className(), "NuvelGuiExtensionsFactory");
}

TEST_F(PluginContractTest, CreatedObjectsAreTheirInterfacesAndBelongToTheirParent)
{
    // Both parents live on the stack and delete what was created under them when the test ends.
    QWidget window;
    QObject owner;
    // Held as plain QObject pointers, so that the casts below test the run-time type and not the
    // declared one.
    QObject* spin = factory->createSpinBox64Bit(&window);
    QObject* combo = factory->createItemDelegateComboBox(&owner);
    QObject* multi = factory->createMultiItemDelegate(&owner);

    EXPECT_NE(qobject_cast<SpinBox64BitIF*>(spin), nullptr);
    EXPECT_NE(qobject_cast<ItemDelegateComboBoxIF*>(combo), nullptr);
    EXPECT_NE(qobject_cast<MultiItemDelegateIF*>(multi), nullptr);
    // The counter-check: the cast must also tell the two delegate interfaces apart.
    EXPECT_EQ(qobject_cast<MultiItemDelegateIF*>(combo), nullptr);
    EXPECT_STREQ(spin->metaObject()->className(), "SpinBox64Bit");
    EXPECT_STREQ(combo->metaObject()->className(), "ItemDelegateComboBox");
    EXPECT_STREQ(multi->metaObject()->className(), "MultiItemDelegate");
    EXPECT_EQ(spin->parent(), &window);
    EXPECT_EQ(combo->parent(), &owner);
    EXPECT_EQ(multi->parent(), &owner);
}

TEST_F(PluginContractTest, ConnectionToTheInterfaceSignalHearsTheSpinBox)
{
    // Created without a parent, so the pointer is the only owner.
    std::unique_ptr<SpinBox64BitIF> spin(factory->createSpinBox64Bit(nullptr));
    QList<quint64> values;
    QStringList texts;
    // valueChanged exists with a number and with a text, so the overload has to be named for each
    // connection.
    QObject::connect(spin.get(), qOverload<quint64>(&SpinBox64BitIF::valueChanged),
                     [&values](quint64 v) { values << v; });
    QObject::connect(spin.get(), qOverload<const QString&>(&SpinBox64BitIF::valueChanged),
                     [&texts](const QString& t) { texts << t; });
    // Changing the base rewrites the text but leaves the value at 0, the last announced one. The
    // lists therefore hold just the one entry from setValue().
    spin->setDisplayType(16);
    spin->setValue(0xBEEF);
    EXPECT_EQ(values, QList<quint64>{0xBEEF});
    EXPECT_EQ(texts, QStringList{"BEEF"});

    // The slot is reached through the interface's meta-object as well.
    QMetaObject::invokeMethod(spin.get(), "setValue", Q_ARG(quint64, 7));
    EXPECT_EQ(spin->text(), "7");
}

TEST_F(PluginContractTest, MultiItemDelegateStartsWithoutImmediateCommit)
{
    QStandardItemModel model(1, 2);
    auto* item = new QStandardItem;
    item->setData(5, Qt::EditRole);
    item->setData(SpinBoxEditor, EditorKindRole);
    model.setItem(0, 0, item);
    QTableView view;
    view.setModel(&model);
    // Parented to the view because setItemDelegate() takes no ownership.
    view.setItemDelegate(factory->createMultiItemDelegate(&view));
    view.show();
    view.setCurrentIndex(model.index(0, 0));
    view.edit(model.index(0, 0));
    auto* spin = qobject_cast<QSpinBox*>(view.indexWidget(model.index(0, 0)));
    ASSERT_NE(spin, nullptr);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(item->data(Qt::EditRole).toInt(), 5) << "the step waits for the editor to close";
    // Making the other column current closes the editor, and only then does the step from 5 to 6
    // reach the model.
    view.setCurrentIndex(model.index(0, 1));
    EXPECT_EQ(item->data(Qt::EditRole).toInt(), 6);
}

} // namespace
