/*
 * Answers requests for plug-ins from a cache and fills that cache from the search directories when
 * it holds no match. On a miss, each directory is listed, each candidate library is opened,
 * described through its exported functions, compared with the request and closed again, and the
 * cache is then asked a second time. The default directories depend on the program's folder, so
 * they are built only once an application object exists. Searches run one at a time under one
 * lock, while the log and the refusals have a lock of their own, because searching writes to both.
 */
#include "addonry/Addonry.h"

#include "addonry/AddonryLogging.h"
#include "addonry/ApplicationStyle.h"
#include "addonry/Plugin.h"
#include "addonry/PluginDialog.h"
#include "addonry/PluginList.h"
#include "addonry/PluginPathList.h"
#include "addonry/TrustedQLibrary.h"
#include "addonry/version/VersionNumber.h"
#include "interfaces/PluginContract.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <dlfcn.h>

namespace {

constexpr unsigned int kAddonryVersion = 0x02000000;

// The folder of the shared object this code is part of (libAddonry.so), resolved through its
// symbolic links, so it compares as text with the program directory the application reports.
QDir libraryDirectory()
{
    Dl_info info{};
    // The function passes its own address, so the lookup names the object this code was linked
    // into, not the program. If that fails, the empty path makes a QDir on the current working
    // directory.
    if (::dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) == 0 || info.dli_fname == nullptr)
        return QDir(QString());
    const QFileInfo file(QFile::decodeName(info.dli_fname));
    const QString canonical = file.canonicalFilePath();
    // The canonical path is empty when the file cannot be found under the reported name; the
    // absolute path then stands in, with symbolic links left unresolved.
    return QDir(QFileInfo(canonical.isEmpty() ? file.absoluteFilePath() : canonical).absolutePath());
}

QString matchTypeText(Addonry::matchType type)
{
    switch (type) {
    case Addonry::Exact: return QStringLiteral("Exact");
    case Addonry::Major: return QStringLiteral("Major");
    case Addonry::Minor: return QStringLiteral("Minor");
    case Addonry::Update: return QStringLiteral("Update");
    default: return QStringLiteral("Unknown");
    }
}

QString dotted(unsigned int version)
{
    return VersionNumber::toString(version, VersionNumber::Dotted);
}

// Builds the default search directories once an application exists: before, the program
// directory is unknown and every candidate would be taken against "/".
bool defaultsPending = false;

void buildPendingDefaults()
{
    // The flag is tested again here because setPluginPath() may have run between the registration
    // and the creation of the application; directories set by hand must not be overwritten by the
    // defaults.
    if (defaultsPending)
        Addonry::getInstance()->resetPathList();
}

template <typename Function>
Function resolve(QLibrary& library, const char* name)
{
    // A missing export resolves to null and stays null through the cast, so callers test the
    // result before calling it. The cast checks no signature: the type given must match what the
    // library exports.
    return reinterpret_cast<Function>(library.resolve(name));
}

} // namespace

struct Addonry::Private {
    // Null until getAction() first asks for it; the manager is its parent and deletes it.
    QAction* action = nullptr;
    QDir libraryDirectory;
    QList<QDir> standard;        // the search directories the last reset set
    QStringList messages;
    QStringList refusals;
    // Held by getPlugins() for a whole search. It is not recursive, so nothing that runs during a
    // search on the same thread, such as a slot called directly by refused(), may call
    // getPlugins() again.
    QMutex lookupLock;
    // Over the search log and the refusals: a user may load a plug-in while another thread looks
    // one up.
    mutable QMutex logLock;
};

Addonry* Addonry::getInstance()
{
    // Built on the first call, and the language makes concurrent first calls wait. The constructor
    // runs inside this initialisation, so nothing it calls may come back to getInstance().
    static Addonry addonry;
    return &addonry;
}

Addonry::Addonry()
    : d(std::make_unique<Private>())
{
    appendMessage(tr("<b>Addonry successfully loaded</b><br>"));
    // Must be set before resetPathList(), which looks for plug-in folders beside the library.
    d->libraryDirectory = libraryDirectory();
    resetPathList();
    // Still pending means there is no application yet. Qt runs the routine while the application
    // object is being constructed, when the program directory can be asked for.
    if (defaultsPending)
        qAddPreRoutine(buildPendingDefaults);
}

Addonry::~Addonry() = default;

QDir Addonry::getLibraryDirectory() const
{
    return d->libraryDirectory;
}

void Addonry::appendMessage(const QString& message)
{
    const QMutexLocker locker(&d->logLock);
    d->messages.append(message);
}

