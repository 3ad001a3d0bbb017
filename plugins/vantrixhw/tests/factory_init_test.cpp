#include "addonry/Addonry.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/tests/HardwareTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// init binds the widget set, the card API wrapper and the calculator through the plug-in manager.
// The manager keeps what it found for the life of the process, so each case runs in a process of
// its own, with a plug-in folder holding just the plug-ins the case names.
namespace {

struct InitCase {
    const char* name;
    bool guiExtensions;
    bool mantlet;
    bool cadenzo;
    bool result;
    QList<LogLine> lines;
};

const LogLine kGuiExtensionsLoaded{"Tarvic Plugin", "loaded Plugin: NuvelGuiExtensions (1.5.0.0)", 1};
const LogLine kGuiExtensionsMissing{"Tarvic Plugin", "no GuiExtension plugin found", 2};
const LogLine kMantletLoaded{"Tarvic Plugin", "loaded 'Tarvic Mantlet (1.5.0.0)'", 1};
const LogLine kMantletMissing{"Tarvic Plugin", "failed to load Mantlet", 3};
const LogLine kCadenzoLoaded{"Tarvic Plugin", "loaded 'Cadenzo (1.4.0.0)'", 1};
const LogLine kCadenzoMissing{"Tarvic Plugin", "failed to load BaudrateCalulator", 3};

QString Describe(const QList<LogLine>& lines)
{
    QStringList texts;
    for (const LogLine& line : lines)
        texts.append(QString("{%1, %2, %3}").arg(line.source, line.message).arg(line.type));
    return texts.join("\n");
}

// Runs in the child process; its exit code is the verdict. _Exit: the application object of this
// process is never destroyed, which is not the leak this test looks for.
[[noreturn]] void RunCase(const InitCase& c)
{
    int argc = 1;
    char name[] = "vantrixhw_factory_init";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QTemporaryDir folder;
    const QList<std::pair<bool, QString>> plugins{{c.guiExtensions, TV_GUIEXT_PLUGIN},
                                                  {c.mantlet, TV_FAKE_MANTLET_PLUGIN},
                                                  {c.cadenzo, TV_CADENZO_PLUGIN}};
    for (const auto& [wanted, path] : plugins)
        if (wanted && !QFile::copy(path, folder.filePath(QFileInfo(path).fileName())))
            std::fprintf(stderr, "could not copy %s\n", qPrintable(path));
    Addonry::getInstance()->setPluginPath({QDir(folder.path())});

    QList<LogLine> lines;
    QObject::connect(PluginFactory::instance(), &iVantrixHardware::VantrixHardwareFactoryIF::logMessage,
                     [&](QString source, QString message, int type) {
                         lines.append({source, message, type});
                     });
    const bool result = PluginFactory::instance()->init();

    const bool bound = (gMantlet != nullptr) == c.mantlet && (gCadenzoFactory != nullptr) == (c.mantlet && c.cadenzo)
                    && (gGuiExtensionsFactory != nullptr) == c.guiExtensions;
    if (result != c.result || lines != c.lines || !bound) {
        std::fprintf(stderr, "init answered %d, bound %d, logged:\n%s\n", int(result), int(bound),
                     qPrintable(Describe(lines)));
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

class Init : public ::testing::TestWithParam<InitCase> {};

TEST_P(Init, AnswersAndLogsWhatItBound)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunCase(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Init,
    ::testing::Values(
        InitCase{"widgetSetMissing", false, true, true, true, {kGuiExtensionsMissing, kMantletLoaded, kCadenzoLoaded}},
        // Without the wrapper the calculator is not even looked for.
        InitCase{"mantletMissing", true, false, true, false, {kGuiExtensionsLoaded, kMantletMissing}},
        InitCase{"cadenzoMissing", true, true, false, false, {kGuiExtensionsLoaded, kMantletLoaded, kCadenzoMissing}},
        InitCase{"allPresent", true, true, true, true, {kGuiExtensionsLoaded, kMantletLoaded, kCadenzoLoaded}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
