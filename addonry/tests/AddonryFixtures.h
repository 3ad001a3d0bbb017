#pragma once

#include "addonry/Plugin.h"
#include "interfaces/PluginContract.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <dlfcn.h>

#include <memory>

namespace addonrytest {

// The folder the fixture plug-ins are built into.
inline QString fixtureDirectory()
{
    return QStringLiteral(TV_ADDONRY_FIXTURES);
}

inline QString fixturePath(const QString& fileName)
{
    return fixtureDirectory() + "/" + fileName;
}

// Copies a fixture into `directory` under `asName` (its own name when empty); false on failure.
inline bool copyFixture(const QString& fileName, const QString& directory, const QString& asName = {})
{
    QDir().mkpath(directory);
    return QFile::copy(fixturePath(fileName), directory + "/" + (asName.isEmpty() ? fileName : asName));
}

// Whether the dynamic loader holds the library at `path` now; loads nothing.
inline bool isLoaded(const QString& path)
{
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

// A descriptor of the echo plug-in file `directory`/`fileName`, as the manager would build it.
inline std::unique_ptr<Plugin> echoDescriptor(const QString& directory, const QString& fileName)
{
    return std::make_unique<Plugin>("EchoInterface", 0x01000000u, "Echo", 0x01020304u, fileName, directory,
                                    "repeats what it is told", "---", 7u, nullptr, false, tvplugin::kCompiler);
}

} // namespace addonrytest