QStringList Addonry::getMessages() const
{
    const QMutexLocker locker(&d->logLock);
    return d->messages;
}

QStringList Addonry::refusals() const
{
    const QMutexLocker locker(&d->logLock);
    return d->refusals;
}

void Addonry::tellRefusal(const QString& refusal)
{
    // The log line and the warning are repeated at every refusal; only the list and the signal
    // below are limited to the first time. appendMessage() takes logLock itself, so it has to be
    // called before the lock is taken here.
    appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%1<br>").arg(refusal));
    qCWarning(lcAddonry).noquote() << refusal;
    {
        // The test and the append share one lock, so two threads meeting the same refusal announce
        // it once. The block ends before the signal is emitted: a directly connected slot may then
        // call refusals() or getMessages() without blocking on a mutex its own thread holds.
        const QMutexLocker locker(&d->logLock);
        if (d->refusals.contains(refusal))
            return;
        d->refusals.append(refusal);
    }
    emit refused(refusal);
}

unsigned int Addonry::getVersion()
{
    return kAddonryVersion;
}

QList<QDir> Addonry::getPathList()
{
    return PluginPathList::instance()->getPaths();
}

QStringList Addonry::searchedFolders() const
{
    QStringList folders;
    // Relative entries count from the program's directory, not the working directory: with the
    // program in /opt/app/bin, "../plugins" becomes /opt/app/plugins.
    for (const QDir& dir : PluginPathList::instance()->getPaths())
        folders.append(QDir::cleanPath(dir.isRelative()
                                           ? QString("%1/%2").arg(QCoreApplication::applicationDirPath(), dir.path())
                                           : dir.absolutePath()));
    return folders.isEmpty() ? QStringList{pluginFolder()} : folders;
}

QString Addonry::pluginFolder() const
{
    return QDir::cleanPath(d->libraryDirectory.absoluteFilePath(QStringLiteral("plugins")));
}

bool Addonry::hasStandardPathList() const
{
    // While the defaults are pending there is no standard list to compare with, so the answer is
    // false. Otherwise the contents decide: setting the same directories by hand in the same order
    // still counts as standard.
    return !defaultsPending && PluginPathList::instance()->getPaths() == d->standard;
}

void Addonry::setPluginPath(const QList<QDir>& paths)
{
    // Cancels a pending default build, which would otherwise replace these paths when the
    // application is created.
    defaultsPending = false;
    PluginPathList::instance()->setPaths(paths);
}

void Addonry::setStyle(const QString& style)
{
    ApplicationStyle::getInstance()->changeStyle(style);
}

QString Addonry::getStyle()
{
    return ApplicationStyle::getInstance()->getStyle();
}

QAction* Addonry::getAction()
{
    if (!d->action) {
        d->action = new QAction(QStringLiteral("Addonry"), this);
        // The lambda drops the checked state that triggered() carries, and the window opens
        // without a parent.
        connect(d->action, &QAction::triggered, this, [this] { showDialog(); });
    }
    return d->action;
}

void Addonry::showDialog(QWidget* parent)
{
    PluginDialog dialog(d->messages, parent);
    dialog.exec();
}

QList<Plugin*> Addonry::getActivePlugins()
{
    return PluginList::instance()->plugins();
}

// Only plug-in folders: describing a library runs its code, so neither the program's folder nor
// the manager's own (which hold programs and ordinary libraries) is searched.
void Addonry::resetPathList()
{
    // Evaluated at each call, so the run from the pre-routine, with the application now present,
    // clears the flag and goes on to build the list.
    defaultsPending = !QCoreApplication::instance();
    if (defaultsPending) {
        qCDebug(lcAddonry) << "default search directories wait for the application";
        return;
    }
    QString detail;
    QList<QDir> result;
    const QString program = QCoreApplication::applicationDirPath();
    // The order here is the order of the search, and the folders beside the library come after
    // these.
    static const char* const candidates[] = {"../shared/plugins", "../plugins", "../pluginsInternal", "./plugins",
                                             "./pluginsInternal"};
    for (const char* candidate : candidates) {
        const QString searched = QDir::cleanPath(QString("%1/%2").arg(program, QLatin1String(candidate)));
        if (QDir(searched).exists()) {
            // Existence is tested on the absolute path, but the relative form is stored;
            // LoadPluginsFromPath() and searchedFolders() put the program directory in front
            // again.
            result.append(QDir(QLatin1String(candidate)));
            detail += tr("<br><i>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path found: %1</i>").arg(searched);
        } else {
            detail += tr("<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path not found: %1").arg(searched);
        }
    }
    // When the library lies in the program's own directory, "./plugins" and "./pluginsInternal"
    // above have already covered these two folders, and adding them again would search them twice.
    if (program != d->libraryDirectory.absolutePath()) {
        const QString library = d->libraryDirectory.absolutePath();
        for (const char* sub : {"pluginsInternal", "plugins"}) {
            // A fresh copy for each name, because cd() moves the object it is called on. It fails,
            // leaving the copy where it was, when the folder does not exist.
            QDir dir = d->libraryDirectory;
            if (dir.cd(QLatin1String(sub))) {
                result.append(dir);
                detail += tr("<br><i>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path found: %1/%2</i>").arg(library, QLatin1String(sub));
            } else {
                detail += tr("<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path not found: %1/%2").arg(library, QLatin1String(sub));
            }
        }
    }
    d->standard = result;
    PluginPathList::instance()->setPaths(result);
    appendMessage(tr("<b>Searching standard paths...</b>") + QString("%1<br><br>").arg(detail));
}

