#include "addonry/tests/PluginFolderTest.h"
#include "interfaces/BrowserHardwareIF.h"
#include "interfaces/MantletIF.h"
#include "plugins/renovo_tarvic/PluginState.h"
#include "plugins/renovo_tarvic/Scouta_Tarvic.h"
#include "plugins/renovo_tarvic/tests/LogLines.h"

#include <gtest/gtest.h>

// init binds the card API wrapper and the firmware container plug-in through the plug-in manager.
// The manager keeps what it found for the life of the process, so each case runs in a process of
// its own, with a plug-in folder holding just the plug-ins the case names.
namespace {

enum Plugins { WrapperFixture = 1, WrapperWithoutCardApi = 2, Firmware = 4, WidgetSet = 8 };

struct InitCase {
    const char* name;
    int plugins;
    bool result;
    QList<Line> lines;
    bool firmwareLookedUp;
    int cardsListed;
};

const Line kMantletLoaded{"Tarvic", "loaded 'Tarvic Mantlet (1.5.0.0)'", 1};
const Line kMantletMissing{"Tarvic", "failed to load Mantlet", 3};
const Line kCardApiMissing{"Tarvic", "tvBase.dll not found. Plugin is not operational", 2};
const Line kFirmwareLoaded{"Tarvic", "loaded 'NuVel Firmware (1.3.0.0)'", 1};
const Line kFirmwareFailed{"Tarvic", "failed to load FirmwarePlugin", 3};
// The firmware container plug-in's own lines, relayed unchanged.
const Line kWidgetSetLoaded{"TarvicFirmware Plugin", "loaded Plugin: NuvelGuiExtensions (1.5.0.0)", 1};
const Line kWidgetSetMissing{"TarvicFirmware Plugin", "no GuiExtension plugin found", 2};

class Init : public ::testing::TestWithParam<InitCase> {};

TEST_P(Init, AnswersLogsAndListsWhatItBound)
{
    const InitCase& c = GetParam();
    QStringList plugins;
    if (c.plugins & WrapperFixture)
        plugins.append(TV_MANTLET_FIXTURE);
    if (c.plugins & WrapperWithoutCardApi)
        plugins.append(TV_MANTLET_FIXTURE_WITHOUT_CARD_API);
    if (c.plugins & Firmware)
        plugins.append(TV_FIRMWARE_PLUGIN);
    if (c.plugins & WidgetSet)
        plugins.append(TV_GUIEXT_PLUGIN);
    expectInOwnPluginFolder(plugins, [&c] {
        Scouta_Tarvic root;
        QList<Line> lines;
        QObject::connect(&root, &iUpdaterHardware::BrowserPluginIF::logMessage,
                         [&](QString source, QString message, int type) {
                             lines.append({source, message, type});
                         });
        const bool result = root.init();
        // The manager's search log names every interface asked for.
        const bool lookedUp =
            Addonry::getInstance()->getMessages().join("").contains("search for plugIn FirmwareInterface");
        const PluginState& state = PluginState::instance();
        const bool bound = (state.mantlet != nullptr) == bool(c.plugins & WrapperFixture)
                        && (state.firmwareFactory != nullptr) == (result && (c.plugins & Firmware));
        const QList<iUpdaterHardware::BrowserHardwareIF*> cards = root.getHardwareList(&root);
        // A root that is not operational asks the wrapper nothing, also when the wrapper is bound.
        const int enumerations = state.mantlet != nullptr ? state.mantlet->property("enumerations").toInt() : 0;
        if (result == c.result && root.isOperational() == c.result && lines == c.lines && lookedUp == c.firmwareLookedUp
            && bound && cards.size() == c.cardsListed && enumerations == (c.result ? 1 : 0)
            && root.errorString().isEmpty() == c.result)
            return QString();
        return QString("init answered %1, bound %2, firmware looked up %3, %4 cards in %5 enumerations, error \"%6\", "
                       "logged:\n%7")
            .arg(result)
            .arg(bound)
            .arg(lookedUp)
            .arg(cards.size())
            .arg(enumerations)
            .arg(root.errorString(), describe(lines));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Init,
    ::testing::Values(
        InitCase{"noWrapper", Firmware | WidgetSet, false, {kMantletMissing}, false, 0},
        // Without the card API library the firmware plug-in is not even looked for.
        InitCase{
            "wrapperWithoutCardApi", WrapperWithoutCardApi | Firmware | WidgetSet, false, {kCardApiMissing}, false, 0},
        InitCase{"noFirmwarePlugin", WrapperFixture | WidgetSet, false, {kMantletLoaded, kFirmwareFailed}, true, 0},
        // The container plug-in works without its widget set: its failed init is reported, the
        // root stays operational.
        InitCase{"firmwareInitFails",
                 WrapperFixture | Firmware,
                 true,
                 {kMantletLoaded, kWidgetSetMissing, kFirmwareFailed},
                 true,
                 2},
        InitCase{"allPresent",
                 WrapperFixture | Firmware | WidgetSet,
                 true,
                 {kMantletLoaded, kWidgetSetLoaded, kFirmwareLoaded},
                 true,
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
