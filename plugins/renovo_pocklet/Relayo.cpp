#include "plugins/renovo_pocklet/Relayo.h"

#include "addonry/Addonry.h"
#include "addonry/TrustedQLibrary.h"
#include "plugins/renovo_pocklet/RenovoPockletLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

template <typename Function>
bool bind(QLibrary& library, const char* name, Function& entry)
{
    entry = reinterpret_cast<Function>(library.resolve(name));
    return entry != nullptr;
}

// The folder an entry of the plug-in search path names: an absolute one as it is, a relative one
// below the program's folder, never below the current one.
QString searchFolder(const QDir& entry)
{
    if (entry.isAbsolute())
        return entry.path();
    return QString("%1/%2").arg(QCoreApplication::applicationDirPath(), entry.path());
}

} // namespace

Relayo* Relayo::instance()
{
    static Relayo client;
    return &client;
}

Relayo::Relayo() = default;

Relayo::~Relayo() = default;

int Relayo::load()
{
    const QList<QDir> folders = Addonry::getInstance()->getPathList();
    QStringList tried;
    for (const QDir& folder : folders) {
        const QString path = QDir(searchFolder(folder)).absoluteFilePath(QLatin1String(kFileName));
        // Loading runs the library's code: only under the rule for loaded code, which also refuses
        // a folder where others could put the library that is missing now.
        QLibrary library;
        const TrustedLoad loaded = loadTrustedLibrary(library, path);
        if (!loaded.loaded) {
            if (loaded.refused)
                qCWarning(lcRenovoPocklet).noquote() << loaded.error;
            if (loaded.refused || QFileInfo::exists(path))
                tried << loaded.error;
            continue;
        }
        if (resolve(library) == 0) {
            // The entry points point into it: it stays loaded when the library object goes.
            qCDebug(lcRenovoPocklet).noquote() << "Bound" << path;
            return 0;
        }
        tried << error_;
        // Another holder's library (a plug-in under this name) stays as it was.
        if (!loaded.shared)
            library.unload();
    }
    error_ = tried.isEmpty()
               ? QString("no %1 in the plug-in folders").arg(QLatin1String(kFileName))
               : QString("no usable %1: %2").arg(QLatin1String(kFileName), tried.join(QStringLiteral("; ")));
    return -1;
}

// Looked up in a fixed order and taken only whole: a library that lacks one entry point is
// unloaded again, and entry points into it would lead nowhere.
int Relayo::resolve(QLibrary& library)
{
    if (!library.isLoaded()) {
        error_ = QString("%1 is not loaded").arg(library.fileName());
        return -1;
    }
    EntryPoints found;
    const char* missing = nullptr;
    if (!bind(library, "COM_TcpOpen", found.open))
        missing = "COM_TcpOpen";
    else if (!bind(library, "COM_Close", found.close))
        missing = "COM_Close";
    else if (!bind(library, "COM_GetVersionReq", found.version) && !bind(library, "COM_GetVersion", found.version))
        missing = "COM_GetVersionReq or COM_GetVersion";
    else if (!bind(library, "COM_GetHwConfigReq", found.hwConfig))
        missing = "COM_GetHwConfigReq";
    else if (!bind(library, "COM_Download_FPGA", found.downloadFpga))
        missing = "COM_Download_FPGA";
    else if (!bind(library, "COM_Download", found.download))
        missing = "COM_Download";
    else if (!bind(library, "COM_GetSerialReq", found.serial))
        missing = "COM_GetSerialReq";
    else if (!bind(library, "COM_GetMacReq", found.mac))
        missing = "COM_GetMacReq";
    if (missing) {
        error_ = QString("%1 lacks %2").arg(library.fileName(), QLatin1String(missing));
        return -1;
    }
    entries_ = found;
    error_.clear();
    return 0;
}
