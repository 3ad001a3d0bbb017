/*
 * Runs the program from start-up to exit around one application object and one main window.
 * Start-up loads the configuration and publishes the log object before it builds the window, and
 * the window is shown last. After the event loop the configuration is saved, then the window is
 * destroyed while the application still exists. The log object is a plain global pointer that this
 * code does not own.
 */
#include "apps/vantrix/Vantrix.h"

#include "appservices/About.h"
#include "appservices/Configuration.h"
#include "appservices/ProgramStart.h"
#include "apps/vantrix/VantrixLogging.h"
#include "apps/vantrix/VantrixV2.h"
#include "interfaces/DiarexIF.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QVariant>

namespace Vantrix {

namespace {
iDiarex::DiarexIF* gLog = nullptr;
}

iDiarex::DiarexIF* logObject()
{
    return gLog;
}

void setLogObject(iDiarex::DiarexIF* log)
{
    gLog = log;
}

} // namespace Vantrix

namespace {

const char* const kName = "VantrixV2";
constexpr unsigned int kVersion = 0x01040100;
const char* const kPicture = ":/VantrixV2/VantrixV2.png";
const char* const kTerms = ":/Vantrix/License/License";
const char* const kNotice = ":/Vantrix/License/Copyright";

// Clears the program-wide log object when the program ends, with the application that owns it.
struct LogObjectReset {
    ~LogObjectReset() { Vantrix::setLogObject(nullptr); }
};

} // namespace

namespace Vantrix {

std::unique_ptr<VantrixV2> startUp(QApplication& app)
{
    Configuration* config = Configuration::Instance();
    config->setConfigName(QString::fromLatin1(kName));
    config->load(QStringLiteral("default"));

    setLogObject(ProgramStart::bindLogView(&app));
    // The pointer is stored as an integer, so a reader must cast it back; it is 0 when no log was
    // bound.
    app.setProperty("gDiarex", QVariant::fromValue(reinterpret_cast<quintptr>(logObject())));

    const QPixmap picture(QString::fromLatin1(kPicture));
    auto window = std::make_unique<VantrixV2>();
    window->setWindowIcon(QIcon(picture));
    window->setWindowTitle(QString::fromLatin1(kName));

    const QByteArray terms = ProgramStart::readTextResource(kTerms);
    const QByteArray notice = ProgramStart::readTextResource(kNotice);
    About* about = About::getInstance();
    about->setIcon(QIcon(picture));
    about->setName(QString::fromLatin1(kName));
    about->setVersion(kVersion);
    // One line of Latin-1, taken up to its first zero byte.
    about->setCopyright(QString::fromLatin1(notice.constData()));
    about->appendHtmlContent(terms);

    window->show();
    return window;
}

int run(int& argc, char** argv)
{
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed first and the global pointer is cleared
    // before the application goes.
    const LogObjectReset logReset;
    return run(app);
}

int run(QApplication& app)
{
    const ProgramStart::EndOnSignals ending;
    std::unique_ptr<VantrixV2> window = startUp(app);
    const QMetaObject::Connection quitting =
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    // A signal that arrived during start-up skips the event loop and gives exit code 0; the save
    // below still runs.
    const int exitCode = ending.received() ? 0 : app.exec();
    // The application may outlive this call, so the connection made for this run is taken off
    // again.
    QObject::disconnect(quitting);

    Configuration* config = Configuration::Instance();
    // An empty result means the save failed; that is only logged and leaves the exit code as it
    // was.
    if (config->save(QStringLiteral("default")).isEmpty())
        qCWarning(lcVantrix, "could not write %s: %s", qUtf8Printable(config->getFilePath()),
                  qUtf8Printable(config->errorString()));
    window.reset();
    return exitCode;
}

} // namespace Vantrix
