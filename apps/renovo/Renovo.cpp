#include "apps/renovo/Renovo.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "appservices/About.h"
#include "appservices/Configuration.h"
#include "apps/renovo/License.h"
#include "apps/renovo/RenovoLogging.h"
#include "apps/renovo/Scoutar.h"
#include "apps/renovo/ScoutarWidget.h"
#include "interfaces/DiarexIF.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <memory>

namespace {

const QString kName = QStringLiteral("Renovo");
constexpr unsigned int kVersion = 0x01090200;
const char* const kIcon = ":/Glimra/icons/Update_64x64.png";
const char* const kTerms = ":/Vantrix/License/License";
const char* const kNotice = ":/Vantrix/License/Copyright";
const char* const kLogInterface = "DiarexInterface";
constexpr unsigned int kLogInterfaceVersion = 0x01020000;

iDiarex::DiarexIF* gLog = nullptr;

QByteArray readResource(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcRenovo, "resource %s is missing from the program", path);
        return {};
    }
    return file.readAll();
}

// The first log view plug-in, its log object owned by the application. A plug-in that cannot
// serve leaves the program without a log view: the window says so in its log dock.
iDiarex::DiarexIF* bindLogView(QApplication& app)
{
    const QList<Plugin*> plugins =
        Addonry::getInstance()->getPlugins(kLogInterface, kLogInterfaceVersion, Addonry::Exact);
    if (plugins.isEmpty() || !plugins.first()->load(&app))
        return nullptr;
    auto* factory = static_cast<iDiarex::DiarexFactoryIF*>(plugins.first()->getPluginFactory());
    return factory ? factory->create(&app) : nullptr;
}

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

    Configuration* config = Configuration::Instance();
    config->setConfigName(kName);
    config->load("default");

    const QByteArray terms = readResource(kTerms);
    // One line of Latin-1, taken up to its first zero byte.
    const QString notice = QString::fromLatin1(readResource(kNotice).constData());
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

    setLogObject(bindLogView(app));

    // Restoring the section may already ask for the terms of use.
    auto model = std::make_unique<Scoutar>();
    auto window = std::make_unique<ScoutarWidget>();
    QObject::connect(model.get(), &Scoutar::hardwareSelected, window.get(), &ScoutarWidget::hardwareSelected);
    window->setModel(model.get());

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
    const int exitCode = app.exec();

    if (config->save("default").isEmpty())
        qCWarning(lcRenovo, "could not write %s", qUtf8Printable(config->getFilePath()));
    return exitCode;
}

} // namespace Renovo
