/*
 * Loads the built firmware plug-in through Addonry and checks what a host can rely on: its
 * exported description, its factory and the objects the factory creates. The suite looks the
 * plug-in up and loads it once, then keeps the plugin and factory pointers in static members that
 * the tests share. Calls go through FirmwareFactoryIF and FirmwareIF or by name through the
 * meta-object, so the tests need no symbol of the plug-in at link time. The application object
 * that Qt needs is registered as a global test environment.
 */
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/tests/QtTestApplication.h"
#include "interfaces/FirmwareIF.h"
#include "plugins/firmware/codec/FirmwareContainer.h"

#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

using namespace iFirmware;

// The firmware container as the card update plug-in finds it: looked up by interface name and
// version, loaded for a user, its factory taken; nothing of the plug-in is linked.
class FirmwarePluginContractTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The search is limited to the folder of the built library, and the lookup below must find
        // exactly one match there.
        Addonry::getInstance()->setPluginPath({QFileInfo(TV_FIRMWARE_PLUGIN).absoluteDir()});
        const QList<Plugin*> found =
            Addonry::getInstance()->getPlugins("FirmwareInterface", 0x01030000, Addonry::Exact);
        ASSERT_EQ(found.size(), 1) << Addonry::getInstance()->getMessages().join("\n").toStdString();
        plugin = found.first();
        ASSERT_TRUE(plugin->load(&plugin));
        // The cast is unchecked, so it holds only if the plug-in really hands out this interface;
        // FactoryIsOneObjectOfItsInterface confirms the type with qobject_cast.
        factory = static_cast<FirmwareFactoryIF*>(plugin->getPluginFactory());
    }
    // A failed assertion in SetUpTestSuite merely leaves that function early, with factory still
    // null. Checking here fails the test before its body can dereference the pointer.
    void SetUp() override { ASSERT_NE(factory, nullptr); }

    static inline Plugin* plugin = nullptr;
    static inline FirmwareFactoryIF* factory = nullptr;
};

TEST_F(FirmwarePluginContractTest, ExportsDescribeTheFirmwareContainer)
{
    EXPECT_EQ(plugin->getInterfaceName(), "FirmwareInterface");
    EXPECT_EQ(plugin->getInterfaceVersion(), 0x01030000u);
    EXPECT_EQ(plugin->getPluginName(), "NuVel Firmware");
    EXPECT_EQ(plugin->getPluginVersion(), 0x01030000u);
    EXPECT_EQ(plugin->getRevision(), 2127u);
    EXPECT_EQ(plugin->getDescription(), "no description");
    EXPECT_EQ(plugin->getCompiler(), "win32-gcc");
    EXPECT_FALSE(plugin->getDebug());
    EXPECT_EQ(plugin->getFileName(), "TarvicFirmware.so");
    // The expected form is that of __DATE__ followed by __TIME__, in which a day below ten is
    // padded with a space instead of a zero.
    EXPECT_TRUE(
        QRegularExpression(R"(^[A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d$)").match(plugin->getCreation()).hasMatch())
        << plugin->getCreation().toStdString();

    QLibrary library(TV_FIRMWARE_PLUGIN); // the same library, already loaded
    // The exported symbol has no type of its own, so this signature must match the plug-in's init
    // function.
    auto init = reinterpret_cast<int (*)()>(library.resolve("init"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(), 1);

    // Exact means equality of the whole version: a plug-in of interface 1.3 does not serve a
    // request for 1.2.
    EXPECT_TRUE(Addonry::getInstance()->getPlugins("FirmwareInterface", 0x01020000, Addonry::Exact).isEmpty());
}

TEST_F(FirmwarePluginContractTest, FactoryIsOneObjectOfItsInterface)
{
    EXPECT_EQ(plugin->getPluginFactory(), static_cast<void*>(factory));
    EXPECT_STREQ(factory->metaObject()->className(), "FirmwareFactory");
    EXPECT_EQ(qobject_cast<FirmwareFactoryIF*>(static_cast<QObject*>(factory)), factory);
    EXPECT_TRUE(factory->inherits("iFirmware::FirmwareFactoryIF"));
    EXPECT_EQ(factory->parent(), nullptr);
}

TEST_F(FirmwarePluginContractTest, ContainerObjectsWorkThroughTheInterface)
{
    // Declared first and so destroyed last: the window and its widget, then the spy, go before the
    // firmware object that this owner deletes.
    QObject owner;
    FirmwareIF* firmware = factory->createFirmware(&owner);
    ASSERT_NE(firmware, nullptr);
    EXPECT_EQ(firmware->parent(), &owner);
    EXPECT_STREQ(firmware->metaObject()->className(), "TarvicFirmware");
    EXPECT_EQ(qobject_cast<FirmwareIF*>(static_cast<QObject*>(firmware)), firmware);

    QSignalSpy counts(firmware, &FirmwareIF::newImageCount);
    const QByteArray container = FirmwareContainer()
                                     .addImage("pmc image", {0x06010009, 9, 1, 0, "rbf"})
                                     .addImage("usb image", {0x06020000, 14, 1, 3, "rbf"})
                                     .build();
    firmware->clear();
    firmware->selectImage(0);
    ASSERT_EQ(firmware->parseContainer(container), 0);
    ASSERT_EQ(counts.count(), 1) << "a connection through the interface hears the object";
    EXPECT_EQ(counts[0][0].toInt(), 2);
    // Version 0 and counts of -1 leave those fields open, so device type 14 alone decides, and it
    // belongs to the second image.
    EXPECT_EQ(firmware->findImage(14, 0, -1, -1), 1);
    // From here on, index -1 in the getters stands for the image at row 1.
    firmware->selectImage(1);
    EXPECT_EQ(firmware->getImageData(-1), "usb image");
    EXPECT_EQ(firmware->getImageVersion(-1), 0x06020000u);
    EXPECT_EQ(firmware->getImageDeviceId(-1), 14);
    EXPECT_EQ(firmware->buildContainer(), container);

    // Reached by name too, as a slot.
    int count = -1;
    // The returned int is a status, 0 for success, and not the number of images left, which would
    // be 1. Starting from -1 shows that the call really wrote it.
    ASSERT_TRUE(QMetaObject::invokeMethod(firmware, "removeImage", Q_RETURN_ARG(int, count), Q_ARG(int, 0)));
    EXPECT_EQ(count, 0);

    QWidget window;
    QWidget* widget = firmware->createImageWidget(&window);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), "FirmwareWidget");
    EXPECT_EQ(widget->parent(), &window);
}

TEST_F(FirmwarePluginContractTest, InitReportsThroughTheFactorySignal)
{
    QSignalSpy log(factory, qOverload<QString, QString, int>(&FirmwareFactoryIF::logMessage));
    EXPECT_EQ(factory->init(), 0) << "the widget set lies beside it";
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log[0], (QVariantList{"TarvicFirmware Plugin", "loaded Plugin: NuvelGuiExtensions (1.5.0.0)", 1}));
}

} // namespace
