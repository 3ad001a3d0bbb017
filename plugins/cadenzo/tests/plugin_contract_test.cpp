/*
 * Loads the built plug-in from its folder and uses it only through the public interfaces, with no
 * header of its classes included. It first reads the plug-in's description and version resource,
 * then takes the factory, creates a model and follows one session: set a rate, restore registers,
 * show a widget and switch its language. The steps of that last test build on each other, as the
 * widget must show the registers restored before it was made.
 */
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/tests/PluginFolderTest.h"
#include "interfaces/CadenzoIF.h"
#include "addonry/tests/QtTestApplication.h"

#include <QDir>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

// Cadenzo.so found, described, loaded and used as the card plug-in uses it: through the plug-in
// manager and the interfaces only.
namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

class CadenzoPlugin : public PluginFolderTest {
protected:
    CadenzoPlugin() : PluginFolderTest(TV_CADENZO_PLUGIN_DIR) {}

    // What a single-service consumer takes.
    iCadenzo::CadenzoFactoryIF* factory() { return firstFactory<iCadenzo::CadenzoFactoryIF>("Cadenzo", 0x01040000); }
};

TEST_F(CadenzoPlugin, DescribesItselfThroughTheContract)
{
    // The test takes over the returned description object, so it is held by a unique_ptr.
    std::unique_ptr<Plugin> plugin(Addonry::getInstance()->getPlugin(QString(TV_CADENZO_PLUGIN_DIR) + "/Cadenzo.so"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getInterfaceName(), "Cadenzo");
    EXPECT_EQ(plugin->getInterfaceVersion(), 0x01040000u);
    EXPECT_EQ(plugin->getPluginName(), "Cadenzo");
    EXPECT_EQ(plugin->getPluginVersion(), 0x01040000u);
    EXPECT_EQ(plugin->getRevision(), 2138u);
    EXPECT_EQ(plugin->getDescription(), "Calculator to generate CAN register configurations");
    EXPECT_EQ(plugin->getCompiler(), "win32-gcc");
    EXPECT_FALSE(plugin->getDebug());
    // Only the length is compared: the stamp's form is fixed, its value is not.
    EXPECT_EQ(plugin->getCreation().size(), QString("Jul 14 2011 09:57:30").size());
    // Another interface version is not this plug-in.
    EXPECT_TRUE(Addonry::getInstance()->getPlugins("Cadenzo", 0x01050000, Addonry::Exact).isEmpty());
}

TEST_F(CadenzoPlugin, ItsVersionResourceSaysWhatItsExportsSay)
{
    expectVersionResource(TV_CADENZO_PLUGIN_DIR "/Cadenzo.so", "1.4.0.0",
                          {{"ProductVersion", "1.4.0.0"}, {"Revision", "2138"}, {"Compiler", "win32-gcc"}});
}

TEST_F(CadenzoPlugin, FactoryCreatesModelsWhoseSignalsReachTheHost)
{
    iCadenzo::CadenzoFactoryIF* made = factory();
    // On failure the plug-in manager's messages are printed, which can tell why loading went
    // wrong.
    ASSERT_NE(made, nullptr) << Addonry::getInstance()->getMessages().join("\n").toStdString();
    EXPECT_EQ(factory(), made); // one factory per process

    QWidget host;
    iCadenzo::CadenzoIF* calculator = made->create(&host);
    ASSERT_NE(calculator, nullptr);
    EXPECT_EQ(calculator->parent(), &host);
    // The cast goes by the meta-object, so it succeeds only if the test and the loaded library
    // agree on the interface's type.
    EXPECT_EQ(qobject_cast<iCadenzo::CadenzoIF*>(static_cast<QObject*>(calculator)), calculator);

    int updates = 0;
    TimingRegister heard;
    QObject::connect(calculator, &iCadenzo::CadenzoIF::updated, [&] {
        ++updates;
        // Reading the configuration inside the handler checks that the model is already complete
        // when it sends the signal. One rate change must send it exactly once.
        heard = calculator->getConfiguration();
    });
    EXPECT_EQ(calculator->setBaudRate(125'000), 0);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(heard.baudRate, 125'000);
    // 16 MHz / (8 * 16 quanta) = 125,000, and the register holds the divisor 8 less one.
    EXPECT_EQ(heard.brp, 7);

    // Stored registers come back as they were, as the card plug-in restores a controller.
    TimingRegister stored = heard;
    // Only the prescaler changes; the copy still carries a baudRate of 125,000. Getting 250,000
    // back shows that the rate is worked out from the registers, 16 MHz / (4 * 16), and not taken
    // from the field passed in.
    stored.brp = 3;
    EXPECT_EQ(calculator->setConfig(stored), 0);
    EXPECT_EQ(calculator->getConfiguration().brp, 3);
    EXPECT_EQ(calculator->getConfiguration().baudRate, 250'000);

    QWidget* widget = calculator->createWidget(&host);
    ASSERT_NE(widget, nullptr);
    auto* brp = widget->findChild<QSpinBox*>("spinBox_BRP");
    ASSERT_NE(brp, nullptr);
    EXPECT_EQ(brp->value(), 3);
    EXPECT_EQ(brp->toolTip(), "Bit Rate Prescaler.\nValid range is 0-1023.");
    // The widget already exists, so its new tooltip proves that the factory's announcement reaches
    // open widgets. Going back to English leaves the process as the test found it.
    EXPECT_EQ(made->setLanguage("de"), 1);
    EXPECT_TRUE(brp->toolTip().contains(QString::fromUtf8("G\u00fcltige Werte sind 0-1023.")));
    EXPECT_EQ(made->setLanguage("en"), 1);
    EXPECT_EQ(brp->toolTip(), "Bit Rate Prescaler.\nValid range is 0-1023.");
}

} // namespace
