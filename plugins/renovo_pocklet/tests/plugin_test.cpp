// The plug-in as the update program meets it: found by the plug-in manager among the real
// plug-ins and the link to libRelayo.so, known only through its interfaces.
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/tests/QtTestApplication.h"
#include "interfaces/BrowserHardwareIF.h"
#include "interfaces/BrowserPluginIF.h"

#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

const QString kPluginFolder = QStringLiteral(TV_POCKLET_PLUGIN_DIR);

Plugin* findPocklet()
{
    for (Plugin* plugin : Addonry::getInstance()->getPlugins("RenovoHardware", 0x01020000, Addonry::Exact)) {
        if (plugin->getPluginName() == "Renovo-Pocklet")
            return plugin;
    }
    return nullptr;
}

// The lookup runs once, over the real plug-in folder; every test takes the plug-in from the cache.
class PockletPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Addonry::getInstance()->setPluginPath({QDir(kPluginFolder)});
        plugin = findPocklet();
        if (plugin && plugin->load(&user))
            root = static_cast<iUpdaterHardware::BrowserPluginIF*>(plugin->getPluginFactory());
        // The root as the host first meets it, before any test has it bind the library.
        if (root)
            listedBeforeInit = root->getHardwareList(nullptr).size();
    }
    void SetUp() override { ASSERT_NE(root, nullptr) << "Renovo_Pocklet.so not found or not loadable"; }

    static inline int user = 0;
    static inline qsizetype listedBeforeInit = -1;
    static inline Plugin* plugin = nullptr;
    static inline iUpdaterHardware::BrowserPluginIF* root = nullptr;
};

TEST_F(PockletPluginTest, OffersTheUpdateInterfaceWithItsOwnValues)
{
    EXPECT_EQ(plugin->getInterfaceName(), "RenovoHardware");
    EXPECT_EQ(plugin->getInterfaceVersion(), 0x01020000u);
    EXPECT_EQ(plugin->getPluginVersion(), 0x01010400u);
    EXPECT_EQ(plugin->getRevision(), 2557u);
    EXPECT_EQ(plugin->getDescription(), "Pocklet plugin for Renovo");
    EXPECT_EQ(plugin->getCompiler(), "win32-gcc");
    EXPECT_FALSE(plugin->getDebug());
    // The build's date and time as the compiler writes them, "Mar  9 2012 09:56:29".
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(R"([A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d)"))
            .match(plugin->getCreation())
            .hasMatch())
        << plugin->getCreation().toStdString();
    EXPECT_EQ(QString(root->metaObject()->className()), "Renovo_Pocklet");
}

TEST_F(PockletPluginTest, HasOneRootForTheWholeProcess)
{
    EXPECT_EQ(plugin->getPluginFactory(), plugin->getPluginFactory());
    EXPECT_EQ(static_cast<iUpdaterHardware::BrowserPluginIF*>(plugin->getPluginFactory()), root);
}

TEST_F(PockletPluginTest, DescribesTheLinkToTheLibraryAndRejectsItAsNoPlugin)
{
    const QFileInfo link(kPluginFolder + "/libRelayo.so");
    ASSERT_TRUE(link.isSymLink());
    EXPECT_EQ(link.symLinkTarget(), QFileInfo(kPluginFolder + "/../libRelayo.so").canonicalFilePath());
    // The lookup described it like every library of the folder, and took it for none.
    EXPECT_TRUE(Addonry::getInstance()->getMessages().join("").contains("Plugin is incompatible: " + link.filePath()));
    for (Plugin* plugin : Addonry::getInstance()->getActivePlugins())
        EXPECT_NE(plugin->getFileName(), "libRelayo.so");
    EXPECT_NE(findPocklet(), nullptr) << "the real plug-ins are found beside it";
}

TEST_F(PockletPluginTest, ListsNoDeviceBeforeInitOrAfterAFailedOne)
{
    EXPECT_EQ(listedBeforeInit, 0);

    QSignalSpy messages(root, &iUpdaterHardware::BrowserPluginIF::logMessage);
    Addonry::getInstance()->setPluginPath({});
    EXPECT_FALSE(root->init());
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0), QVariantList({"QuadrelPocklet", "failed to load PcRelayo", 3}));
    EXPECT_TRUE(root->getHardwareList(nullptr).isEmpty());

    // A folder whose library is no libRelayo.so at all.
    QTemporaryDir other;
    ASSERT_TRUE(QFile::link(kPluginFolder + "/Renovo_Pocklet.so", other.path() + "/libRelayo.so"));
    Addonry::getInstance()->setPluginPath({QDir(other.path())});
    EXPECT_FALSE(root->init());
    EXPECT_EQ(messages.count(), 2);
    EXPECT_TRUE(root->getHardwareList(nullptr).isEmpty());
}

TEST_F(PockletPluginTest, ListsOneNewDeviceOnEveryRefreshOnceBound)
{
    // A folder whose library lacks an entry point comes first: passed over without a word.
    QSignalSpy messages(root, &iUpdaterHardware::BrowserPluginIF::logMessage);
    Addonry::getInstance()->setPluginPath({QDir(QStringLiteral(TV_POCKLET_FAKES "/noserial")), QDir(kPluginFolder)});
    ASSERT_TRUE(root->init());
    EXPECT_EQ(messages.count(), 0);

    // No address: each model's read fails at once, and the device is listed all the same.
    qApp->setProperty("IpAddress", QVariant());
    QObject parent;
    const QList<iUpdaterHardware::BrowserHardwareIF*> first = root->getHardwareList(&parent);
    const QList<iUpdaterHardware::BrowserHardwareIF*> second = root->getHardwareList(&parent);
    const auto deleteBoth = qScopeGuard([&] {
        qDeleteAll(first);
        qDeleteAll(second);
    });
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(first.at(0), second.at(0));
    EXPECT_EQ(first.at(0)->parent(), nullptr) << "the caller owns it";
    EXPECT_EQ(first.at(0)->getHardwareName(), "QuadrelPocklet");
    EXPECT_EQ(first.at(0)->getFirmwareVersion(), "-");
    EXPECT_EQ(QString(first.at(0)->metaObject()->className()), "Hardware_Pocklet");

    // The host reaches the firmware write through the meta-object.
    firmwareReturn written = FirmwareAborted;
    EXPECT_TRUE(QMetaObject::invokeMethod(first.at(0), "writeFirmware", Q_RETURN_ARG(firmwareReturn, written)));
    EXPECT_EQ(written, FirmwareOk);
}

} // namespace
