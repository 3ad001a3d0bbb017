// One copy of the rule for loaded code in a process, whichever library checks: the plug-in manager
// (libAddonry.so) and the card library (libtvBase.so) both ask libtvTrustedLibrary.so, which
// reads the user and group databases once, under its one lock, and keeps what it read for both.

#include "addonry/Addonry.h"
#include "addonry/tests/AddonryFixtures.h"
#include "addonry/tests/QtTestApplication.h"
#include "cardapi/api/tvBase.h"
#include "platform/TrustedLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace addonrytest;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// Databases whose walk through the groups fails, with a text of this test's own: a check that
// names it read them through this seam, set once in the process.
int groupWalks = 0;
int userWalks = 0;
const char* const kWhy = "failed as the test wants it";
const platform::AccountLookups unreadableGroups{
    [](const platform::EachUser&) {
        ++userWalks;
        return std::string();
    },
    [](const platform::EachGroup&) {
        ++groupWalks;
        return std::string(kWhy);
    },
    [](const std::string&, std::string&) -> std::optional<uid_t> { return std::nullopt; },
};

// A folder its group may write, in a folder of the test's own.
std::string groupWritable(const QTemporaryDir& base, const char* name)
{
    const std::string dir = QFile::encodeName(base.path()).toStdString() + "/" + name;
    EXPECT_EQ(::mkdir(dir.c_str(), 0775), 0) << dir;
    EXPECT_EQ(::chmod(dir.c_str(), 0775), 0) << dir;
    return dir;
}

// The plug-in manager searches a folder its group may write, then the card library, a copy of it
// in such a folder, looks for the D2XX and driver host libraries beside itself: both name the
// seam's failure, and the groups were walked once for both.
TEST(OneTrustReading, ThePluginManagerAndTheCardLibraryShareOneReadingOfTheDatabases)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0700), 0);
    const std::string group = std::to_string(::getegid());
    const auto unknown = [&](const std::string& path) {
        return path + " is writable by group " + group + ", whose members are not known: the group database "
               + "cannot be read (" + kWhy + ")";
    };
    platform::setAccountLookupSeam(&unreadableGroups);

    const std::string plugins = groupWritable(base, "plugins");
    ASSERT_TRUE(copyFixture("echo_complete.so", QString::fromStdString(plugins)));
    Addonry::getInstance()->LoadPluginsFromPath(QDir(QString::fromStdString(plugins)), "EchoInterface", 0x01000000);
    EXPECT_TRUE(Addonry::getInstance()->refusals().contains(
        QString::fromStdString(platform::notSearched(plugins, unknown(plugins)))))
        << Addonry::getInstance()->refusals().join('\n').toStdString();
    EXPECT_EQ(groupWalks, 1);

    const std::string lib = groupWritable(base, "lib");
    const std::string cardLibrary = lib + "/libtvBase.so";
    std::filesystem::copy_file(TV_TVBASE_LIBRARY, cardLibrary);
    void* card = ::dlopen(cardLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(card, nullptr) << ::dlerror();
    const auto check = reinterpret_cast<tvErrorValue (*)()>(::dlsym(card, "tvbCheckCardFamilies"));
    const auto textOf = reinterpret_cast<tvErrorValue (*)(tvErrorValue, char**)>(::dlsym(card, "tvGetErrorText"));
    const auto release = reinterpret_cast<tvErrorValue (*)(int32_t, void*)>(::dlsym(card, "tvFreeMemory"));
    ASSERT_TRUE(check != nullptr && textOf != nullptr && release != nullptr);
    char* text = nullptr;
    ASSERT_EQ(textOf(check(), &text), 0u);
    const std::string why = text != nullptr ? text : "";
    release(tvMemoryBlockArray, text);
    EXPECT_NE(why.find(unknown(lib)), std::string::npos) << why;
    EXPECT_EQ(groupWalks, 1) << "the card library read the groups again";
    EXPECT_EQ(userWalks, 0);
    platform::setAccountLookupSeam(nullptr);
}

} // namespace
