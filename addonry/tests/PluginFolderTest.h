#pragma once

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"

#include <QDir>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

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
