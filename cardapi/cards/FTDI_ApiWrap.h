#pragma once

#include "protocol/D2xx.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tv {
class Tracer;
}

namespace tvb {

// The binding of the FTDI D2XX library, which the card library never links: loaded once per
// process by full path from the system folder, its 53 entry points looked up by name. USB cards,
// their controllers, the transport, the receive thread and the enumeration share one instance.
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

    // "<system folder>/lib/tarvic/libtvFtd.so", the Linux form of "tvFtd.dll" in the system directory.
    FTDI_ApiWrap();
    // Loads the library at this full path (tests bind stand-ins of their own).
    explicit FTDI_ApiWrap(const std::string& libraryPath);
    ~FTDI_ApiWrap();
    FTDI_ApiWrap(const FTDI_ApiWrap&) = delete;
    FTDI_ApiWrap& operator=(const FTDI_ApiWrap&) = delete;

    // 0, 0xEBE101, 0xEBE102 or 0xEBE103; fixed for the life of the object.
    uint32_t LoadResult() const { return loadResult_; }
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
    void Load(const std::string& path);
    void Resolve();
    tv::ftd::Status NoPointer(tv::ftd::Entry entry) const;

    tv::Tracer* tracer_;
    void* module_ = nullptr;
    uint32_t loadResult_ = kNotLoaded;
    std::atomic<void*> entries_[tv::ftd::kEntryCount] = {};
};

} // namespace tvb
