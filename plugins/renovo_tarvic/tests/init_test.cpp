#include "addonry/Addonry.h"
#include "interfaces/BrowserHardwareIF.h"
#include "plugins/renovo_tarvic/PluginState.h"
#include "plugins/renovo_tarvic/Scouta_Tarvic.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// init binds the card API wrapper and the firmware container plug-in through the plug-in manager.
// The manager keeps what it found for the life of the process, so each case runs in a process of
// its own, with a plug-in folder holding just the plug-ins the case names.
namespace {

struct Line {
    QString source, message;
    int type;
    bool operator==(const Line&) const = default;
};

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

QString describe(const QList<Line>& lines)
{
    QStringList texts;
    for (const Line& line : lines)
        texts.append(QString("{%1, %2, %3}").arg(line.source, line.message).arg(line.type));
    return texts.join("\n");
}

bool copyInto(const QString& folder, const char* path)
{
    return QFile::copy(path, folder + "/" + QFileInfo(path).fileName());
}

// Runs in the child process; its exit code is the verdict. _Exit: the application object of this
// process is never destroyed, which is not what this test looks at.
[[noreturn]] void runCase(const InitCase& c)
{
    int argc = 1;
    char name[] = "renovo_tarvic_init";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QTemporaryDir folder;
    bool copied = true;
    if (c.plugins & WrapperFixture)
        copied &= copyInto(folder.path(), TV_MANTLET_FIXTURE);
    if (c.plugins & WrapperWithoutCardApi)
        copied &= copyInto(folder.path(), TV_MANTLET_FIXTURE_WITHOUT_CARD_API);
    if (c.plugins & Firmware)
        copied &= copyInto(folder.path(), TV_FIRMWARE_PLUGIN);
    if (c.plugins & WidgetSet)
        copied &= copyInto(folder.path(), TV_GUIEXT_PLUGIN);
    if (!copied) {
        std::fprintf(stderr, "could not copy the plug-ins\n");
        std::_Exit(2);
    }
    Addonry::getInstance()->setPluginPath({QDir(folder.path())});

    Scouta_Tarvic root;
    QList<Line> lines;
    QObject::connect(&root, &iUpdaterHardware::BrowserPluginIF::logMessage,
                     [&](QString source, QString message, int type) {
                         lines.append({source, message, type});
                     });
    const bool result = root.init();
    // The manager's search log names every interface asked for (and every one the libraries offer).
    const bool lookedUp =
        Addonry::getInstance()->getMessages().join("").contains("search for plugIn FirmwareInterface");
    const PluginState& state = PluginState::instance();
    const bool bound =
        (state.mantlet != nullptr) == (c.plugins & WrapperFixture && !(c.plugins & WrapperWithoutCardApi))
        && (state.firmwareFactory != nullptr) == (result && (c.plugins & Firmware));
    const QList<iUpdaterHardware::BrowserHardwareIF*> cards = root.getHardwareList(&root);

    if (result != c.result || root.isOperational() != c.result || lines != c.lines || lookedUp != c.firmwareLookedUp
        || !bound || cards.size() != c.cardsListed || root.errorString().isEmpty() != c.result) {
        std::fprintf(stderr, "init answered %d, bound %d, firmware looked up %d, %d cards, error \"%s\", logged:\n%s\n",
                     int(result), int(bound), int(lookedUp), int(cards.size()), qPrintable(root.errorString()),
                     qPrintable(describe(lines)));
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

class Init : public ::testing::TestWithParam<InitCase> {};

TEST_P(Init, AnswersLogsAndListsWhatItBound)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runCase(GetParam()), ::testing::ExitedWithCode(0), "");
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
