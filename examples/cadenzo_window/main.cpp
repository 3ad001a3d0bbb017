// A host of the CAN bit-timing calculator as the card plug-in hosts it: finds the plug-in
// "Cadenzo" through the plug-in manager, makes a calculator, sets the bus rate and shows the
// calculator's widget in a window of its own.
//   cadenzo_window [--rate KBAUD] [--language de|en]
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "interfaces/CadenzoIF.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows the CAN bit-timing calculator of the plug-in Cadenzo.");
    parser.addHelpOption();
    const QCommandLineOption rate("rate", "bus rate in kBaud (default 500)", "KBAUD", "500");
    const QCommandLineOption language("language", "language of the tool tips (de or en)", "LANGUAGE", "en");
    parser.addOptions({rate, language});
    parser.process(app);

    QWidget window;
    const QList<Plugin*> found = Addonry::getInstance()->getPlugins("Cadenzo", 0x01040000, Addonry::Exact);
    if (found.isEmpty() || !found.first()->load(&window)) {
        std::fprintf(stderr, "cadenzo_window: the plug-in Cadenzo 1.4 was not found; search log:\n%s\n",
                     qPrintable(Addonry::getInstance()->getMessages().join('\n')));
        return 1;
    }
    auto* factory = static_cast<iCadenzo::CadenzoFactoryIF*>(found.first()->getPluginFactory());
    factory->setLanguage(parser.value(language));
    iCadenzo::CadenzoIF* calculator = factory->create(&window);
    bool ok = false;
    const int kiloBaud = parser.value(rate).toInt(&ok);
    if (!ok || calculator->setBaudRate(kiloBaud * 1000) != 0) {
        std::fprintf(stderr, "cadenzo_window: %s kBaud is no rate the calculator takes\n", qPrintable(parser.value(rate)));
        return 2;
    }
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(calculator->createWidget(&window));
    window.setWindowTitle(QString("Cadenzo: %1 kBaud").arg(kiloBaud));
    window.show();
    return app.exec();
}
