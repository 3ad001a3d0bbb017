#include "addonry/Plugin.h"
#include "addonry/tests/AddonryFixtures.h"
#include "addonry/tests/fixtures/iEcho.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

using namespace addonrytest;

namespace {

// Each test has its own copy of the complete fixture, so removing it or holding it loaded
// touches no other test.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(copyFixture("echo_complete.so", dir_.path()));
        plugin_ = echoDescriptor(dir_.path(), "echo_complete.so");
    }
    QString path() const { return dir_.path() + "/echo_complete.so"; }
    iEcho::EchoFactoryIF* factory() const { return static_cast<iEcho::EchoFactoryIF*>(plugin_->getPluginFactory()); }

    QTemporaryDir dir_;
    std::unique_ptr<Plugin> plugin_;
    int userA_ = 0;
    int userB_ = 0;
    int userC_ = 0;
};

TEST_F(PluginTest, HoldsTheValuesItWasGiven)
{
    EXPECT_EQ(plugin_->getInterfaceName(), "EchoInterface");
    EXPECT_EQ(plugin_->getInterfaceVersion(), 0x01000000u);
    EXPECT_EQ(plugin_->getPluginName(), "Echo");
    EXPECT_EQ(plugin_->getPluginVersion(), 0x01020304u);
    EXPECT_EQ(plugin_->getFileName(), "echo_complete.so");
    EXPECT_EQ(plugin_->getFileDirectory(), dir_.path());
    EXPECT_EQ(plugin_->getDescription(), "repeats what it is told");
    EXPECT_EQ(plugin_->getCreation(), "---");
    EXPECT_EQ(plugin_->getRevision(), 7u);
    EXPECT_FALSE(plugin_->getDebug());
    EXPECT_EQ(plugin_->getCompiler(), "win32-gcc");
    EXPECT_STREQ(plugin_->metaObject()->superClass()->className(), "iPlugin");
}

TEST_F(PluginTest, HasNoFactoryBeforeTheFirstLoad)
{
    EXPECT_EQ(plugin_->getPluginFactory(), nullptr);
    EXPECT_FALSE(isLoaded(path()));
}

TEST_F(PluginTest, LoadTwiceBySameUserAndBySecondUserSharesOneFactory)
{
    ASSERT_TRUE(plugin_->load(&userA_));
    void* first = plugin_->getPluginFactory();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plugin_->getPluginFactory(), first) << "every call returns the same object";
    EXPECT_TRUE(plugin_->load(&userA_));
    EXPECT_TRUE(plugin_->load(&userB_));
    EXPECT_EQ(plugin_->getPluginFactory(), first);

    // A held twice by one user is still held once: one unload of A and one of B release it.
    plugin_->unload(&userA_);
    EXPECT_TRUE(isLoaded(path())) << "B still holds it";
    plugin_->unload(&userB_);
    EXPECT_FALSE(isLoaded(path()));
    EXPECT_EQ(plugin_->getPluginFactory(), nullptr);
}

TEST_F(PluginTest, UnknownUserUnloadChangesNothing)
{
    plugin_->unload(&userA_);
    ASSERT_TRUE(plugin_->load(&userA_));
    plugin_->unload(&userB_);
    EXPECT_TRUE(isLoaded(path()));
    EXPECT_NE(plugin_->getPluginFactory(), nullptr);
    plugin_->unload(&userA_);
}

TEST_F(PluginTest, ReloadResolvesTheFactoryAgain)
{
    ASSERT_TRUE(plugin_->load(&userA_));
    std::unique_ptr<QObject> echo(factory()->createEcho(nullptr));
    echo.reset(); // its code goes with the library
    EXPECT_EQ(factory()->made(), 1);
    plugin_->unload(&userA_);
    ASSERT_FALSE(isLoaded(path()));

    ASSERT_TRUE(plugin_->load(&userB_));
    ASSERT_NE(factory(), nullptr);
    EXPECT_EQ(factory()->made(), 0) << "a fresh library builds a fresh factory";
    plugin_->unload(&userB_);
}

TEST_F(PluginTest, RemovedFileFailsTheLoad)
{
    ASSERT_TRUE(QFile::remove(path()));
    EXPECT_FALSE(plugin_->load(&userA_));
    EXPECT_EQ(plugin_->getPluginFactory(), nullptr);
}

// A failed load must not leave its user behind: with it, the next user counted two users, skipped
// the library and reported success with no factory to call.
TEST_F(PluginTest, FailedLoadNeverReportsSuccessWithoutFactory)
{
    ASSERT_TRUE(QFile::rename(path(), path() + ".away"));
    EXPECT_FALSE(plugin_->load(&userA_));
    EXPECT_FALSE(plugin_->load(&userB_));
    EXPECT_EQ(plugin_->getPluginFactory(), nullptr);

    ASSERT_TRUE(QFile::rename(path() + ".away", path()));
    EXPECT_TRUE(plugin_->load(&userC_));
    EXPECT_NE(plugin_->getPluginFactory(), nullptr);
    plugin_->unload(&userC_);
    EXPECT_FALSE(isLoaded(path())) << "only C held it";
}

// The library is loaded under the rule for loaded code whenever a user loads it, not only when it
// was described: a file that others could have changed since is not loaded.
TEST_F(PluginTest, ALibraryOthersCouldChangeSinceItWasDescribedIsNotLoaded)
{
    const QByteArray folder = QFile::encodeName(dir_.path());
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    EXPECT_FALSE(plugin_->load(&userA_));
    EXPECT_EQ(plugin_->getPluginFactory(), nullptr);
    EXPECT_FALSE(isLoaded(path()));

    ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    EXPECT_TRUE(plugin_->load(&userA_));
    plugin_->unload(&userA_);
}

TEST(PluginLoadTest, LibraryWithoutFactoryExportIsAFailedLoad)
{
    QTemporaryDir dir;
    ASSERT_TRUE(copyFixture("echo_nofactory.so", dir.path()));
    auto plugin = echoDescriptor(dir.path(), "echo_nofactory.so");
    int user = 0;
    EXPECT_FALSE(plugin->load(&user));
    EXPECT_EQ(plugin->getPluginFactory(), nullptr);
    EXPECT_FALSE(isLoaded(dir.path() + "/echo_nofactory.so"));
}

// The host side of the contract: the factory's objects cast to their interface through the one
// meta-object of the shared interface library, and the interface's signal connects by member
// pointer.
TEST_F(PluginTest, HostCastsAndConnectsAcrossThePluginBoundary)
{
    ASSERT_TRUE(plugin_->load(&userA_));
    auto* objectFactory = static_cast<QObject*>(factory());
    ASSERT_EQ(qobject_cast<iEcho::EchoFactoryIF*>(objectFactory), factory());

    std::unique_ptr<QObject> object(factory()->createEcho(nullptr));
    auto* echo = qobject_cast<iEcho::EchoIF*>(object.get());
    ASSERT_NE(echo, nullptr);
    QString heard;
    ASSERT_TRUE(QObject::connect(echo, &iEcho::EchoIF::echoed, [&](const QString& text) { heard = text; }));
    echo->say("ping");
    EXPECT_EQ(heard, "ping");
    object.reset();
    plugin_->unload(&userA_);
}

} // namespace
