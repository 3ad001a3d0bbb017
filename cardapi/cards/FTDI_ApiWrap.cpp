#include "cardapi/cards/FTDI_ApiWrap.h"

#include "cardapi/core/Tracer.h"

#include "cardapi/core/TracerOutput.h"
#include "platform/LoadedDrivers.h"
#include "platform/ModuleList.h"
#include "platform/TrustedLibrary.h"

#include <dlfcn.h>

#include <filesystem>

namespace tvb {

namespace {

FTDI_ApiWrap* g_instance = nullptr;

// Runs after the static objects of the library and the program are destroyed (card objects
// included), so no card still needs the binding.
__attribute__((destructor)) void ClearBindingAtExit()
{
    if (g_instance)
        g_instance->Unload();
}

enum class Lookup { Found, Missing, Failed };

} // namespace

FTDI_ApiWrap& FTDI_ApiWrap::Instance()
{
    // Never destroyed: card objects destroyed late in the process's exit still reach it.
    static FTDI_ApiWrap* const instance = g_instance = new FTDI_ApiWrap();
    return *instance;
}

std::vector<std::string> FTDI_ApiWrap::LibraryPaths()
{
    const auto inFolder = [](const std::string& folder) {
        return folder.empty() ? std::string()
                              : (std::filesystem::path(folder) / "libtvFtd.so").lexically_normal().string();
    };
    std::vector<std::string> paths{inFolder(platform::moduleDirectory(reinterpret_cast<const void*>(&LibraryPaths)))};
    const auto system = platform::systemDirectory();
    const std::string inSystem = inFolder(system ? *system + "/lib/tarvic" : std::string());
    // A program of the suite has both in its lib/tarvic/.
    if (inSystem.empty() || inSystem != paths.front())
        paths.push_back(inSystem);
    return paths;
}

FTDI_ApiWrap::FTDI_ApiWrap() : tracer_(GetFtdiTracer())
{
    Load(LibraryPaths());
}

FTDI_ApiWrap::FTDI_ApiWrap(const std::string& libraryPath) : tracer_(GetFtdiTracer())
{
    Load({libraryPath});
}

FTDI_ApiWrap::~FTDI_ApiWrap()
{
    Unload();
}

void FTDI_ApiWrap::Load(const std::vector<std::string>& paths)
{
    std::string tried;
    for (const std::string& path : paths) {
        if (path.empty()) {
            tried += (tried.empty() ? "" : "; ") + std::string("a folder to look in is not known");
            continue;
        }
        tv::TraceDebug(tracer_, "USB driver path: %s", path.c_str());
        // By full path only: a name without a folder would make the loader search.
        if (path.front() != '/') {
            tried += (tried.empty() ? "" : "; ") + path + ": not a full path";
            continue;
        }
        // Loading runs the library's code: only under the rule every run-time library holds to.
        platform::TrustedLibrary loaded = platform::TrustedLibrary::load(path, RTLD_NOW | RTLD_LOCAL);
        if (loaded) {
            module_ = loaded.release();
            path_ = path;
            break;
        }
        tried += (tried.empty() ? "" : "; ") + loaded.error();
        if (loaded.refused()) {
            if (tv::Tracer::IsEnabled(tracer_, tv::LevelError))
                tv::TraceError(tracer_, "D2XX library %s", loaded.error().c_str());
            else
                tv::DebugOutput::Instance()->Write(("TARVIC: D2XX library " + loaded.error() + "\n").c_str());
        }
    }
    Resolve();
    if (loadResult_ == kNotLoaded)
        loadError_ = "no D2XX library (" + tried + ")";
}

void FTDI_ApiWrap::Resolve()
{
    if (module_ == nullptr) {
        loadResult_ = kNotLoaded;
        return;
    }
    bool missing = false, failed = false;
    std::string lacking;
    for (size_t i = 0; i < tv::ftd::kEntryCount; ++i) {
        const char* name = tv::ftd::kEntryNames[i];
        ::dlerror();
        void* entry = ::dlsym(module_, name);
        // The loader tells a name it cannot find from nothing else, so every failed lookup is a
        // missing export here.
        const Lookup lookup = entry != nullptr ? Lookup::Found : Lookup::Missing;
        entries_[i].store(entry, std::memory_order_release);
        if (lookup == Lookup::Missing) {
            tv::TraceDebug(tracer_, "Function %s isn't exported from FTDI API.", name);
            missing = true;
            lacking += (lacking.empty() ? "" : ", ") + std::string(name);
        } else if (lookup == Lookup::Failed) {
            tv::TraceError(tracer_, "GetProcAddress error=0x%08X for function %s.", 0u, name);
            failed = true;
        }
    }
    loadResult_ = failed ? kLookupFailed : missing ? kNotExported : kLoaded;
    if (loadResult_ != kLoaded)
        loadError_ = path_ + " lacks " + lacking;
}

void FTDI_ApiWrap::Unload()
{
    for (auto& entry : entries_)
        entry.store(nullptr, std::memory_order_release);
}

tv::ftd::Status FTDI_ApiWrap::NoPointer(tv::ftd::Entry entry) const
{
    tv::TraceDebug(tracer_, "Function %s has no func_p.", tv::ftd::EntryName(entry));
    return kNotExported;
}

} // namespace tvb