QList<Plugin*> Addonry::getPlugins(const QString& interfaceName, unsigned int version, matchType type)
{
    QString entry = tr("<b>Overall result of the search for plugIn %1</b> with interface version <b>%2</b> and "
                       "match type <b>%3</b>:<br>")
                        .arg(interfaceName, dotted(version), matchTypeText(type));
    // Covers both cache lookups and the search between them, so a second thread with the same
    // request waits and then finds the cached result instead of opening the libraries again.
    QMutexLocker locker(&d->lookupLock);
    QList<Plugin*> found = PluginList::instance()->findPlugins(interfaceName, version, type);
    // One match in the cache is enough to skip the directories, so a plug-in file added later
    // stays unseen by this request. A request without a match searches the directories again each
    // time.
    if (!found.isEmpty()) {
        entry += found.size() == 1 ? tr("<b><i>1 appropriate plugIn found in cache</i><b><br><br>")
                                   : tr("<b><i>%1 appropriate plugIns found in cache</i><b><br><br>").arg(found.size());
    } else {
        // A copy of the list, so the loop is not disturbed if the search paths are changed
        // meanwhile.
        const QList<QDir> paths = PluginPathList::instance()->getPaths();
        for (const QDir& path : paths)
            LoadPluginsFromPath(path, interfaceName, version);
        // Loading only fills the cache, and its version check is coarser than the match type, so
        // the cache has to pick the real matches.
        found = PluginList::instance()->findPlugins(interfaceName, version, type);
        if (found.isEmpty())
            entry += tr("<b><i><div style='color:red'>No appropriate plugIn found!</div></i></b><br>");
        else if (found.size() == 1)
            entry += tr("<b><i>1 appropriate plugIn found</i><b><br><br>");
        else
            entry += tr("<b><i>%1 appropriate plugIns found</i><b><br><br>").arg(found.size());
    }
    appendMessage(entry);
    return found;
}

void Addonry::LoadPluginsFromPath(QDir directory, const QString& interfaceName, unsigned int version)
{
    if (directory.isRelative())
        directory = QDir(QString("%1/%2").arg(QCoreApplication::applicationDirPath(), directory.path()));
    appendMessage(tr("<b>Search plugIn %1</b> with version <b>%2</b> in path: %3<br>")
                      .arg(interfaceName, dotted(version), directory.absolutePath()));
    // Describing a library runs its code: a folder the rule for loaded code refuses is not looked
    // into at all.
    const QByteArray folder = QFile::encodeName(directory.absolutePath());
    if (const std::string why = platform::distrustedFolder(folder.toStdString()); !why.empty()) {
        tellRefusal(QString::fromLocal8Bit(platform::notSearched(folder.toStdString(), why)));
        return;
    }
    // The listing is unfiltered and includes subfolders, "." and ".."; getPlugin() turns down
    // whatever is not a regular ".so" file.
    const QStringList entries = directory.entryList();
    for (const QString& name : entries) {
        // Holds the descriptor until the cache accepts it, so every rejection below also deletes
        // it.
        std::unique_ptr<Plugin> plugin(getPlugin(directory.absoluteFilePath(name)));
        if (!plugin)
            continue;
        const unsigned int offered = plugin->getInterfaceVersion();
        // The checks form one chain: the first that fails is logged and the rest are skipped. A
        // plug-in that reports a debug build is turned down whatever else it offers.
        if (plugin->getDebug()) {
            appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Debug/release versions differ (Target: %1 Actual: %2).<br>")
                                        .arg(QStringLiteral("Release"), QStringLiteral("Debug")));
        } else if (plugin->getCompiler() != QLatin1String(tvplugin::kCompiler)) {
            appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Compiler types differ (Target: %1 Actual: %2).<br>")
                                        .arg(QLatin1String(tvplugin::kCompiler), plugin->getCompiler()));
        } else if (plugin->getInterfaceName() != interfaceName) {
            appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Interface names differ (Target: %1 Actual: %2).<br>")
                                        .arg(interfaceName, plugin->getInterfaceName()));
        } else if ((offered & 0xFF000000u) != (version & 0xFF000000u) && offered < version) {
            // Reached only when the top bytes differ and the offer is the lower number. For a
            // request of 0x01020000, 0x00090000 ends here, while 0x02000000 and even 0x01010000 go
            // on to the cache, where findPlugins() applies the match type.
            appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Interface versions differ (Target: %1 Actual: %2).<br>")
                                        .arg(dotted(version), dotted(offered)));
        } else if (PluginList::instance()->addPlugin(plugin.get())) {
            // If addPlugin() returns false, ownership stays with the unique_ptr and the descriptor
            // is deleted.
            plugin.release(); // the cache keeps it for the life of the process
        }
    }
}

