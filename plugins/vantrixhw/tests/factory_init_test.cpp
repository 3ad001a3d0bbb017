#include "addonry/tests/PluginFolderTest.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/tests/HardwareTest.h"

#include <utility>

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

class Init : public ::testing::TestWithParam<InitCase> {};

TEST_P(Init, AnswersAndLogsWhatItBound)
{
    const InitCase& c = GetParam();
    QStringList plugins;
    for (const auto& [wanted, path] :
         {std::pair{c.guiExtensions, TV_GUIEXT_PLUGIN}, std::pair{c.mantlet, TV_FAKE_MANTLET_PLUGIN},
          std::pair{c.cadenzo, TV_CADENZO_PLUGIN}})
        if (wanted)
            plugins.append(path);
    expectInOwnPluginFolder(plugins, [&c] {
        QList<LogLine> lines;
        QObject::connect(PluginFactory::instance(), &iVantrixHardware::VantrixHardwareFactoryIF::logMessage,
                         [&](QString source, QString message, int type) {
                             lines.append({source, message, type});
                         });
        const bool result = PluginFactory::instance()->init();

        const bool bound = (gMantlet != nullptr) == c.mantlet
                        && (gCadenzoFactory != nullptr) == (c.mantlet && c.cadenzo)
                        && (gGuiExtensionsFactory != nullptr) == c.guiExtensions;
        if (result == c.result && lines == c.lines && bound)
            return QString();
        return QString("init answered %1, bound %2, logged:\n%3").arg(result).arg(bound).arg(Describe(lines));
    });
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
