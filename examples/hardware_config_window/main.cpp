// A host of the analyser's card plug-in as the analyser's dock shows it: finds the plug-in
// "VantrixHardware" through the plug-in manager, makes the hardware object of the first card,
// gives it the "Hardware" element of a file when one is named and shows its configuration widget
// in a window titled with the card's identifier.
//   hardware_config_window [--section FILE] [--tab NAME]
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "appservices/Configuration.h"
#include "interfaces/VantrixHardwareIF.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDomDocument>
#include <QFile>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows the configuration widget of the first card through the plug-in VantrixHw_Tarvic.");
    parser.addHelpOption();
    const QCommandLineOption section("section", "an XML file whose document element is a card's \"Hardware\" element",
                                     "FILE");
    const QCommandLineOption tab("tab", "the tab shown first (General, FlexRay, CAN, Transmit or Trigger)", "NAME");
    parser.addOptions({section, tab});
    parser.process(app);

    const QList<Plugin*> found =
        Addonry::getInstance()->getPlugins("VantrixHardware", 0x01010000, Addonry::Exact);
    if (found.isEmpty() || !found.first()->load(&app)) {
        std::fprintf(stderr, "hardware_config_window: the plug-in VantrixHardware 1.1 was not found; search log:\n%s\n",
                     qPrintable(Addonry::getInstance()->getMessages().join('\n')));
        return 1;
    }
    auto* factory = static_cast<iVantrixHardware::VantrixHardwareFactoryIF*>(found.first()->getPluginFactory());
    QObject::connect(factory, &iVantrixHardware::VantrixHardwareFactoryIF::logMessage,
                     [](QString source, QString message, int type) {
                         std::fprintf(stderr, "%s (%d): %s\n", qPrintable(source), type, qPrintable(message));
                     });
    if (!factory->init()) {
        std::fprintf(stderr, "hardware_config_window: the card plug-in could not bind the plug-ins it needs\n");
        return 1;
    }
    const QList<HardwareListEntry> cards = factory->getHardwareList();
    if (cards.isEmpty()) {
        std::fprintf(stderr, "hardware_config_window: no card found\n");
        return 1;
    }
    iVantrixHardware::VantrixHardwareIF* hardware = factory->getHardware(cards.first().identifier);
    QObject::connect(hardware, &iVantrixHardware::VantrixHardwareIF::logMessage,
                     [](QString source, QString message, int type) {
                         std::fprintf(stderr, "%s (%d): %s\n", qPrintable(source), type, qPrintable(message));
                     });

    // The dock goes before the hardware object, as in the analyser.
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* widget = hardware->getConfigWidget(window.get());
    layout->addWidget(widget);

    if (parser.isSet(section)) {
        // Read as the programs read their configuration files, which such sections come from.
        QFile file(parser.value(section));
        QDomDocument document;
        if (!file.open(QIODevice::ReadOnly)
            || !Configuration::parse(file.read(Configuration::kMaxFileBytes + 1), document).why.isEmpty()) {
            std::fprintf(stderr, "hardware_config_window: %s is no XML file\n", qPrintable(parser.value(section)));
            window.reset();
            factory->releaseHardware(hardware);
            return 2;
        }
        QDomNode element = document.documentElement();
        hardware->load(element);
    }
    if (auto* tabs = widget->findChild<QTabWidget*>("tabs"); tabs != nullptr && parser.isSet(tab)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == parser.value(tab))
                tabs->setCurrentIndex(i);
        }
    }

    window->setWindowTitle(hardware->getName());
    window->resize(720, 420);
    window->show();
    const int result = app.exec();
    window.reset();
    factory->releaseHardware(hardware);
    return result;
}
