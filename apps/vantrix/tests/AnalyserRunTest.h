#pragma once

#include "appservices/Configuration.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "interfaces/DiarexIF.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

// The analyser started and quit in this process as the program does it, for the tests of the
// whole program: the window from the program's start-up; at the quit the configuration saved to
// the program's file (a save that fails fails the test), the window gone, then the log object
// with the application. A start still running at the test's end is quit then.
class AnalyserRunTest : public ::testing::Test {
protected:
    void TearDown() override { Quit(); }

    VantrixV2& Start()
    {
        window = Vantrix::startUp(*qApp);
        return *window;
    }
    void Quit()
    {
        if (!window)
            return;
        Configuration* configuration = Configuration::Instance();
        EXPECT_EQ(configuration->save("default"), configuration->getFilePath())
            << configuration->errorString().toStdString();
        window.reset();
        delete Vantrix::logObject();
        Vantrix::setLogObject(nullptr);
    }

    std::unique_ptr<VantrixV2> window;
};

// The program's configuration file.
inline QString ConfigPath()
{
    return Configuration::Instance()->getFilePath();
}

// The configuration file as the program saved it.
inline QDomDocument ReadConfiguration()
{
    QFile file(ConfigPath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    EXPECT_TRUE(document.setContent(&file));
    return document;
}

// The configuration file with that plug-in folder as the only search directory (none: the
// standard ones) and the section.
inline void WriteConfiguration(const QString& pluginFolder, const QByteArray& section)
{
    QDir().mkpath(QFileInfo(ConfigPath()).absolutePath());
    QFile file(ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray paths = "<PluginPathList/>";
    if (!pluginFolder.isEmpty())
        paths = "<PluginPathList><PluginPath>" + QFile::encodeName(pluginFolder) + "</PluginPath></PluginPathList>";
    file.write("<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>" + paths + section
               + "</VantrixV2_config_file>\n");
}
