#pragma once

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"
#include "platform/FileVersion.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Runs `check` in a process of its own (the plug-in manager keeps what it found for the life of a
// process), with an application object and the manager searching only a new folder that holds
// copies of the plug-in libraries `plugins`. `check` answers what it found wrong, the empty text
// when nothing; the test fails with that text.
inline void expectInOwnPluginFolder(const QStringList& plugins, const std::function<QString()>& check)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit: the child's application object is never destroyed, which is not what these tests look at.
    const auto child = [&] {
        int argc = 1;
        char name[] = "plugin_folder_case";
        char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QTemporaryDir folder;
        for (const QString& path : plugins) {
            if (!QFile::copy(path, folder.filePath(QFileInfo(path).fileName()))) {
                std::fprintf(stderr, "could not copy %s\n", qPrintable(path));
                folder.remove();
                std::_Exit(2);
            }
        }
        Addonry::getInstance()->setPluginPath({QDir(folder.path())});
        const QString wrong = check();
        std::fprintf(stderr, "%s\n", qPrintable(wrong));
        std::fflush(stderr);
        // _Exit runs no destructor: the folder of copies goes now, or every run leaves one behind.
        folder.remove();
        std::_Exit(wrong.isEmpty() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
