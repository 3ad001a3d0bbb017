// A host of the packet filter as the data-trace view hosts it: finds the plug-in "Sievex" through
// the plug-in manager, makes a filter, gives it the "Filter" element of a file when one is named,
// runs its dialog and prints the filter's section afterwards ("Ok" changes it, "Cancel" not).
//   sievex_dialog [--section FILE]
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "appservices/Configuration.h"
#include "interfaces/SievexIF.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDomDocument>
#include <QFile>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Runs the rules' dialog of the packet filter plug-in Sievex.");
    parser.addHelpOption();
    const QCommandLineOption section("section", "an XML file whose document element holds the filter's rules", "FILE");
    parser.addOption(section);
    parser.process(app);

    QObject trace;
    const QList<Plugin*> found = Addonry::getInstance()->getPlugins("SievexInterface", 0x01020000, Addonry::Exact);
    if (found.isEmpty() || !found.first()->load(&trace)) {
        std::fprintf(stderr, "sievex_dialog: the plug-in SievexInterface 1.2 was not found; search log:\n%s\n",
                     qPrintable(Addonry::getInstance()->getMessages().join('\n')));
        return 1;
    }
    auto* factory = static_cast<iSievex::SievexFactoryIF*>(found.first()->getPluginFactory());
    if (factory->version() != 0x01000002) {
        std::fprintf(stderr, "sievex_dialog: the filter's factory has version 0x%08x, not 0x01000002\n",
                     unsigned(factory->version()));
        return 1;
    }
    iSievex::SievexIF* filter = factory->create(&trace);

    if (parser.isSet(section)) {
        // Read as the programs read their configuration files, which such sections come from.
        QFile file(parser.value(section));
        QDomDocument document;
        if (!file.open(QIODevice::ReadOnly)
            || !Configuration::parse(file.read(Configuration::kMaxFileBytes + 1), document).why.isEmpty()) {
            std::fprintf(stderr, "sievex_dialog: %s is no XML file\n", qPrintable(parser.value(section)));
            return 2;
        }
        QDomNode rules = document.documentElement();
        filter->load(rules);
    }

    filter->showDialog(nullptr);

    QDomDocument document;
    QDomNode rules = document.appendChild(document.createElement("Filter"));
    filter->save(rules);
    std::fputs(qPrintable(document.toString(1)), stdout);
    return 0;
}
