// A program as the analyser or the updater meets the cards: their card plug-in found by the plug-in
// manager in ../lib/tarvic/plugins, with the card API wrapper and the card API library beside it.
// The refused-library test runs it from a tree of its own, whose D2XX library others can write.
//
//   refused_library_probe analyser IDENTIFIER   the analyser's card plug-in lists the cards, makes
//                                               the hardware object of IDENTIFIER and pre-starts it
//                                               ("no hardware" when the cards cannot be listed)
//   refused_library_probe updater               the updater's card plug-in lists the cards
//
// Every log line the plug-in emits is printed as "log<TAB>source<TAB>message<TAB>type"; the
// updater's listing also as "listed N".
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "interfaces/BrowserHardwareIF.h"
#include "interfaces/BrowserPluginIF.h"
#include "interfaces/VantrixHardwareIF.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

void print(const QString& source, const QString& message, int type)
{
    std::printf("log\t%s\t%s\t%d\n", qPrintable(source), qPrintable(message), type);
    std::fflush(stdout);
}

Plugin* find(const char* interfaceName, unsigned int version, const QString& name)
{
    for (Plugin* plugin : Addonry::getInstance()->getPlugins(interfaceName, version, Addonry::Exact))
        if (plugin->getPluginName() == name)
            return plugin;
    return nullptr;
}

int analyser(QApplication& application, const QString& identifier)
{
    Plugin* plugin = find("VantrixHardware", 0x01010000, QStringLiteral("Vantrix-Tarvic"));
    if (plugin == nullptr || !plugin->load(&application))
        return 2;
    auto* factory = static_cast<iVantrixHardware::VantrixHardwareFactoryIF*>(plugin->getPluginFactory());
    QObject::connect(factory, &iVantrixHardware::VantrixHardwareFactoryIF::logMessage, print);
    factory->init();
    factory->getHardwareList();
    iVantrixHardware::VantrixHardwareIF* hardware = factory->getHardware(identifier);
    if (hardware == nullptr) {
        std::printf("no hardware\n");
        return 0;
    }
    QObject::connect(hardware, &iVantrixHardware::VantrixHardwareIF::logMessage, print);
    hardware->monitoringPreStart();
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    factory->releaseHardware(hardware);
    return 0;
}

int updater(QApplication& application)
{
    Plugin* plugin = find("RenovoHardware", 0x01020000, QStringLiteral("Renovo-Tarvic"));
    if (plugin == nullptr || !plugin->load(&application))
        return 2;
    auto* root = static_cast<iUpdaterHardware::BrowserPluginIF*>(plugin->getPluginFactory());
    QObject::connect(root, &iUpdaterHardware::BrowserPluginIF::logMessage, print);
    root->init();
    const QList<iUpdaterHardware::BrowserHardwareIF*> listed = root->getHardwareList(nullptr);
    std::printf("listed %lld\n", static_cast<long long>(listed.size()));
    qDeleteAll(listed);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    Addonry::getInstance()->setPluginPath(
        {QDir(QDir::cleanPath(QApplication::applicationDirPath() + "/../lib/tarvic/plugins"))});
    if (arguments.size() == 3 && arguments[1] == "analyser")
        return analyser(application, arguments[2]);
    if (arguments.size() == 2 && arguments[1] == "updater")
        return updater(application);
    std::fprintf(stderr, "usage: refused_library_probe analyser IDENTIFIER | updater\n");
    return 1;
}
