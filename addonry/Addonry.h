#pragma once

#include "addonry/AddonryGlobal.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class Plugin;
class QAction;
class QWidget;

// The plug-in manager: finds plug-ins by interface name and version, from its cache or, when the
// cache has none, by describing and checking every library of the search directories. It keeps a
// search log of HTML fragments for its window, and passes the application style through.
class ADDONRY_EXPORT Addonry : public QObject {
    Q_OBJECT

public:
    // How a plug-in's interface version must relate to the requested one: equal, or newer within
    // the same major, major.minor or major.minor.update. Any other value means equal.
    enum matchType { Exact = 0, Major = 1, Minor = 3, Update = 7 };

    static Addonry* getInstance();
    ~Addonry() override;

    // The matching plug-ins in cache order; they stay owned by the cache.
    QList<Plugin*> getPlugins(const QString& interfaceName, unsigned int version, matchType type);
    // Describes one library file through its exports; null when it is none. The caller owns it.
    Plugin* getPlugin(const QString& filePath);
    // Describes, checks and caches every plug-in of `directory` that could serve the request.
    void LoadPluginsFromPath(QDir directory, const QString& interfaceName, unsigned int version);
    QList<Plugin*> getActivePlugins();

    QList<QDir> getPathList();
    void setPluginPath(const QList<QDir>& paths);
    // Where a search looks, as absolute paths: the search directories; when there are none, the
    // folder where the plug-ins belong (pluginFolder()), which is not there.
    QStringList searchedFolders() const;
    // The folder where the build and the installation put the plug-ins: "plugins" beside the
    // plug-in manager's library (lib/tarvic/plugins), as an absolute path, there or not.
    QString pluginFolder() const;
    // The search directories are the standard ones as the last reset found them: a program saves
    // them as "the standard ones", so a folder missing at this start is looked for at the next.
    bool hasStandardPathList() const;

    // The application style by name (ApplicationStyle).
    void setStyle(const QString& style);
    QString getStyle();

    // The menu action "Addonry" that opens the manager's window; the same action on every call.
    QAction* getAction();

    void appendMessage(const QString& message);
    // The search log, oldest fragment first.
    QStringList getMessages() const;
    // What the rule for loaded code refused so far, each once, oldest first: a search folder
    // ("PATH: not searched, REASON") or a library ("PATH: not loaded, REASON"), when it was
    // described or when a user loaded it.
    QStringList refusals() const;
    unsigned int getVersion();

    // The folder that holds libAddonry.so.
    QDir getLibraryDirectory() const;

signals:
    // A refusal that refusals() did not hold yet, from the thread that met it.
    void refused(const QString& refusal);

public slots:
    // Replaces the search directories by the plug-in folders that exist.
    void resetPathList();
    // Shows the manager's window modally, with the search log as it stands now.
    void showDialog(QWidget* parent = nullptr);

private:
    friend class Plugin;

    Addonry();
    // A refusal of the rule for loaded code: a line in the search log, a warning, and, the first
    // time, in refusals() and told by refused().
    void tellRefusal(const QString& refusal);

    struct Private;
    std::unique_ptr<Private> d;
};
