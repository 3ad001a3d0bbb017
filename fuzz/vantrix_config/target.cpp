// The analyser's configuration file is the user's to edit: any bytes as the section
// "ConfigurationModel" load into the configuration tree, with the card plug-in's own factory and
// hardware objects on a recording card API wrapper, without harm. The tree then holds each
// hardware object once; saved and loaded into an empty tree, it settles, and from then on saves
// what it loaded; clearing the tree hands every hardware object back to its factory.
//
// The same bytes as the main window's section "VantrixMainWin" load into a new main window: its
// saved geometry ("MainWindow", any number), its dock layout ("DockPosition", any bytes) and its
// tree. Its frame then lies within the screen's available geometry wherever its docks let it (its
// minimum size fits the screen), every dock it counts as open is on the screen (a damaged layout
// gives way to the docks placed anew, and never reaches Qt where Qt's reader would take a number
// for an index), and the window hands every hardware object back as it goes.
#include "appservices/Configuration.h"
#include "apps/vantrix/ConfigurationTreeItemHardware.h"
#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/VantrixV2.h"
#include "apps/vantrix/tests/support/TreeStubs.h"
#include "fuzz/common/QtFuzzApplication.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/tests/support/FakeCadenzo.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QDockWidget>
#include <QDomDocument>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Saves the tree, empties it (every hardware object goes back to its factory), loads what was
// saved and answers the section the tree saves now.
QString Reloaded(ConfigurationTreeModel& model)
{
    const QString saved = treestubs::savedSection(model);
    model.clear();
    Check(PluginFactory::instance()->hardwareList().isEmpty());
    treestubs::loadSection(model, saved.toUtf8());
    return treestubs::savedSection(model);
}

struct Setting {
    FakeMantlet mantlet;
    FakeCadenzoFactory cadenzo;
    treestubs::StubTraceFactory traces{"Ledgero"};
    std::unique_ptr<treestubs::StubPlugins> plugins;
    QMainWindow* window = nullptr;
};

// One card plug-in on the recording wrapper with a PMC II and a USB card, one trace plug-in.
Setting& Set()
{
    static Setting* setting = [] {
        fuzz::startQtApplication("fuzz_vantrix_config");
        auto* made = new Setting;
        made->mantlet.setCards({{3, FakeMantlet::card(3, 9, 880001, 2, 2)}, {4, FakeMantlet::card(4, 14, 880002, 1, 1)}});
        gMantlet = &made->mantlet;
        gCadenzoFactory = &made->cadenzo;
        made->plugins = std::make_unique<treestubs::StubPlugins>();
        made->plugins->addHardware("VantrixHw_Tarvic", PluginFactory::instance());
        made->plugins->addTrace("Ledgero", &made->traces);
        made->window = new QMainWindow;
        // The main windows read no file of their own: the run's configuration home holds none.
        Configuration::Instance()->setConfigName("VantrixV2");
        return made;
    }();
    return *setting;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setting& setting = Set();
    // The recording wrapper keeps every call: only this input's are of any use, and a run's worth
    // of them would fill the memory.
    setting.mantlet.clearCalls();
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        ConfigurationTreeModel model(nullptr, setting.window);
        treestubs::loadSection(model, input);
        // Each hardware object in one item only, each trace under "Configurations" or a hardware.
        QSet<void*> objects;
        ConfigurationTreeItem* configurations = model.getConfigurationsGroup();
        for (int i = 0; i < configurations->childCount(); ++i) {
            ConfigurationTreeItem* item = configurations->child(i);
            if (item->getKind() != ConfigurationTreeItem::HardwareItem)
                continue;
            void* object = static_cast<ConfigurationTreeItemHardware*>(item)->getObject();
            Check(!objects.contains(object));
            objects.insert(object);
            for (int t = 0; t < item->childCount(); ++t)
                Check(item->child(t)->getKind() == ConfigurationTreeItem::TraceItem
                      || item->child(t)->getKind() == ConfigurationTreeItem::KeptItem);
        }
        Check(PluginFactory::instance()->hardwareList().size() == objects.size());

        // The first load may still settle what the input left open (a card named other than by its
        // identifier, a value the card's section clamps); what that saved loads back unchanged.
        const QString first = Reloaded(model);
        Check(PluginFactory::instance()->hardwareList().size() <= objects.size());
        Check(Reloaded(model) == first);
    }
    Check(PluginFactory::instance()->hardwareList().isEmpty());

    QDomDocument document;
    if (Configuration::parse(input, document).why.isEmpty()) {
        VantrixV2 window;
        window.load(document.documentElement());
        const QRect room = window.screen()->availableGeometry();
        const QSize least = window.minimumSizeHint();
        if (least.width() <= room.width() && least.height() <= room.height())
            Check(room.contains(window.frameGeometry()));
        // Every dock it counts as open is on the screen: laid out in the shown window (one without
        // room lies off it) or a tab beside one that is, or floating on a screen.
        if (window.isVisible()) {
            window.layout()->activate();
            const auto placed = [&](const QDockWidget* dock) {
                return !dock->isHidden() && !dock->isFloating() && window.rect().intersects(dock->geometry());
            };
            for (QDockWidget* dock : window.findChildren<QDockWidget*>()) {
                if (dock->isHidden())
                    continue;
                const QList<QDockWidget*> tabs = window.tabifiedDockWidgets(dock);
                Check(dock->isFloating() ? QGuiApplication::screenAt(dock->frameGeometry().center()) != nullptr
                                         : placed(dock) || std::any_of(tabs.begin(), tabs.end(), placed));
            }
        }
    }
    Check(PluginFactory::instance()->hardwareList().isEmpty());
    return 0;
}
