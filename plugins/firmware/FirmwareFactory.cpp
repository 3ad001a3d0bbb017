/*
 * Finds and loads the plug-in that supplies the table's combo box, and creates the firmware
 * container objects. init keeps the widget set's factory in a file-wide pointer, which
 * FirmwareWidget reads through widgetSet in its constructor; a table built before init has
 * succeeded gets no combo box. Outcomes go through logMessage, to the log category and to a
 * signal.
 */
#include "plugins/firmware/FirmwareFactory.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/version/VersionNumber.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "plugins/firmware/TarvicFirmware.h"
#include "plugins/firmware/codec/FirmwareLogging.h"

namespace {

constexpr char kSource[] = "TarvicFirmware Plugin";
constexpr char kWidgetSetInterface[] = "NuvelGUIExtensions";
constexpr unsigned int kWidgetSetVersion = 0x01010000;

// Shared by every image table widget of the process; the widget set stays loaded once bound.
iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF* gWidgetSet = nullptr;
Plugin* gWidgetSetPlugin = nullptr;

} // namespace

FirmwareFactory::FirmwareFactory(QObject* parent) : FirmwareFactoryIF(parent) {}

FirmwareFactory::~FirmwareFactory() = default;

iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF* FirmwareFactory::widgetSet()
{
    return gWidgetSet;
}

int FirmwareFactory::init()
{
    const QList<Plugin*> found =
        Addonry::getInstance()->getPlugins(QLatin1String(kWidgetSetInterface), kWidgetSetVersion, Addonry::Exact);
    // Just the first match is tried: if its load fails, no later one takes its place.
    Plugin* plugin = found.isEmpty() ? nullptr : found.first();
    if (plugin != nullptr && plugin->load(this)) {
        if (auto* factory =
                static_cast<iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF*>(plugin->getPluginFactory())) {
            gWidgetSet = factory;
            gWidgetSetPlugin = plugin;
        }
    }

    // Tests the shared pointer and not this call's result, so a binding made by an earlier init
    // still returns 0.
    if (gWidgetSet != nullptr) {
        logMessage(QStringLiteral("loaded Plugin: %1 (%2)")
                       .arg(gWidgetSetPlugin->getPluginName(),
                            VersionNumber::toString(gWidgetSetPlugin->getPluginVersion(), VersionNumber::Dotted)),
                   1);
        return 0;
    }
    logMessage(QStringLiteral("no GuiExtension plugin found"), 2);
    return -1;
}

iFirmware::FirmwareIF* FirmwareFactory::createFirmware(QObject* parent)
{
    return new TarvicFirmware(parent);
}

void FirmwareFactory::logMessage(QString message, int type)
{
    qCDebug(lcFirmware).noquote() << message;
    // The three arguments select the inherited signal, not this two-argument method, so the call
    // does not recurse.
    emit logMessage(QString::fromLatin1(kSource), message, type);
}
