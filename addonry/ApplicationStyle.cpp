/*
 * Switches the program's look by name between Qt's platform styles and style plug-ins. The first
 * use asks the plug-in manager once for all style plug-ins and keeps the lists from then on. A
 * change tries the platform styles, then the plug-ins, then the fallbacks, and this object
 * registers itself as the user that keeps a plug-in's library loaded.
 */
#include "addonry/ApplicationStyle.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "interfaces/iStylePlugin.h"

#include <QApplication>
#include <QMap>
#include <QStyleFactory>

namespace {

constexpr unsigned int kStyleInterfaceVersion = 0x01020000;
const char* const kStyleInterface = "StylePluginInterface";
const char* const kStyleSheetPlugin = "NuVel StyleSheet";

QApplication* application()
{
    // Null both without an application and with one that has no widgets.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace

struct ApplicationStyle::Private {
    QString current;
    // Borrowed pointers, owned by the manager's cache. The map sorts by name, so pluginStyleNames
    // keeps the order found.
    QMap<QString, Plugin*> stylePlugins;
    QStringList platformStyles;
    QStringList pluginStyleNames;

    // Loads the plug-in for `user` and lets its factory apply the style; false when it does not load.
    bool apply(Plugin* plugin, void* user)
    {
        if (!plugin->load(user))
            return false;
        // A null factory applies nothing but still counts as success.
        if (auto* factory = static_cast<iStylePlugin::StylePluginIF*>(plugin->getPluginFactory()))
            factory->applyStyle(QString());
        return true;
    }
};

ApplicationStyle* ApplicationStyle::getInstance()
{
    static ApplicationStyle style;
    return &style;
}

ApplicationStyle::ApplicationStyle()
    : d(std::make_unique<Private>())
{
    const QList<Plugin*> plugins =
        Addonry::getInstance()->getPlugins(kStyleInterface, kStyleInterfaceVersion, Addonry::Exact);
    for (Plugin* plugin : plugins) {
        d->pluginStyleNames.append(plugin->getPluginName());
        d->stylePlugins.insert(plugin->getPluginName(), plugin);
    }
    d->platformStyles = QStyleFactory::keys();
}

ApplicationStyle::~ApplicationStyle() = default;

QString ApplicationStyle::getStyle() const
{
    return d->current;
}

QStringList ApplicationStyle::getStyles() const
{
    return d->pluginStyleNames + d->platformStyles;
}

// Without a widget application (a program that only reads its configuration) the name is kept and
// nothing is applied.
void ApplicationStyle::changeStyle(const QString& style)
{
    const QString previous = d->current;
    d->current = style;
    QApplication* app = application();
    // The old sheet is cleared first, or it would keep overriding the style chosen next.
    if (app)
        app->setStyleSheet(QString());
    if (d->platformStyles.contains(style)) {
        if (app)
            QApplication::setStyle(style);
        return;
    }
    if (Plugin* plugin = d->stylePlugins.value(style)) {
        if (!d->apply(plugin, this))
            return;
        // The old plug-in goes only after the new one has loaded. Choosing the same style again
        // must not unload it, since both loads register the same user.
        if (!previous.isEmpty() && previous != style) {
            if (Plugin* before = d->stylePlugins.value(previous))
                before->unload(this);
        }
        return;
    }
    Plugin* sheet = d->stylePlugins.value(kStyleSheetPlugin);
    if (sheet && d->apply(sheet, this)) {
        // Records the style really applied, not the unknown name requested.
        d->current = kStyleSheetPlugin;
        return;
    }
    d->current = kFallbackStyle;
    if (app)
        QApplication::setStyle(kFallbackStyle);
}
