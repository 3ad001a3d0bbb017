#pragma once

// What the wrapper's tests share to drive it on the card API libraries of fake_card_api/: where
// each variant lies, a wrapper on one with a fresh script, and the script of the one it loaded.

#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/tests/fake_card_api/FakeCardApi.h"

#include <QFile>
#include <QString>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace fakeapi {

// The system folder's library folder of a variant ("full", "v1only", "noterm").
inline QString fakeFolder(const char* variant)
{
    return QStringLiteral(TV_MANTLET_FAKES "/%1/lib/tarvic").arg(QLatin1String(variant));
}

inline QString fakeLibrary(const char* variant)
{
    return fakeFolder(variant) + QStringLiteral("/libtvBase.so");
}

// The script of the fake library the wrapper loaded. The library is found once and then stays
// loaded, also when no wrapper holds it: loading it again costs more than any test.
inline Script& scriptOf(Mantlet& wrapper)
{
    static std::map<QString, Script*> scripts;
    const QString path = wrapper.getLibraryFileName();
    if (const auto found = scripts.find(path); found != scripts.end())
        return *found->second;
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (library == nullptr) {
        std::fprintf(stderr, "the fake card API library is not loaded\n");
        std::abort();
    }
    auto function = reinterpret_cast<FakeCardApiScriptFunction>(::dlsym(library, "fakeCardApiScript"));
    ::dlclose(library);
    return *(scripts[path] = function());
}

// A wrapper on a fake library with a fresh script.
inline std::unique_ptr<Mantlet> wrapperOn(const QString& libraryFolder, const QString& programFolder = QString())
{
    auto wrapper = std::make_unique<Mantlet>(Mantlet::Folders{programFolder, libraryFolder, QString()});
    if (wrapper->isLoaded())
        scriptOf(*wrapper) = Script{};
    return wrapper;
}

} // namespace fakeapi
