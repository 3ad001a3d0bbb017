/*
 * Builds one temporary home for the whole test program, with a configuration folder and a plug-in
 * folder, and hands the tests objects made by the fixtures in it. prepare() is registered with the
 * global test environment and has to run before the helpers, because cached() looks plug-ins up on
 * the search path set there. newLog() and root() go through cached() and give null when the
 * plug-in is not found or does not load, while the file helpers work below the same home.
 */
#include "apps/renovo/tests/ShellEnvironment.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/tests/QtTestApplication.h"
#include "appservices/Configuration.h"
#include "apps/renovo/tests/RenovoTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QTemporaryDir& home()
{
    // Created on the first call and removed with its content when the program exits normally.
    static QTemporaryDir dir;
    return dir;
}

const char* const kHardware = "RenovoHardware";
constexpr unsigned int kHardwareVersion = 0x01020000;

void prepare()
{
    // A failed ASSERT returns from prepare() at once, so the later steps are skipped.
    ASSERT_TRUE(home().isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home().path() + "/config"));
    const QString plugins = home().path() + "/plugins";
    ASSERT_TRUE(renovotest::copyFixtures({"update_alpha.so", "update_beta.so", "update_failing.so",
                                          "update_nullroot.so", "update_vanished.so", "log_view.so"},
                                         plugins));
    Addonry::getInstance()->setPluginPath({QDir(plugins)});
    // Six files were copied; the log view answers to the other interface, which leaves five here.
    ASSERT_EQ(Addonry::getInstance()->getPlugins(kHardware, kHardwareVersion, Addonry::Exact).size(), 5);
    ASSERT_EQ(Addonry::getInstance()->getPlugins("DiarexInterface", 0x01020000, Addonry::Exact).size(), 1);
    // Found and cached, gone before anyone loads it.
    ASSERT_TRUE(QFile::remove(plugins + "/update_vanished.so"));
    Configuration::Instance()->setConfigName("Renovo");
}

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication(prepare));

// What the tests load is held for the life of the program.
int user = 0;

Plugin* cached(const QString& interfaceName, unsigned int version, const QString& pluginName)
{
    // The first plug-in with the name decides: if its load fails, the result is null and the
    // search stops.
    for (Plugin* plugin : Addonry::getInstance()->getPlugins(interfaceName, version, Addonry::Exact)) {
        if (plugin->getPluginName() == pluginName)
            return plugin->load(&user) ? plugin : nullptr;
    }
    return nullptr;
}

} // namespace

namespace shelltest {

QString configFolder()
{
    return home().path() + "/config/tarvic";
}

QString configFile()
{
    return configFolder() + "/Renovo.cfg";
}

bool removeConfigFile()
{
    // The result of the removal is ignored, so a file that was not there counts as success.
    QFile::remove(configFile());
    return !QFile::exists(configFile());
}

bool writeConfigFile(const QByteArray& content)
{
    QDir().mkpath(configFolder());
    QFile file(configFile());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

iDiarex::DiarexIF* newLog(QObject* parent)
{
    Plugin* plugin = cached("DiarexInterface", 0x01020000, "Log fixture");
    auto* factory = plugin ? static_cast<iDiarex::DiarexFactoryIF*>(plugin->getPluginFactory()) : nullptr;
    return factory ? factory->create(parent) : nullptr;
}

QStringList messages(const QObject* log)
{
    // Read as a Qt property, so the fixture's own type is not needed; a missing property gives an
    // empty list.
    return log->property("messages").toStringList();
}

iUpdaterHardware::BrowserPluginIF* root(const QString& name)
{
    Plugin* plugin = cached(kHardware, kHardwareVersion, name);
    return plugin ? static_cast<iUpdaterHardware::BrowserPluginIF*>(plugin->getPluginFactory()) : nullptr;
}

} // namespace shelltest
