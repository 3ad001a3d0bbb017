#include "addonry/Plugin.h"

#include "addonry/Addonry.h"
#include "addonry/TrustedQLibrary.h"

#include <QDir>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <atomic>

struct Plugin::Private {
    QString interfaceName;
    unsigned int interfaceVersion;
    QString pluginName;
    unsigned int pluginVersion;
    QString fileName;
    QString fileDirectory;
    QString description;
    QString creation;
    unsigned int revision;
    // Set exactly while the library is loaded for at least one user; read without the lock.
    std::atomic<tvplugin::FactoryFunction> factory{nullptr};
    // The library file, and a handle on it while it is loaded: a handle is made for each load, since
    // one that failed, or that shares its state with the description's, does not load again.
    QString libraryPath;
    std::unique_ptr<QLibrary> library;
    QSet<void*> users;
    QMutex lock;
    bool debug;
    QString compiler;
};

Plugin::Plugin(const QString& interfaceName, unsigned int interfaceVersion, const QString& pluginName,
               unsigned int pluginVersion, const QString& fileName, const QString& fileDirectory,
               const QString& description, const QString& creation, unsigned int revision,
               tvplugin::FactoryFunction /*factory*/, bool debug, const QString& compiler)
    : d(std::make_unique<Private>())
{
    d->interfaceName = interfaceName;
    d->interfaceVersion = interfaceVersion;
    d->pluginName = pluginName;
    d->pluginVersion = pluginVersion;
    d->fileName = fileName;
    d->fileDirectory = fileDirectory;
    d->description = description;
    d->creation = creation;
    d->revision = revision;
    d->libraryPath = QDir::toNativeSeparators(fileDirectory + "/" + fileName);
    d->debug = debug;
    d->compiler = compiler;
}

Plugin::~Plugin() = default;

QString Plugin::getInterfaceName() const { return d->interfaceName; }
unsigned int Plugin::getInterfaceVersion() const { return d->interfaceVersion; }
QString Plugin::getPluginName() const { return d->pluginName; }
unsigned int Plugin::getPluginVersion() const { return d->pluginVersion; }
QString Plugin::getFileName() const { return d->fileName; }
QString Plugin::getFileDirectory() const { return d->fileDirectory; }
QString Plugin::getDescription() const { return d->description; }
QString Plugin::getCreation() const { return d->creation; }
unsigned int Plugin::getRevision() const { return d->revision; }
bool Plugin::getDebug() const { return d->debug; }
QString Plugin::getCompiler() const { return d->compiler; }

void* Plugin::getPluginFactory() const
{
    const tvplugin::FactoryFunction factory = d->factory.load();
    return factory ? factory() : nullptr;
}

bool Plugin::load(void* user)
{
    QMutexLocker locker(&d->lock);
    const bool added = !d->users.contains(user);
    d->users.insert(user);
    if (d->factory.load())
        return true;
    // Under the rule for loaded code each time: the file may have changed since it was described.
    auto library = std::make_unique<QLibrary>();
    if (const TrustedLoad loaded = loadTrustedLibrary(*library, d->libraryPath); loaded.loaded) {
        auto factory = reinterpret_cast<tvplugin::FactoryFunction>(library->resolve("getPluginFactory"));
        if (factory) {
            d->library = std::move(library);
            d->factory.store(factory);
            return true;
        }
        if (!loaded.shared)
            library->unload();
    } else if (loaded.refused) {
        Addonry::getInstance()->tellRefusal(loaded.error);
    }
    // A user left registered after a failure would make the next load skip the library and
    // report success without a factory.
    if (added)
        d->users.remove(user);
    return false;
}

void Plugin::unload(void* user)
{
    QMutexLocker locker(&d->lock);
    if (!d->users.remove(user) || !d->users.isEmpty())
        return;
    d->factory.store(nullptr);
    if (d->library)
        d->library->unload();
    d->library.reset();
}
