#pragma once

#include "protocol/D2xx.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {
class Tracer;
}

namespace tvb {

// The binding of the FTDI D2XX library, which the card library never links: loaded once per
// process by full path, its 53 entry points looked up by name. USB cards, their controllers, the
// transport, the receive thread and the enumeration share one instance.
//
// The library is looked for beside the card library itself first (the folder libtvBase.so was
// loaded from, so that a program of the user's own in any folder finds it), then in the system
// folder's lib/tarvic/; never by a bare name, which would make the loader search.
//
// The instance lives until the process ends; at the very end its pointers are cleared and the
// library stays mapped, so a call that comes during the process's exit logs that the entry point
// has no pointer instead of running code that is being torn down.
class FTDI_ApiWrap {
public:
    static constexpr uint32_t kLoaded = 0;
    static constexpr uint32_t kNotLoaded = 0xEBE101;    // no library at the path
    static constexpr uint32_t kNotExported = 0xEBE102;  // an entry point is missing (also: a call without pointer)
    static constexpr uint32_t kLookupFailed = 0xEBE103; // a lookup failed for another reason

    // The process's binding, made by the first user.
    static FTDI_ApiWrap& Instance();

    // Loads the first library of LibraryPaths() that the loader takes.
    FTDI_ApiWrap();
    // Loads the library at this full path (tests bind stand-ins of their own).
    explicit FTDI_ApiWrap(const std::string& libraryPath);

    // Where the library is looked for, in this order: "libtvFtd.so" beside the card library, then
    // "<system folder>/lib/tarvic/libtvFtd.so" (the Linux form of "tvFtd.dll" in the system
    // directory) when that is another file. Empty entries stand for a folder that is not known.
    static std::vector<std::string> LibraryPaths();
    ~FTDI_ApiWrap();
    FTDI_ApiWrap(const FTDI_ApiWrap&) = delete;
    FTDI_ApiWrap& operator=(const FTDI_ApiWrap&) = delete;

    // 0, 0xEBE101, 0xEBE102 or 0xEBE103; fixed for the life of the object.
    uint32_t LoadResult() const { return loadResult_; }
    // Why the library cannot serve, in words (the paths tried and what the loader said, or the
    // entry points it lacks); empty when LoadResult() is 0.
    const std::string& LoadError() const { return loadError_; }
    bool IsLoaded() const { return module_ != nullptr; }

    template <tv::ftd::Entry E>
    typename tv::ftd::EntryType<E>::type* Pointer() const
    {
        return reinterpret_cast<typename tv::ftd::EntryType<E>::type*>(
            entries_[static_cast<size_t>(E)].load(std::memory_order_acquire));
    }

    // Calls the entry point: its status, or 0xEBE102 (with the line that it has no pointer) when
    // the library lacks it.
    template <tv::ftd::Entry E, typename... Args>
    tv::ftd::Status Call(Args... args) const
    {
        const auto entry = Pointer<E>();
        if (entry == nullptr)
            return NoPointer(E);
        return entry(args...);
    }

    // Clears every entry point; the library stays mapped.
    void Unload();

private:
    void Load(const std::vector<std::string>& paths);
    void Resolve();
    tv::ftd::Status NoPointer(tv::ftd::Entry entry) const;

    tv::Tracer* tracer_;
    void* module_ = nullptr;
    std::string path_; // of the library loaded
    uint32_t loadResult_ = kNotLoaded;
    std::string loadError_;
    std::atomic<void*> entries_[tv::ftd::kEntryCount] = {};
};

} // namespace tvb
