#include "appservices/ProgramStart.h"

#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "appservices/AppServicesLogging.h"
#include "interfaces/DiarexIF.h"

#include <QFile>

namespace {

const char* const kLogInterface = "DiarexInterface";
constexpr unsigned int kLogInterfaceVersion = 0x01020000;

} // namespace

namespace ProgramStart {

QByteArray readTextResource(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcAppServices, "resource %s is missing from the program", path);
        return {};
    }
    return file.readAll();
}

iDiarex::DiarexIF* bindLogView(QObject* app)
{
    const QList<Plugin*> plugins =
        Addonry::getInstance()->getPlugins(kLogInterface, kLogInterfaceVersion, Addonry::Exact);
    if (plugins.isEmpty() || !plugins.first()->load(app))
        return nullptr;
    auto* factory = static_cast<iDiarex::DiarexFactoryIF*>(plugins.first()->getPluginFactory());
    return factory ? factory->create(app) : nullptr;
}

} // namespace ProgramStart
