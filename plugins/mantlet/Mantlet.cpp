#include "plugins/mantlet/Mantlet.h"

#include "plugins/mantlet/MantletLogging.h"

#include "addonry/TrustedQLibrary.h"
#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <utility>

namespace {

constexpr QLatin1String kLibraryFileName("libtvBase.so");
// The kernel driver lives in the in-process host library beside the card API.
constexpr QLatin1String kDriverFilePattern("libTVK31*.so");

// Folders given as relative paths would be read from the current folder: they count as none.
QString absoluteOrNone(const QString& folder)
{
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder) : QString();
}

} // namespace

Mantlet& Mantlet::instance()
{
    static Mantlet wrapper;
    return wrapper;
}

Mantlet::Folders Mantlet::defaultFolders()
{
    Folders folders;
    if (QCoreApplication::instance() != nullptr)
        folders.program = QCoreApplication::applicationDirPath();
    else
        folders.program = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    // The card API finds its USB library in the same folder.
    if (const auto system = platform::systemDirectory())
        folders.library = QString::fromStdString(*system) + QStringLiteral("/lib/tarvic");
    folders.driver = folders.library;
    return folders;
}

Mantlet::Mantlet() : Mantlet(defaultFolders()) {}

Mantlet::Mantlet(const Folders& folders)
    : folders_{absoluteOrNone(folders.program), absoluteOrNone(folders.library), absoluteOrNone(folders.driver)}
{
    load();
    readSysVersion();
}

Mantlet::~Mantlet()
{
    entries_ = {};
    if (library_.isLoaded())
        library_.unload();
}

QStringList Mantlet::candidatePaths()
{
    QStringList paths;
    if (!folders_.program.isEmpty()) {
        const QString inProgramFolder = folders_.program + QLatin1Char('/') + kLibraryFileName;
        if (QFileInfo::exists(inProgramFolder))
            paths << inProgramFolder;
    }
    if (!folders_.library.isEmpty())
        paths << folders_.library + QLatin1Char('/') + kLibraryFileName;
    return paths;
}

void Mantlet::load()
{
    entries_ = {};
    library_.setFileName(QString());
    const QStringList paths = candidatePaths();
    if (paths.isEmpty()) {
        lastError_ = loadError_ =
            QStringLiteral("Cannot load library %1: the system folder is unknown").arg(kLibraryFileName);
        qCWarning(lcMantlet).noquote() << loadError_;
        return;
    }
    for (const QString& path : paths) {
        // Read before loading, so that the version describes the file even when loading fails.
        getFileVersion(path, &libraryVersion_);
        // Loading runs the library's code: only under the rule for loaded code. A copy in the
        // program's folder that the rule refuses is passed over for the system folder's.
        const TrustedLoad loaded = loadTrustedLibrary(library_, path);
        if (loaded.loaded) {
            qCDebug(lcMantlet).noquote() << "Loaded" << library_.fileName();
            resolveEntryPoints();
            return;
        }
        qCWarning(lcMantlet).noquote() << loaded.error;
        library_.setFileName(QString());
        lastError_ = loadError_ = loaded.error;
        if (!loaded.refused || path == paths.last())
            return;
        libraryVersion_ = VersionParts{};
    }
}

void Mantlet::resolveEntryPoints()
{
#define TV_MANTLET_RESOLVE(name) entries_.name = reinterpret_cast<decltype(entries_.name)>(library_.resolve(#name));
    TV_MANTLET_ENTRY_POINTS(TV_MANTLET_RESOLVE)
#undef TV_MANTLET_RESOLVE
}

QString Mantlet::getLibraryFileName()
{
    return library_.fileName();
}

QString Mantlet::getSysFileName()
{
    return driverFile_.fileName();
}

bool Mantlet::isLoaded()
{
    return library_.isLoaded();
}

VersionParts Mantlet::getDllVersion()
{
    return libraryVersion_;
}

VersionParts Mantlet::getSysVersion()
{
    return driverVersion_;
}

QString Mantlet::getLastError()
{
    std::lock_guard lock(errorLock_);
    return std::exchange(lastError_, QString());
}

void Mantlet::getFileVersion(const QString& path, VersionParts* version)
{
    if (version == nullptr)
        return;
    *version = VersionParts{};
    // Our files carry one version, which stands for the product version too.
    if (const auto found = platform::readFileVersion(QFile::encodeName(path).toStdString()))
        *version = {found->parts[0], found->parts[1], found->parts[2], found->parts[3]};
}

bool Mantlet::readSysVersion()
{
    driverFile_.setFileName(QString());
    if (folders_.driver.isEmpty())
        return false;
    const QStringList matches = QDir(folders_.driver).entryList({QString(kDriverFilePattern)}, QDir::Files);
    if (matches.size() != 1)
        return false;
    driverFile_.setFileName(folders_.driver + QLatin1Char('/') + matches.first());
    getFileVersion(driverFile_.fileName(), &driverVersion_);
    return driverFile_.exists();
}
