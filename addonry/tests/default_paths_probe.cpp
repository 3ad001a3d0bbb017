// Started by the lookup tests inside a folder tree of their making: prints the manager's default
// search directories, the folders a message about a missing plug-in names, the result of one lookup
// and the search log, one item per line.
//   default_paths_probe [--early] [INTERFACE VERSION]
// --early asks for the manager before the application object exists, as a plug-in's or a
// library's static initialiser may.
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--early") == 0) {
        Addonry::getInstance();
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    Addonry* addonry = Addonry::getInstance();
    out << "library " << addonry->getLibraryDirectory().absolutePath() << "\n";
    for (const QDir& dir : addonry->getPathList())
        out << "path " << dir.path() << "\n";
    for (const QString& folder : addonry->searchedFolders())
        out << "searched " << folder << "\n";
    out << "plugin folder " << addonry->pluginFolder() << "\n";
    if (argc == 3) {
        const QList<Plugin*> found = addonry->getPlugins(argv[1], QString(argv[2]).toUInt(nullptr, 0), Addonry::Exact);
        for (const Plugin* plugin : found)
            out << "found " << plugin->getFileDirectory() << "/" << plugin->getFileName() << "\n";
    }
    for (const QString& message : addonry->getMessages())
        out << "log " << message << "\n";
    return 0;
}