// Only regular files named "*.so" are opened: loading runs a library's initialisers, and a
// versioned name ("*.so.1") is an ordinary library, never a plug-in.
Plugin* Addonry::getPlugin(const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!info.isFile() || !info.fileName().endsWith(QLatin1String(".so"))) {
        appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;File extension invalid: %1<br>").arg(filePath));
        return nullptr;
    }
    // Loaded under the rule for loaded code. A plug-in that users hold is described as it is:
    // QLibrary objects on one file share one handle, and this one's unload would close the
    // library under its users.
    QLibrary library;
    const TrustedLoad loaded = loadTrustedLibrary(library, filePath);
    if (!loaded.loaded) {
        // A refusal is also warned about and announced through tellRefusal(); an ordinary load
        // failure leaves only a line in the log.
        if (loaded.refused)
            tellRefusal(loaded.error);
        else
            appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%1<br>").arg(loaded.error));
        return nullptr;
    }
    const auto pluginName = resolve<tvplugin::TextFunction>(library, "getPluginName");
    const auto ifName = resolve<tvplugin::TextFunction>(library, "getIfName");
    const auto pluginVersion = resolve<tvplugin::NumberFunction>(library, "getPluginVersion");
    const auto ifVersion = resolve<tvplugin::NumberFunction>(library, "getIfVersion");
    const auto factory = resolve<tvplugin::FactoryFunction>(library, "getPluginFactory");
    const auto debug = resolve<tvplugin::FlagFunction>(library, "getDebug");
    const auto compiler = resolve<tvplugin::TextFunction>(library, "getCompiler");
    Plugin* plugin = nullptr;
    // These seven exports are mandatory, and one missing is enough to reject the library. The
    // three resolved below are optional and have substitutes: fixed texts, and 0 for the revision.
    if (!pluginName || !ifName || !pluginVersion || !ifVersion || !factory || !debug || !compiler) {
        appendMessage(tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Plugin is incompatible: %1<br>").arg(filePath));
    } else {
        const auto description = resolve<tvplugin::TextFunction>(library, "getDescription");
        const auto creation = resolve<tvplugin::TextFunction>(library, "getCreationTime");
        const auto revision = resolve<tvplugin::NumberFunction>(library, "getRevision");
        const QString descriptionText =
            QString::fromLatin1(description ? description() : tvplugin::kNoDescription);
        const QString creationText = QString::fromLatin1(creation ? creation() : tvplugin::kNoCreationTime);
        const unsigned int revisionValue = revision ? revision() : 0;
        // Texts are copied into QStrings at once, because the pointers returned may lead into the
        // library's own memory, which is gone after the unload below.
        const QString interface = QString::fromLatin1(ifName());
        const unsigned int interfaceVersion = ifVersion();
        const QString name = QString::fromLatin1(pluginName());
        const unsigned int version = pluginVersion();
        const bool isDebug = debug();
        const QString compilerText = QString::fromLatin1(compiler());
        plugin = new Plugin(interface, interfaceVersion, name, version, info.fileName(),
                            QDir::cleanPath(info.absolutePath()), descriptionText, creationText, revisionValue,
                            factory, isDebug, compilerText);
        appendMessage(tr("<i>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;PlugIn found: %1</i><br>").arg(filePath));
    }
    // Also reached for an incompatible library. No exported function may be called after this
    // point.
    if (!loaded.shared)
        library.unload();
    return plugin;
}
