#pragma once

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"
#include "platform/FileVersion.h"

#include <QDir>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

// A plug-in met as its consumers meet it: the search path is the folder the plug-in is built into
// for the test's duration, and firstFactory takes the first plug-in of an exact request, loads it
// for the test and converts its factory to the interface.
class PluginFolderTest : public ::testing::Test {
protected:
    explicit PluginFolderTest(QString folder) : folder_(std::move(folder)) {}

    void SetUp() override
    {
        saved_ = Addonry::getInstance()->getPathList();
        Addonry::getInstance()->setPluginPath({QDir(folder_)});
    }
    void TearDown() override { Addonry::getInstance()->setPluginPath(saved_); }

    // Null when nothing matches or the library does not load.
    template <class Interface>
    Interface* firstFactory(const QString& interfaceName, unsigned int interfaceVersion)
    {
        const QList<Plugin*> plugins =
            Addonry::getInstance()->getPlugins(interfaceName, interfaceVersion, Addonry::Exact);
        if (plugins.isEmpty() || !plugins.first()->load(this))
            return nullptr;
        return static_cast<Interface*>(plugins.first()->getPluginFactory());
    }

private:
    QString folder_;
    QList<QDir> saved_;
};

// The version resource of the plug-in library `file` says what its exports say: the file version
// is `fileVersion` and the plug-in's version, the strings are `strings`, and among them "Revision"
// and "Compiler" are the revision and compiler exports.
inline void expectVersionResource(const std::string& file, const std::string& fileVersion,
                                  const platform::VersionStrings& strings)
{
    std::unique_ptr<Plugin> plugin(Addonry::getInstance()->getPlugin(QString::fromStdString(file)));
    ASSERT_NE(plugin, nullptr) << file;
    const auto version = platform::readFileVersion(file);
    ASSERT_TRUE(version) << file;
    EXPECT_EQ(version->text(), fileVersion);
    EXPECT_EQ(QString::fromStdString(version->text()),
              VersionNumber::toString(plugin->getPluginVersion(), VersionNumber::Dotted));
    const auto read = platform::readFileVersionStrings(file);
    ASSERT_TRUE(read) << file;
    EXPECT_EQ(*read, strings);
    EXPECT_EQ(read->at("Revision"), std::to_string(plugin->getRevision()));
    EXPECT_EQ(QString::fromStdString(read->at("Compiler")), plugin->getCompiler());
}
