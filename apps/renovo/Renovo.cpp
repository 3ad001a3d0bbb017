#include "apps/renovo/Renovo.h"

#include "appservices/About.h"
#include "appservices/Configuration.h"
#include "appservices/ProgramStart.h"
#include "apps/renovo/License.h"
#include "apps/renovo/RenovoLogging.h"
#include "apps/renovo/Scoutar.h"
#include "apps/renovo/ScoutarWidget.h"
#include "interfaces/DiarexIF.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>

#include <memory>

namespace {

const QString kName = QStringLiteral("Renovo");
constexpr unsigned int kVersion = 0x01090200;
const char* const kIcon = ":/Glimra/icons/Update_64x64.png";
const char* const kTerms = ":/Vantrix/License/License";
const char* const kNotice = ":/Vantrix/License/Copyright";

iDiarex::DiarexIF* gLog = nullptr;

// Clears the program-wide log object when start-up ends, with the application that owns it.
struct LogObjectReset {
    ~LogObjectReset() { Renovo::setLogObject(nullptr); }
};

} // namespace

namespace Renovo {

iDiarex::DiarexIF* logObject()
{
    return gLog;
}

void setLogObject(iDiarex::DiarexIF* log)
{
    gLog = log;
}

int run(int& argc, char** argv)
{
    QApplication app(argc, argv);
    const LogObjectReset logReset;
    ProgramStart::EndOnSignals ending;

    Configuration* config = Configuration::Instance();
    config->setConfigName(kName);
    config->load("default");

    const QByteArray terms = ProgramStart::readTextResource(kTerms);
    // One line of Latin-1, taken up to its first zero byte.
    const QString notice = QString::fromLatin1(ProgramStart::readTextResource(kNotice).constData());
    const QIcon icon{QString::fromLatin1(kIcon)};

    About* about = About::getInstance();
    about->setIcon(icon);
    about->setName(kName);
    about->setVersion(kVersion);
    about->setCopyright(notice);
    about->appendHtmlContent(terms);

    License* license = License::getInstance();
    license->setIcon(icon);
    license->setName(kName);
    license->setVersion(kVersion);
    license->setCopyright(notice);
    license->appendHtmlContent(terms);

    setLogObject(ProgramStart::bindLogView(&app));

    // Restoring the section may already ask for the terms of use.
    auto model = std::make_unique<Scoutar>();
    auto window = std::make_unique<ScoutarWidget>();
    QObject::connect(model.get(), &Scoutar::hardwareSelected, window.get(), &ScoutarWidget::hardwareSelected);
    window->setModel(model.get());
    // What the configuration has to tell (a file that did not load) reaches the log view too,
    // after the lines of the plug-ins' loading.
    if (QPointer<iDiarex::DiarexIF> log = logObject()) {
        config->setMessageSink([log](const QString& source, const QString& message, int type) {
            if (log)
                log->logMessage(source, message, type);
        });
        // A signal while a card operation runs: the log view says that the program ends after it.
        QObject::connect(&ending.end(), &ProgramEnd::notice, log, &iDiarex::DiarexIF::logMessage);
    }

    // No agreement on record and none asked for yet: ask now. The browser's first refresh and the
    // window's set-up run inside this dialog's event loop.
    if (!license->getAccepted() && !license->wasShown())
        license->showDialog();
    // Without an agreement nothing is saved, so the next start asks again.
    if (!license->getAccepted())
        return 0;

    window->setWindowIcon(icon);
    window->setWindowIconText(kName);
    window->show();
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    const int exitCode = ending.received() ? 0 : app.exec();

    if (config->save("default").isEmpty())
        qCWarning(lcRenovo, "could not write %s", qUtf8Printable(config->getFilePath()));
    return exitCode;
}

} // namespace Renovo
