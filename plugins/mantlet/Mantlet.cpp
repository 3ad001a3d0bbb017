#include "plugins/mantlet/Mantlet.h"

#include "plugins/mantlet/MantletLogging.h"

#include "platform/FileVersion.h"
#include "platform/LoadedDrivers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>
#include <utility>

namespace {

constexpr QLatin1String kLibraryFileName("libtvBase.so");
// The kernel driver lives in the in-process host library beside the card API.
constexpr QLatin1String kDriverFilePattern("libTVK31*.so");

// Why a file must not be loaded, or an empty text when it may: it and its folder belong to the
// process's user or to root, and neither is writable by group or others. Someone else's writable
// file would pick the code the process runs.
QString distrust(const QString& path)
{
    const QFileInfo file(path);
    for (const QFileInfo& entry : {file, QFileInfo(file.absolutePath())}) {
        if (entry.ownerId() != 0 && entry.ownerId() != ::geteuid())
            return QStringLiteral("%1 belongs to another user").arg(entry.filePath());
        if (entry.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
            return QStringLiteral("%1 is writable by others than its owner").arg(entry.filePath());
    }
    return QString();
}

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

QString Mantlet::choosePath()
{
    if (!folders_.program.isEmpty()) {
        const QString inProgramFolder = folders_.program + QLatin1Char('/') + kLibraryFileName;
        if (QFileInfo::exists(inProgramFolder)) {
            const QString reason = distrust(inProgramFolder);
            if (reason.isEmpty())
                return inProgramFolder;
            qCWarning(lcMantlet).noquote() << "Not loading" << inProgramFolder << "-" << reason;
        }
    }
    if (folders_.library.isEmpty()) {
        lastError_ = QStringLiteral("Cannot load library %1: the system folder is unknown").arg(kLibraryFileName);
        return QString();
    }
    const QString inSystemFolder = folders_.library + QLatin1Char('/') + kLibraryFileName;
    if (QFileInfo::exists(inSystemFolder)) {
        if (const QString reason = distrust(inSystemFolder); !reason.isEmpty()) {
            lastError_ = QStringLiteral("Cannot load library %1: %2").arg(inSystemFolder, reason);
            return QString();
        }
    }
    // A missing file is left to the loader, which tells so.
    return inSystemFolder;
}

void Mantlet::load()
{
    entries_ = {};
    library_.setFileName(QString());
    const QString path = choosePath();
    if (path.isEmpty()) {
        loadError_ = lastError_;
        qCWarning(lcMantlet).noquote() << loadError_;
        return;
    }
    // Read before loading, so that the version describes the file even when loading fails.
    getFileVersion(path, &libraryVersion_);
    library_.setFileName(path);
    if (!library_.load()) {
        lastError_ = loadError_ = library_.errorString();
        library_.setFileName(QString());
        qCWarning(lcMantlet).noquote() << loadError_;
        return;
    }
    qCDebug(lcMantlet).noquote() << "Loaded" << path;
    resolveEntryPoints();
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
